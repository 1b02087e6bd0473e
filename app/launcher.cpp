/*
 * Program entry: passes the launcher's exit code to end_process, which ends the process.
 */
#include "main/main.h"

int main(int argc, char** argv) { ruvo::main::end_process(ruvo::main::main(argc, argv)); }

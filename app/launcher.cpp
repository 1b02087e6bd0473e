#include "main/main.h"

int main(int argc, char** argv) { return ruvo::main::main(argc, argv); }

// Permission bits do not stop root, and tests run as root in CI. These run a probe in a
// child process that has given up root, so that real permission errors can be tested.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ruvo::test {

// Runs `probe` in a forked child. A root parent switches the child to the user "nobody"
// (groups, group and user) first; any other user stays who it is. The probe answers an
// empty text when it found what it expected, else what went wrong; it must not use gtest
// assertions (they would be recorded in the child). Returns the probe's answer, or a text
// saying why the child could not answer.
std::string run_unprivileged(const std::function<std::string()>& probe);

// Lets other users into a folder tree: read and enter on every folder from `native_root`
// down, read on every file. Folders that a test locks afterwards stay locked.
void let_others_in(std::string_view native_root);

}  // namespace ruvo::test

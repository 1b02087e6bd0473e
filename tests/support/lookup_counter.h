// The system resolver's look-ups made in this process, seen by standing in front of the C
// library's getaddrinfo: the UDP resolver calls it, and so do libcurl's resolver threads. A
// test compares the list before and after a call to show that the call asked nobody.
// Linux only.
#pragma once

#include <string>
#include <vector>

namespace ruvo::test {

// A name glibc refuses to put in a DNS query (a label longer than 63 bytes): a look-up of it
// fails at once and no packet leaves the machine; ".invalid" keeps it unresolvable anywhere
// else too. A test build refuses it before any look-up besides.
inline const std::string UNRESOLVABLE_HOST = std::string(64, 'a') + ".invalid";

// Every name handed to getaddrinfo so far, in order.
std::vector<std::string> looked_up_names();

}  // namespace ruvo::test

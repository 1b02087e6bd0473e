// The Windows command line: any program name without quotes and any argument list, quoted
// into one line, splits back into the same list.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "guard/guard.h"
#include "os/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string program = input.ConsumeRandomLengthString(64);
  // A program name cannot hold a quote: the run-time reads its quotes as toggles only.
  std::erase(program, '"');
  std::vector<std::string> arguments;
  while (input.remaining_bytes() > 0 && arguments.size() < 16)
    arguments.push_back(input.ConsumeRandomLengthString(64));

  const std::string line = ruvo::guard::command_line(program, arguments);
  const std::vector<std::string> split = ruvo::os::process::split_command_line(line);
  FUZZ_CHECK(!split.empty());
  FUZZ_CHECK(split.front() == program);
  FUZZ_CHECK(std::vector<std::string>(split.begin() + 1, split.end()) == arguments);
  return 0;
}

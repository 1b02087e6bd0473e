// A test's child program with its standard output on a pipe, for tests that kill a
// program at a chosen moment and look at what it left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ruvo::test {

class PipedChild {
 public:
  // Starts args[0] with `args` and this process's environment after `extra_env`
  // (so an entry of `extra_env` wins); a failure to start is a test failure.
  explicit PipedChild(const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {});
  // A child still running is killed.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Reads output lines until `stop` accepts one; false at the end of output or time-out.
  bool read_until(const std::function<bool(const std::string&)>& stop,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every line read so far, the accepted one included.
  const std::vector<std::string>& lines() const { return lines_; }

  void kill_now();
  // The exit code, or -1 when the child did not exit on its own.
  int wait_exit();
  // The raw wait status.
  int wait_status();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace ruvo::test

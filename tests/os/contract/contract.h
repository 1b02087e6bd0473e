// The contract suites of os/: the same cases run against the stand-ins of os/posix on Linux
// and against os/win32 under wine64. A case wine cannot show as Windows does is skipped
// there, with the reason.
#pragma once

#include <memory>
#include <string>

namespace ruvo::test::contract {

// A fresh folder for one test, named in Windows form ("C:\...") and removed at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The folder, without a trailing '\'.
  const std::string& root() const { return root_; }
  // root() joined with `name`.
  std::string path(const std::string& name) const { return root_ + "\\" + name; }

  // Keeps `path` open without sharing it with anyone until the scratch ends; false where the
  // platform has no such lock (the stand-in: its fault hooks stand in for them).
  bool hold_exclusively(const std::string& path);

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
  std::string root_;
};

// Whether the program runs under wine rather than Windows.
bool on_wine();

}  // namespace ruvo::test::contract

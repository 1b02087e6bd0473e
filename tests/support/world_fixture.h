// A temporary world for one test: its own folder, RUVO_WORLD pointing at it, drives mapped
// to folders inside it, environment changes undone and everything deleted at the end.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "closed_port.h"

namespace ruvo::test {

class TempWorld {
 public:
  // Maps each letter in `drives` ("cd" maps C: and D:).
  explicit TempWorld(std::string_view drives = "c");
  ~TempWorld();
  TempWorld(const TempWorld&) = delete;
  TempWorld& operator=(const TempWorld&) = delete;

  // Native path of the world folder.
  const std::string& root() const { return root_; }
  // Maps `letter` to a new folder "drive_<letter>" in the world; returns that folder.
  std::string map_drive(char letter);
  // Native path of a Windows path (fails the test when it does not resolve).
  std::string native(std::string_view windows_path) const;

  // Writes a file through native calls, creating its folders; no fault hooks apply.
  void write_file(std::string_view windows_path, std::string_view bytes) const;
  // The file's bytes, read through native calls; empty when it cannot be read.
  std::string read_file(std::string_view windows_path) const;

  // Sets (or, with nullopt, unsets) an environment variable until the world ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  ClosedTcpPort report_port_;  // where reports go unless a test serves them
};

// A test fixture that owns a TempWorld with drive C:.
class WorldTest : public ::testing::Test {
 protected:
  TempWorld world;
};

}  // namespace ruvo::test

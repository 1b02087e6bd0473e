// Where a contract case runs: on Linux a temporary world with drive C: (the stand-ins),
// on Windows a temporary folder of the real system. The cases see only Windows paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ruvo::test::contract {

class Place {
 public:
  Place();
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // Windows path of an empty folder of this case, with a Korean name.
  const std::string& folder() const;
  // Copies the contract child program to `folder()\name`; returns its Windows path.
  std::string install_child(std::string_view name) const;
  // Creates a folder (and its parents) at a Windows path.
  void make_folder(std::string_view windows_path) const;
  bool exists(std::string_view windows_path) const;
  // The file's bytes; empty when it cannot be read.
  std::string read(std::string_view windows_path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// This test program's process id.
std::uint32_t own_pid();

// on_wine() comes from contract.h.

}  // namespace ruvo::test::contract

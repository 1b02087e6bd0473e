// minisign key pairs made by the minisign program at test time, and the signature files it
// writes, for the launcher's self-update.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/signing.h"

namespace ruvo::test {

class MinisignKey {
 public:
  // Makes an unencrypted key pair in `dir`.
  explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string command =
        "minisign -G -W -f -p " + quoted(pub()) + " -s " + quoted(sec()) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign could not make a key";
  }
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }
  // The configured form: Base64 of the two-line public-key file.
  std::string public_base64() const { return base64(read(pub())); }

  // The text of the signature file over `data`: prehashed, or the legacy form.
  std::string sign(std::string_view data, bool legacy,
                   const std::string& trusted = "file:ruvo-launcher") const {
    const std::filesystem::path file = dir_ / "package";
    std::ofstream(file, std::ios::binary) << data;
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                quoted(sec()) + " -m " + quoted(file) + " -x " +
                                quoted(dir_ / "package.minisig") + " -t '" + trusted +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign could not sign";
    return read(dir_ / "package.minisig");
  }

 private:
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

}  // namespace ruvo::test

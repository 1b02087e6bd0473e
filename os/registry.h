// The Windows registry as the launcher uses it: the current user's hive and the local
// machine's in its 64-bit and 32-bit views, keys, typed values, enumeration. The
// stand-in keeps a file-backed store in the world (see os/posix/README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/io_error.h"

namespace ruvo::os::registry {

enum class Hive : std::uint8_t { CurrentUser, LocalMachine };
// Which view of the local machine's software keys (WOW64 redirection); the current
// user's hive has one view only, the flag is ignored there.
enum class View : std::uint8_t { Default, Wow64_64, Wow64_32 };

enum class ValueType : std::uint8_t { Sz, ExpandSz, MultiSz, Dword };

struct Value {
  ValueType type = ValueType::Sz;
  std::string text;                  // Sz, ExpandSz
  std::vector<std::string> strings;  // MultiSz
  std::uint32_t dword = 0;           // Dword

  static Value sz(std::string s) { return {ValueType::Sz, std::move(s), {}, 0}; }
  static Value expand_sz(std::string s) { return {ValueType::ExpandSz, std::move(s), {}, 0}; }
  static Value multi_sz(std::vector<std::string> v) { return {ValueType::MultiSz, {}, std::move(v), 0}; }
  static Value dw(std::uint32_t d) { return {ValueType::Dword, {}, {}, d}; }
  friend bool operator==(const Value&, const Value&) = default;
};

// Key paths use '\' ("Software\SAMP"); names compare case-insensitively (ASCII), as on
// Windows. A missing key or value fails with kFileNotFound (2).
IoResult<Value> get_value(Hive hive, View view, std::string_view key, std::string_view name);
IoResult<void> set_value(Hive hive, View view, std::string_view key, std::string_view name,
                         const Value& value);  // creates the key and its parents
IoResult<void> delete_value(Hive hive, View view, std::string_view key, std::string_view name);
IoResult<void> create_key(Hive hive, View view, std::string_view key);
IoResult<void> delete_key(Hive hive, View view, std::string_view key);  // with its subkeys
bool key_exists(Hive hive, View view, std::string_view key);
// Names of the direct subkeys, in the store's order.
IoResult<std::vector<std::string>> subkeys(Hive hive, View view, std::string_view key);
// Names and values of a key's values.
IoResult<std::vector<std::pair<std::string, Value>>> values(Hive hive, View view,
                                                             std::string_view key);

}  // namespace ruvo::os::registry

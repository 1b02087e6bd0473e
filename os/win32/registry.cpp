// The registry on Win32. The launcher is a 32-bit program, so the local machine's default
// view is the 32-bit one in every build: a 64-bit test build reads what the product reads.
#include "os/registry.h"

#include <windows.h>
// (before the other Windows headers, which need its types)
#include <algorithm>
#include <cstring>
#include <vector>

#include "os/win32/wide.h"

namespace ruvo::os::registry {
namespace {

using win32::error_of;
using win32::to_utf8;
using win32::to_wide;

constexpr std::int32_t kInvalidData = 13;

HKEY root_of(Hive hive) {
  return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

REGSAM view_flag(Hive hive, View view) {
  if (hive == Hive::CurrentUser) return 0;
  return view == View::Wow64_64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_ != nullptr) ::RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

IoResult<void> open(Key& key, Hive hive, View view, std::string_view path, REGSAM access) {
  const LSTATUS s = ::RegOpenKeyExW(root_of(hive), to_wide(path).c_str(), 0,
                                    access | view_flag(hive, view), key.out());
  if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
  return {};
}

IoResult<void> create(Key& key, Hive hive, View view, std::string_view path, REGSAM access) {
  const LSTATUS s =
      ::RegCreateKeyExW(root_of(hive), to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access | view_flag(hive, view), nullptr, key.out(), nullptr);
  if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
  return {};
}

// UTF-16 text of a value's bytes, cut at the first NUL: a REG_SZ may or may not hold its
// terminator, and may hold garbage after it.
std::wstring text_of(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  if (auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return text;
}

IoResult<Value> decode(DWORD type, const std::vector<BYTE>& data) {
  switch (type) {
    case REG_SZ:
      return Value::sz(to_utf8(text_of(data)));
    case REG_EXPAND_SZ:
      return Value::expand_sz(to_utf8(text_of(data)));
    case REG_MULTI_SZ: {
      std::wstring all(data.size() / sizeof(wchar_t), L'\0');
      std::memcpy(all.data(), data.data(), all.size() * sizeof(wchar_t));
      std::vector<std::string> strings;
      std::size_t start = 0;
      // Entries end at NUL; an empty entry ends the list.
      while (start < all.size()) {
        std::size_t end = all.find(L'\0', start);
        if (end == std::wstring::npos) end = all.size();
        if (end == start) break;
        strings.push_back(to_utf8(std::wstring_view(all).substr(start, end - start)));
        start = end + 1;
      }
      return Value::multi_sz(std::move(strings));
    }
    case REG_DWORD: {
      if (data.size() != sizeof(DWORD)) return std::unexpected(error_of(kInvalidData));
      DWORD d = 0;
      std::memcpy(&d, data.data(), sizeof d);
      return Value::dw(d);
    }
    default:
      return std::unexpected(error_of(kInvalidData));
  }
}

IoResult<Value> query(HKEY key, const std::wstring& name) {
  std::vector<BYTE> data(256);
  while (true) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS s = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (s == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    data.resize(size);
    return decode(type, data);
  }
}

std::vector<BYTE> encode(const Value& value, DWORD& type) {
  std::wstring units;
  switch (value.type) {
    case ValueType::Sz:
    case ValueType::ExpandSz:
      type = value.type == ValueType::Sz ? REG_SZ : REG_EXPAND_SZ;
      units = to_wide(value.text);
      units.push_back(L'\0');
      break;
    case ValueType::MultiSz:
      type = REG_MULTI_SZ;
      for (const auto& s : value.strings) {
        units += to_wide(s);
        units.push_back(L'\0');
      }
      units.push_back(L'\0');
      break;
    case ValueType::Dword: {
      type = REG_DWORD;
      std::vector<BYTE> bytes(sizeof(DWORD));
      const DWORD d = value.dword;
      std::memcpy(bytes.data(), &d, sizeof d);
      return bytes;
    }
  }
  std::vector<BYTE> bytes(units.size() * sizeof(wchar_t));
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(error_of(ERROR_NOT_ENOUGH_MEMORY));
  }
}

}  // namespace

IoResult<Value> get_value(Hive hive, View view, std::string_view key, std::string_view name) {
  return guarded([&]() -> IoResult<Value> {
    Key k;
    if (auto opened = open(k, hive, view, key, KEY_QUERY_VALUE); !opened)
      return std::unexpected(opened.error());
    return query(k.get(), to_wide(name));
  });
}

IoResult<void> set_value(Hive hive, View view, std::string_view key, std::string_view name,
                         const Value& value) {
  return guarded([&]() -> IoResult<void> {
    Key k;
    if (auto made = create(k, hive, view, key, KEY_SET_VALUE); !made) return made;
    DWORD type = REG_SZ;
    const std::vector<BYTE> data = encode(value, type);
    const LSTATUS s = ::RegSetValueExW(k.get(), to_wide(name).c_str(), 0, type, data.data(),
                                       static_cast<DWORD>(data.size()));
    if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    return {};
  });
}

IoResult<void> delete_value(Hive hive, View view, std::string_view key, std::string_view name) {
  return guarded([&]() -> IoResult<void> {
    Key k;
    if (auto opened = open(k, hive, view, key, KEY_SET_VALUE); !opened) return opened;
    const LSTATUS s = ::RegDeleteValueW(k.get(), to_wide(name).c_str());
    if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    return {};
  });
}

IoResult<void> create_key(Hive hive, View view, std::string_view key) {
  return guarded([&]() -> IoResult<void> {
    Key k;
    return create(k, hive, view, key, KEY_QUERY_VALUE);
  });
}

IoResult<void> delete_key(Hive hive, View view, std::string_view key) {
  return guarded([&]() -> IoResult<void> {
    const std::wstring path = to_wide(key);
    if (path.find_first_not_of(L'\\') == std::wstring::npos)
      return std::unexpected(error_of(ERROR_ACCESS_DENIED));
    {
      // The contents first, through a handle of the right view (RegDeleteTreeW with a
      // subkey name would look it up outside the view)...
      Key k;
      if (auto opened = open(k, hive, view, key,
                             DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
          !opened)
        return opened;
      const LSTATUS s = ::RegDeleteTreeW(k.get(), nullptr);
      if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    }
    // ...then the key itself.
    const LSTATUS s = ::RegDeleteKeyExW(root_of(hive), path.c_str(), view_flag(hive, view), 0);
    if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    return {};
  });
}

bool key_exists(Hive hive, View view, std::string_view key) {
  try {
    Key k;
    return open(k, hive, view, key, KEY_QUERY_VALUE).has_value();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

IoResult<std::vector<std::string>> subkeys(Hive hive, View view, std::string_view key) {
  return guarded([&]() -> IoResult<std::vector<std::string>> {
    Key k;
    if (auto opened = open(k, hive, view, key, KEY_ENUMERATE_SUB_KEYS); !opened)
      return std::unexpected(opened.error());
    std::vector<std::string> out;
    wchar_t name[256];  // a key name has at most 255 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = 256;
      const LSTATUS s =
          ::RegEnumKeyExW(k.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
      out.push_back(to_utf8(std::wstring_view(name, length)));
    }
    return out;
  });
}

IoResult<std::vector<std::pair<std::string, Value>>> values(Hive hive, View view,
                                                            std::string_view key) {
  return guarded([&]() -> IoResult<std::vector<std::pair<std::string, Value>>> {
    Key k;
    if (auto opened = open(k, hive, view, key, KEY_QUERY_VALUE); !opened)
      return std::unexpected(opened.error());
    DWORD max_name = 0;
    DWORD max_data = 0;
    LSTATUS s = ::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &max_name, &max_data, nullptr, nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
    std::wstring name(max_name + 1, L'\0');
    std::vector<BYTE> data(max_data + sizeof(wchar_t));
    std::vector<std::pair<std::string, Value>> out;
    for (DWORD index = 0;;) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD data_size = static_cast<DWORD>(data.size());
      DWORD type = 0;
      s = ::RegEnumValueW(k.get(), index, name.data(), &name_length, nullptr, &type, data.data(),
                          &data_size);
      if (s == ERROR_NO_MORE_ITEMS) break;
      if (s == ERROR_MORE_DATA) {
        // A value grew while we looked: make room and read the same index again.
        name.resize(std::max<std::size_t>(name.size() * 2, 16384));
        data.resize(std::max<std::size_t>(data.size() * 2, data_size + sizeof(wchar_t)));
        continue;
      }
      if (s != ERROR_SUCCESS) return std::unexpected(error_of(static_cast<DWORD>(s)));
      ++index;
      // Types the launcher does not handle are left out, as unreadable.
      auto value = decode(type, std::vector<BYTE>(data.begin(), data.begin() + data_size));
      if (value)
        out.emplace_back(to_utf8(std::wstring_view(name.data(), name_length)), std::move(*value));
    }
    return out;
  });
}

}  // namespace ruvo::os::registry

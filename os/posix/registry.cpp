// The registry stand-in: one JSON file in the world holding the three hives, locked with
// flock and replaced atomically on every change. Format: os/posix/README.md.
#include "os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "os/world.h"

namespace ruvo::os::registry {
namespace {

using nlohmann::json;
namespace win = ruvo::os::win;

// The catch-all code: a store that does not parse or has the wrong shape, an errno without its own
// row in errno_error, and an exception other than bad_alloc all end up as this.
constexpr std::int32_t kBaddb = 1009;
constexpr std::int32_t kInvalidData = 13;

std::string store_path() { return world::root() + "/registry.json"; }
std::string lock_path() { return world::root() + "/registry.lock"; }

// Call it with an errno saved before any cleanup, because close() and unlink() may overwrite
// errno. Values without a row, such as EIO, become kBaddb.
IoError errno_error(int err) {
  switch (err) {
    case ENOENT: return IoError::from_code(win::kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS: return IoError::from_code(win::kAccessDenied);
    case ENOSPC: return IoError::from_code(win::kDiskFull);
    case ENOMEM: return IoError::from_code(win::kNotEnoughMemory);
    default: return IoError::from_code(kBaddb);
  }
}

// One flock on the lock file, held for a whole read or read-modify-write. Each lock
// opens its own file description, so it excludes other threads of this process too.
class StoreLock {
 public:
  static IoResult<StoreLock> take(bool exclusive) {
    std::error_code ec;
    // A failure is not reported here. If the folder is still missing, the open below fails and its
    // errno is what the caller gets.
    std::filesystem::create_directories(world::root(), ec);
    // The lock sits on a file of its own because save() renames a new file over registry.json. A
    // lock on the data file would stay with the replaced one, and the next process would lock a
    // different file. O_CLOEXEC matters too: a started program that inherited the descriptor would
    // keep the lock held.
    int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_error(errno));
    // Waits without a time limit until the lock is free. A signal can interrupt the wait, which is
    // no failure, so EINTR tries again.
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_error(err));
      }
    }
    return StoreLock(fd);
  }
  // The source is left with -1, so only one object closes the descriptor. Without that, moving the
  // lock out of take() would release it before any work was done.
  StoreLock(StoreLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_;
};

// Folds ASCII letters only: "Run" equals "RUN", but letters outside ASCII must match byte for
// byte. Key and value lookups both use this rule.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The view counts for the local machine only. HKCU is one hive for both views.
const char* hive_name(Hive hive, View view) {
  if (hive == Hive::CurrentUser) return "HKCU";
  // The launcher is a 32-bit program on Windows: its default view of the local machine
  // is the redirected 32-bit one.
  return view == View::Wow64_64 ? "HKLM64" : "HKLM32";
}

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty key gives no parts, which
// find_key takes as the root of the hive. The loop ends because start moves one past the last
// separator or the end of the text.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Carries no name: the hives are named by their member in "hives", and find_key adds the name for
// keys below them.
json empty_node() { return json{{"values", json::array()}, {"keys", json::array()}}; }

// Checks the shape of this one node, not what its arrays hold. find_key repeats the check on each
// key it steps onto, so damage in one branch does not block the others.
bool valid_node(const json& node) {
  if (!node.is_object()) return false;
  auto v = node.find("values");
  auto k = node.find("keys");
  return v != node.end() && v->is_array() && k != node.end() && k->is_array();
}

// Reads the whole store. A missing file is an empty registry; a file of another form
// is reported and never rewritten.
IoResult<json> load() {
  // The caller must hold a StoreLock; read_op and write_op take it before they call this.
  std::ifstream in(store_path(), std::ios::binary);
  json doc;
  if (!in) {
    // A file that is there but cannot be opened must not pass for an empty registry, or the next
    // save would replace its contents.
    if (std::filesystem::exists(store_path())) return std::unexpected(IoError::from_code(win::kAccessDenied));
    doc = json{{"format", 1}, {"hives", json::object()}};
  } else {
    std::stringstream buf;
    buf << in.rdbuf();
    // With the last argument false, bad JSON comes back as a discarded value instead of an
    // exception.
    doc = json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("hives") || !doc["hives"].is_object())
      return std::unexpected(IoError::from_code(kBaddb));
  }
  for (const char* h : {"HKCU", "HKLM64", "HKLM32"}) {
    json& hives = doc["hives"];
    // A hive added here exists in memory only and reaches the disk with the next save.
    if (!hives.contains(h)) hives[h] = empty_node();
    if (!valid_node(hives[h])) return std::unexpected(IoError::from_code(kBaddb));
  }
  return doc;
}

// Writes the whole document to a temporary file, syncs it and renames it over the store, so the
// store's name leads to either the old text or the complete new one. The sync comes before the
// rename so that the new name does not reach the disk ahead of its data. The temporary name is
// fixed, so the caller must hold the exclusive lock.
IoResult<void> save(const json& doc) {
  const std::string path = store_path();
  const std::string tmp = path + ".tmp";
  // Made before any file is opened: dump() throws on text that is not valid UTF-8, and write_op
  // then reports kBaddb with the store unchanged.
  const std::string text = doc.dump(2) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error(errno));
  std::size_t done = 0;
  // write() may take fewer bytes than asked. If 4096 of 10000 are taken, the next round goes on at
  // offset 4096 with 5904 left.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(errno_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_error(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_error(err));
  }
  return {};
}

// The first match wins, and entries without a text name are passed over. The pointer leads into
// the "keys" array and is valid only until that array grows or shrinks.
json* child(json& node, std::string_view name) {
  for (auto& k : node["keys"]) {
    if (k.is_object() && k.contains("name") && k["name"].is_string() &&
        iequal(k["name"].get_ref<const std::string&>(), name))
      return &k;
  }
  return nullptr;
}

// Walks to a key; with `create`, missing keys are made on the way. Null when missing.
IoResult<json*> find_key(json& doc, Hive hive, View view, std::string_view key, bool create) {
  // There are three outcomes: an error, a null pointer for a missing key (only without `create`),
  // or the node. An empty key gives the hive itself.
  json* node = &doc["hives"][hive_name(hive, view)];
  for (const auto& part : split_key(key)) {
    json* next = child(*node, part);
    if (!next) {
      if (!create) return nullptr;
      // Only the parent of the first missing key can refuse, since the nodes made below it carry
      // no flag. The document is therefore still unchanged when this fails. A "readonly" that is
      // not a boolean makes value() throw, which the callers' wrappers turn into kBaddb.
      if (node->value("readonly", false)) return std::unexpected(IoError::from_code(win::kAccessDenied));
      json n = empty_node();
      n["name"] = part;
      (*node)["keys"].push_back(std::move(n));
      // Taken after the push_back, because growing the array may move its elements.
      next = &(*node)["keys"].back();
    }
    if (!valid_node(*next)) return std::unexpected(IoError::from_code(kBaddb));
    node = next;
  }
  return node;
}

// value_from_json compares against these same names, so a change here must be made there too.
const char* type_name(ValueType t) {
  switch (t) {
    case ValueType::Sz: return "REG_SZ";
    case ValueType::ExpandSz: return "REG_EXPAND_SZ";
    case ValueType::MultiSz: return "REG_MULTI_SZ";
    case ValueType::Dword: return "REG_DWORD";
  }
  return "REG_SZ";
}

// The JSON form of "data" follows the type: a text, an array of texts or a number. value_from_json
// accepts just these pairings.
json value_to_json(std::string_view name, const Value& v) {
  json out{{"name", std::string(name)}, {"type", type_name(v.type)}};
  switch (v.type) {
    case ValueType::Sz:
    case ValueType::ExpandSz: out["data"] = v.text; break;
    case ValueType::MultiSz: out["data"] = v.strings; break;
    case ValueType::Dword: out["data"] = v.dword; break;
  }
  return out;
}

// Values of a type the launcher does not handle (REG_BINARY written by hand into the
// store, say) read as kInvalidData, so callers treat them as unreadable.
IoResult<Value> value_from_json(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string() || !j.contains("data"))
    return std::unexpected(IoError::from_code(kInvalidData));
  const std::string& t = j["type"].get_ref<const std::string&>();
  const json& d = j["data"];
  if ((t == "REG_SZ" || t == "REG_EXPAND_SZ") && d.is_string())
    return t == "REG_SZ" ? Value::sz(d.get<std::string>()) : Value::expand_sz(d.get<std::string>());
  if (t == "REG_MULTI_SZ" && d.is_array()) {
    std::vector<std::string> items;
    for (const auto& s : d) {
      // One item that is not a text makes the whole list unreadable; it is not shortened silently.
      if (!s.is_string()) return std::unexpected(IoError::from_code(kInvalidData));
      items.push_back(s.get<std::string>());
    }
    return Value::multi_sz(std::move(items));
  }
  // The range is checked before the cast: 4294967295 is accepted, while 4294967296, -1 and 1.0
  // fall through to kInvalidData.
  if (t == "REG_DWORD" && d.is_number_unsigned() && d.get<std::uint64_t>() <= 0xFFFFFFFFu)
    return Value::dw(static_cast<std::uint32_t>(d.get<std::uint64_t>()));
  return std::unexpected(IoError::from_code(kInvalidData));
}

// An entry without a usable name reads as the empty name, so a lookup for the empty name can match
// it.
std::string entry_name(const json& j) {
  if (j.is_object() && j.contains("name") && j["name"].is_string()) return j["name"].get<std::string>();
  return {};
}

template <class F>
auto read_op(F&& f) -> decltype(f(std::declval<json&>())) {
  // Holds the shared lock while `f` runs, so readers can overlap but no writer gets in between.
  // The document dies on return, so `f` must hand back copies and not pointers or references into
  // it.
  try {
    auto lock = StoreLock::take(false);
    if (!lock) return std::unexpected(lock.error());
    auto doc = load();
    if (!doc) return std::unexpected(doc.error());
    return f(*doc);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_code(win::kNotEnoughMemory));
  } catch (const std::exception&) {
    return std::unexpected(IoError::from_code(kBaddb));
  }
}

// `f` changes the document and says whether there is anything to save.
template <class F>
IoResult<void> write_op(F&& f) {
  try {
    // The exclusive lock spans load, change and save. If it were dropped in between, another
    // writer's change could be overwritten with older data.
    auto lock = StoreLock::take(true);
    if (!lock) return std::unexpected(lock.error());
    auto doc = load();
    if (!doc) return std::unexpected(doc.error());
    IoResult<bool> changed = f(*doc);
    // On an error nothing is saved, so whatever `f` had already changed in the document is dropped
    // with it.
    if (!changed) return std::unexpected(changed.error());
    if (*changed) return save(*doc);
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_code(win::kNotEnoughMemory));
  } catch (const std::exception&) {
    return std::unexpected(IoError::from_code(kBaddb));
  }
}

IoError not_found() { return IoError::from_code(win::kFileNotFound); }

}  // namespace

// A missing key and a missing value give the same kFileNotFound. A value that is found but has an
// unhandled type gives kInvalidData instead.
IoResult<Value> get_value(Hive hive, View view, std::string_view key, std::string_view name) {
  return read_op([&](json& doc) -> IoResult<Value> {
    auto node = find_key(doc, hive, view, key, false);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::unexpected(not_found());
    for (const auto& v : (**node)["values"])
      if (iequal(entry_name(v), name)) return value_from_json(v);
    return std::unexpected(not_found());
  });
}

IoResult<void> set_value(Hive hive, View view, std::string_view key, std::string_view name,
                         const Value& value) {
  return write_op([&](json& doc) -> IoResult<bool> {
    // With `create` set, success never carries a null pointer, so the node is used without a test.
    auto node = find_key(doc, hive, view, key, true);
    if (!node) return std::unexpected(node.error());
    json& n = **node;
    // find_key looks at the flag only when it has to add a key, so a key that already exists needs
    // its own check.
    if (n.value("readonly", false)) return std::unexpected(IoError::from_code(win::kAccessDenied));
    for (auto& v : n["values"]) {
      // The entry is replaced as a whole, so a REG_SZ can become a REG_DWORD under the same name.
      if (iequal(entry_name(v), name)) {
        // Windows keeps the name as first written.
        v = value_to_json(entry_name(v), value);
        return true;
      }
    }
    n["values"].push_back(value_to_json(name, value));
    return true;
  });
}

IoResult<void> delete_value(Hive hive, View view, std::string_view key, std::string_view name) {
  return write_op([&](json& doc) -> IoResult<bool> {
    auto node = find_key(doc, hive, view, key, false);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::unexpected(not_found());
    json& n = **node;
    // The flag is tested before the value is looked up, so a read-only key gives kAccessDenied
    // even for a name it does not have.
    if (n.value("readonly", false)) return std::unexpected(IoError::from_code(win::kAccessDenied));
    json& vals = n["values"];
    for (std::size_t i = 0; i < vals.size(); ++i) {
      if (iequal(entry_name(vals[i]), name)) {
        // Erasing shifts the later indices, so the loop must not go on after this.
        vals.erase(i);
        return true;
      }
    }
    return std::unexpected(not_found());
  });
}

IoResult<void> create_key(Hive hive, View view, std::string_view key) {
  return write_op([&](json& doc) -> IoResult<bool> {
    // Looks without creating first, so that an existing key returns false and the store is not
    // rewritten. Only a missing key goes on to the second, creating walk.
    auto existing = find_key(doc, hive, view, key, false);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return false;
    auto node = find_key(doc, hive, view, key, true);
    if (!node) return std::unexpected(node.error());
    return true;
  });
}

IoResult<void> delete_key(Hive hive, View view, std::string_view key) {
  return write_op([&](json& doc) -> IoResult<bool> {
    auto parts = split_key(key);
    // No parts means the root of a hive, which cannot be deleted.
    if (parts.empty()) return std::unexpected(IoError::from_code(win::kAccessDenied));
    std::string leaf = parts.back();
    parts.pop_back();
    std::string parent_path;
    // "A\B\C" leaves the parent path "A\B\"; split_key ignores the trailing separator. For a key
    // directly under the hive the path stays empty and the parent is the hive.
    for (const auto& p : parts) parent_path += p + "\\";
    auto parent = find_key(doc, hive, view, parent_path, false);
    if (!parent) return std::unexpected(parent.error());
    if (!*parent) return std::unexpected(not_found());
    json& p = **parent;
    json* target = child(p, leaf);
    if (!target) return std::unexpected(not_found());
    if (p.value("readonly", false) || target->value("readonly", false))
      return std::unexpected(IoError::from_code(win::kAccessDenied));
    json& keys = p["keys"];
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // erase() needs an index but child() gave a pointer, so the entry is found again by its
      // address. The key goes together with everything below it.
      if (&keys[i] == target) {
        keys.erase(i);
        break;
      }
    }
    return true;
  });
}

// Any failure also reads as false, so false does not prove that the key is missing: the store may
// be locked away or damaged.
bool key_exists(Hive hive, View view, std::string_view key) {
  auto r = read_op([&](json& doc) -> IoResult<bool> {
    auto node = find_key(doc, hive, view, key, false);
    if (!node) return std::unexpected(node.error());
    return *node != nullptr;
  });
  return r && *r;
}

IoResult<std::vector<std::string>> subkeys(Hive hive, View view, std::string_view key) {
  return read_op([&](json& doc) -> IoResult<std::vector<std::string>> {
    auto node = find_key(doc, hive, view, key, false);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::unexpected(not_found());
    std::vector<std::string> out;
    // Direct children only, in stored order. An entry without a usable name is listed with an
    // empty one.
    for (const auto& k : (**node)["keys"]) out.push_back(entry_name(k));
    return out;
  });
}

IoResult<std::vector<std::pair<std::string, Value>>> values(Hive hive, View view, std::string_view key) {
  return read_op([&](json& doc) -> IoResult<std::vector<std::pair<std::string, Value>>> {
    auto node = find_key(doc, hive, view, key, false);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::unexpected(not_found());
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& v : (**node)["values"]) {
      // Unreadable entries are left out so that one of them does not hide the rest; get_value
      // reports kInvalidData for the same entry.
      auto val = value_from_json(v);
      if (val) out.emplace_back(entry_name(v), std::move(*val));
    }
    return out;
  });
}

}  // namespace ruvo::os::registry

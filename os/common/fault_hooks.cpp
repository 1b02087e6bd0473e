// The fault table. Hooks come from inject_fault and, once per process, from the
// environment variable RUVO_FS_FAULTS so that a test can hand faults to a child process.
#include <atomic>
#include <charconv>
#include <mutex>
#include <vector>

#include "os/common/fault_table.h"
#include "os/env.h"

namespace ruvo::os::fs {

namespace {

// `key` is stored in fault_key form, so matching is plain equality. `remaining` is never 0 in the
// table.
struct Hook {
  FaultOp op;
  std::string key;
  std::int32_t code;
  int remaining;  // negative: never runs out
};

// `any` tells whether `hooks` is non-empty. After set-up both change under the mutex, while `any`
// is also read without it.
struct Table {
  std::mutex mutex;
  std::vector<Hook> hooks;
  std::atomic<bool> any{false};  // skips the lock on the common path
};

std::optional<FaultOp> op_from_name(std::string_view name) {
  if (name == "open") return FaultOp::Open;
  if (name == "read") return FaultOp::Read;
  if (name == "write") return FaultOp::Write;
  if (name == "rename") return FaultOp::Rename;
  if (name == "remove") return FaultOp::Remove;
  if (name == "create_dir") return FaultOp::CreateDir;
  if (name == "metadata") return FaultOp::Metadata;
  if (name == "any") return FaultOp::Any;
  if (name == "list_entry") return FaultOp::ListEntry;
  if (name == "sync") return FaultOp::Sync;
  if (name == "close") return FaultOp::Close;
  if (name == "rename_from") return FaultOp::RenameFrom;
  return std::nullopt;
}

// The whole text must be a number: "5x" and an empty text are refused, as is a value too large for
// T.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "op:code:times:path;..." — the path is everything after the third ':', so drive
// letters need no escaping; a malformed item is ignored.
void load_from_environment(std::vector<Hook>& hooks) {
  const std::optional<std::string> value = env::get("RUVO_FS_FAULTS");
  if (!value) return;
  std::string_view rest(*value);
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    // The rest is advanced before the item is parsed, so each `continue` below still moves
    // forward.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto c1 = item.find(':');
    if (c1 == std::string_view::npos) continue;
    auto c2 = item.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    // Only the first three colons split: "open:5:2:C:\a.asi" gives Open, code 5, two times and the
    // path "C:\a.asi".
    auto c3 = item.find(':', c2 + 1);
    if (c3 == std::string_view::npos) continue;
    auto op = op_from_name(item.substr(0, c1));
    std::int32_t code = 0;
    int times = 0;
    if (!op || !parse_number(item.substr(c1 + 1, c2 - c1 - 1), code) ||
        !parse_number(item.substr(c2 + 1, c3 - c2 - 1), times) || times == 0) {
      continue;
    }
    hooks.push_back(Hook{*op, detail::fault_key(item.substr(c3 + 1)), code, times});
  }
}

Table& table() {
  // Initialised once even when threads race for the first call; later changes of the environment
  // variable go unnoticed.
  static Table* instance = [] {
    auto* t = new Table;  // never destroyed: hooks may be consulted from exit-time code
    load_from_environment(t->hooks);
    t->any = !t->hooks.empty();
    return t;
  }();
  return *instance;
}

// RUVO_FS_KILL_AT: operations left before the process kills itself; 0 when not asked.
std::atomic<long>& operations_before_kill() {
  static std::atomic<long> left = [] {
    const std::optional<std::string> value = env::get("RUVO_FS_KILL_AT");
    long n = 0;
    if (!value || !parse_number(std::string_view(*value), n) || n < 0) n = 0;
    return n;
  }();
  return left;
}

}  // namespace

void inject_fault(FaultOp op, std::string_view path, std::int32_t code, int times) {
  if (times == 0) return;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Hooks for the same path are not merged; the oldest matching one is used up first.
  t.hooks.push_back(Hook{op, detail::fault_key(path), code, times});
  t.any = true;
}

void clear_faults() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.hooks.clear();
  t.any = false;
}

namespace detail {

// Makes spellings of one path compare equal: "\\?\C:/GTA/Data/" becomes "c:\gta\data". Slashes are
// turned first, so the prefix is also found when written with forward slashes. Only ASCII letters
// are lowercased.
std::string fault_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key.starts_with("\\\\?\\")) key.erase(0, 4);
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  return key;
}

std::optional<IoError> take_fault(FaultOp op, std::string_view path) {
  // Each call counts, whether or not a hook matches. fetch_sub returns the value before the
  // subtraction, so a start value of 3 kills on the third call; the load keeps a disabled counter
  // at 0.
  if (auto& left = operations_before_kill(); left.load(std::memory_order_relaxed) > 0 && left.fetch_sub(1) == 1) {
    kill_self();
  }
  auto& t = table();
  if (!t.any.load(std::memory_order_acquire)) return std::nullopt;
  const std::string key = fault_key(path);
  std::lock_guard lock(t.mutex);
  for (auto it = t.hooks.begin(); it != t.hooks.end(); ++it) {
    // Any does not cover ListEntry, which needs a hook of its own.
    const bool op_matches = it->op == op || (it->op == FaultOp::Any && op != FaultOp::ListEntry);
    if (!op_matches || it->key != key) continue;
    // Copied first, since the erase below invalidates `it`.
    const std::int32_t code = it->code;
    // Negative counts skip the decrement and so last until clear_faults.
    if (it->remaining > 0 && --it->remaining == 0) t.hooks.erase(it);
    t.any = !t.hooks.empty();
    return IoError::from_code(code);
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace ruvo::os::fs

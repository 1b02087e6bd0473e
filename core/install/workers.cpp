// The parallel download workers of an install run and the collector that gathers their
// results on the calling thread.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "fault/fault.h"
#include "hash/hash.h"
#include "http/sink.h"
#include "install/apply.h"
#include "install/installed_record.h"
#include "install/store.h"
#include "install/workers.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace fs = os::fs;
using fault::FaultTag;

RetryPolicy RetryPolicy::standard() {
  using std::chrono::seconds;
  return RetryPolicy{{seconds(1), seconds(3), seconds(8), seconds(20)}, 5};
}

std::string debug_string(const Failure& failure) {
  return fmt::format("Failure {{ fault: {}, file: {}, raw: {} }}", fault::to_string(failure.fault),
                     util::debug_quoted(failure.file), util::debug_quoted(failure.raw));
}

namespace {

inline constexpr std::size_t RESUME_READ_CHUNK = 262'144;
inline constexpr auto RETRY_SLICE = std::chrono::milliseconds(50);
inline constexpr auto RENAME_WAIT = std::chrono::milliseconds(250);
inline constexpr int RENAME_EXTRA_TRIES = 8;
inline constexpr std::uint32_t SAVE_EVERY = 100;

// ---- the channel from the workers to the collector ----

struct ProgressMessage {
  ProgressEvent event;
};
struct DoneMessage {
  std::size_t item = 0;
  std::optional<std::string> sha256;  // none: the file was left as it was
};
struct FailedMessage {
  std::size_t item = 0;
  Failure failure;
};
using WorkerMessage = std::variant<ProgressMessage, DoneMessage, FailedMessage>;

// Unbounded, many senders, one receiver: a send never waits, and the receiver sees the end
// once every sending end is gone.
class Channel {
 public:
  bool send(WorkerMessage message) {
    {
      std::lock_guard guard(lock_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
  }
  // The next message; none once the queue is empty and no sender is left.
  std::optional<WorkerMessage> receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    WorkerMessage message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  void add_sender() {
    std::lock_guard guard(lock_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard guard(lock_);
      --senders_;
    }
    ready_.notify_all();
  }
  void close_receiver() {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<WorkerMessage> queue_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
};

// One sending end; the channel counts it from construction to destruction.
class Sender {
 public:
  explicit Sender(Channel& channel) : channel_(&channel) { channel_->add_sender(); }
  Sender(Sender&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (channel_ != nullptr) channel_->drop_sender();
  }
  bool send(WorkerMessage message) const { return channel_->send(std::move(message)); }

 private:
  Channel* channel_;
};

// ---- the partial file ----

os::IoError net_error(FaultTag tag, std::string text) {
  return os::IoError::from_net(fault::NetError{std::move(text), fault::kind(tag)});
}

bool is_not_found(const os::IoError& error) { return error.kind == os::ErrorKind::NotFound; }

// Writes into one partial file, hashing exactly the bytes that reached it and refusing to
// grow past the listed size.
class PartSink final : public DownloadSink {
 public:
  PartSink(fs::File& file, hash::Sha256& hasher, std::uint64_t written, const manifest::Entry& entry,
           const Sender& out)
      : file_(file), hasher_(hasher), written_(written), entry_(entry), out_(out) {}

  os::IoResult<void> write_all(std::string_view chunk) override {
    if (chunk.size() > entry_.size || written_ > entry_.size - chunk.size()) {
      return std::unexpected(net_error(FaultTag::Hash, "download larger than the manifest size"));
    }
    if (auto wrote = file_.write_all(chunk); !wrote) return wrote;
    hasher_.update(chunk);
    written_ += chunk.size();
    report();
    return {};
  }

  os::IoResult<void> restart() override {
    if (auto cut = file_.set_len(0); !cut) return cut;
    if (auto moved = file_.seek(0); !moved) return moved;
    (void)hasher_.finish();  // starts the hasher over
    written_ = 0;
    report();
    return {};
  }

  std::uint64_t written() const { return written_; }

 private:
  void report() { (void)out_.send(ProgressMessage{{entry_.path, written_, entry_.size}}); }

  fs::File& file_;
  hash::Sha256& hasher_;
  std::uint64_t written_;
  const manifest::Entry& entry_;
  const Sender& out_;
};

// A failed attempt, and whether it began on bytes an earlier attempt or run left behind.
struct AttemptError {
  os::IoError error;
  bool resumed = false;
};

// What the worker hands back for a finished item: the digest, or none when left as it was.
using AttemptResult = std::expected<std::optional<std::string>, AttemptError>;

AttemptError plain(os::IoError error) { return AttemptError{std::move(error), false}; }

// Network failures after which the bytes already received are still worth keeping.
bool keeps_part(fault::DownloadFaultKind kind) {
  switch (kind.tag) {
    case FaultTag::Connect:
    case FaultTag::Timeout:
    case FaultTag::Dns:
    case FaultTag::Truncated: return true;
    case FaultTag::Http: return kind.status >= 500;
    default: return false;
  }
}

bool is_retryable(fault::DownloadFaultKind kind) {
  switch (kind.tag) {
    case FaultTag::Connect:
    case FaultTag::Timeout:
    case FaultTag::Dns:
    case FaultTag::Truncated:
    case FaultTag::Hash: return true;
    case FaultTag::Http: return kind.status >= 500 || kind.status == 408 || kind.status == 429;
    default: return false;
  }
}

bool is_lock_error(const os::IoError& error) {
  return error.code && (*error.code == os::win::kAccessDenied ||
                        *error.code == os::win::kSharingViolation ||
                        *error.code == os::win::kLockViolation);
}

// Removes what lies at the partial file's name so a fresh one can be created. A folder is
// only removed when empty: nothing the player put there is ever deleted.
os::IoResult<void> clear_part(const std::string& part, const fs::Metadata& meta) {
  if (meta.is_dir && !meta.is_reparse_point) return fs::remove_dir(part);
  return fs::remove_file(part);
}

// "a/b.dll?v=<first 16 of the digest>".
std::string request_path(const manifest::Entry& entry) {
  std::string path = entry.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return fmt::format("{}?v={}", path, std::string_view(entry.sha256).substr(0, 16));
}

// Puts the verified partial file in place of the target.
os::IoResult<void> replace_target(const std::string& part, const std::string& target,
                                  std::string_view gta_dir, std::string_view rel) {
  if (auto checked = ensure_no_links(gta_dir, rel); !checked) return checked;
  std::optional<fs::Metadata> restore;
  if (auto meta = fs::symlink_metadata(target);
      meta && !meta->is_dir && !meta->is_reparse_point && meta->readonly) {
    if (auto cleared = fs::set_readonly(target, false); !cleared) return cleared;
    restore = *meta;
  }
  auto renamed = fs::rename(part, target);
  for (int tries = 0; !renamed && is_lock_error(renamed.error()) && tries < RENAME_EXTRA_TRIES;
       ++tries) {
    std::this_thread::sleep_for(RENAME_WAIT);
    renamed = fs::rename(part, target);
  }
  if (!renamed && restore) {
    if (auto back = fs::set_readonly(target, true); !back) {
      log::log(fmt::format("replacement attribute restore failed: {}", back.error().text()));
    }
  }
  return renamed;
}

// One attempt at one item.
AttemptResult attempt(const manifest::Entry& entry, std::string_view gta_dir,
                      const FileFetcher& fetcher, const Sender& out) {
  auto rel = checked_rel_path(entry.path);
  if (!rel) return std::unexpected(plain(std::move(rel.error())));
  if (auto checked = ensure_no_links(gta_dir, *rel); !checked) {
    return std::unexpected(plain(std::move(checked.error())));
  }
  const std::string target = fs::join(gta_dir, *rel);

  if (entry.kind == manifest::EntryKind::res) {
    auto present = fs::symlink_metadata(target);
    if (present) return std::optional<std::string>{};
    if (!is_not_found(present.error())) return std::unexpected(plain(std::move(present.error())));
  }

  if (auto made = fs::create_dir_all(fs::parent(target)); !made) {
    return std::unexpected(plain(std::move(made.error())));
  }

  const std::string part = part_path(target);
  bool resume = false;
  if (auto meta = fs::symlink_metadata(part); !meta) {
    if (!is_not_found(meta.error())) return std::unexpected(plain(std::move(meta.error())));
  } else if (!meta->is_reparse_point && !meta->is_dir && meta->is_file && meta->size >= 1 &&
             meta->size <= entry.size) {
    resume = true;
  } else if (auto cleared = clear_part(part, *meta); !cleared) {
    return std::unexpected(plain(std::move(cleared.error())));
  }

  hash::Sha256 hasher;
  std::uint64_t written = 0;
  std::optional<fs::File> file;
  if (resume) {
    auto opened = fs::File::open(part, fs::OpenMode::ReadWrite);
    if (!opened) return std::unexpected(plain(std::move(opened.error())));
    file.emplace(std::move(*opened));
    std::string buffer(RESUME_READ_CHUNK, '\0');
    for (;;) {
      auto got = file->read(buffer);
      if (!got) return std::unexpected(plain(std::move(got.error())));
      if (*got == 0) break;
      hasher.update(std::string_view(buffer.data(), *got));
      written += *got;
    }
    if (auto moved = file->seek(written); !moved) {
      return std::unexpected(plain(std::move(moved.error())));
    }
  } else {
    auto created = fs::File::open(part, fs::OpenMode::CreateNew);
    if (!created) return std::unexpected(plain(std::move(created.error())));
    file.emplace(std::move(*created));
  }
  const bool resumed = written > 0;
  const auto failed = [&](os::IoError error) {
    return std::unexpected(AttemptError{std::move(error), resumed});
  };

  PartSink sink(*file, hasher, written, entry, out);
  const std::string request = request_path(entry);
  const ByteProgress ignore_progress = [](std::uint64_t) {};
  os::IoResult<void> fetched;
  if (written == 0 && entry.size > 0) {
    fetched = fetcher.fetch(request, sink, ignore_progress);
  } else if (written > 0 && written < entry.size) {
    fetched = fetcher.fetch_from(request, written, sink, ignore_progress);
  }
  written = sink.written();
  const std::string digest = hasher.finish_hex();
  // The bytes reach the disk before the rename can publish them.
  os::IoResult<void> synced;
  if (fetched && written == entry.size) synced = file->sync();
  file.reset();

  if (!fetched) {
    if (!keeps_part(fault::kind_of_io_error(fetched.error()))) (void)fs::remove_file(part);
    return failed(std::move(fetched.error()));
  }
  if (written < entry.size) {
    return failed(net_error(FaultTag::Truncated, fmt::format("{} of {} bytes", written, entry.size)));
  }
  if (written > entry.size || digest != util::ascii_lowercase(entry.sha256)) {
    (void)fs::remove_file(part);
    return failed(net_error(FaultTag::Hash, fmt::format("hash mismatch for {}", entry.path)));
  }
  if (!synced) return failed(std::move(synced.error()));
  if (auto placed = replace_target(part, target, gta_dir, *rel); !placed) {
    return failed(std::move(placed.error()));
  }
  return std::optional<std::string>{digest};
}

// Waits `delay` in slices, watching the cancel flag; true when the wait was cut short.
bool wait_cancellable(std::chrono::milliseconds delay, const std::atomic<bool>& cancel) {
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return cancel.load();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_SLICE, until - now));
    if (cancel.load()) return true;
  }
}

// Ends an item as failed: counts it, cancels the run when due, tells the collector.
bool fail_item(std::size_t index, Failure failure, const RetryPolicy& policy,
               WorkerShared& shared, const Sender& out) {
  if (failure.fault.tag == FaultTag::NoSpace) {
    shared.cancel = true;
  } else if (shared.failed.fetch_add(1) + 1 >= policy.max_failed) {
    shared.cancel = true;
  }
  return out.send(FailedMessage{index, std::move(failure)});
}

// Runs attempts for one item until it is done or failed; false when the collector is gone.
bool process_item(std::size_t index, const manifest::Entry& entry, std::string_view gta_dir,
                  const FileFetcher& fetcher, const RetryPolicy& policy, WorkerShared& shared,
                  const Sender& out) {
  std::size_t retries = 0;
  bool restarted_free = false;
  for (;;) {
    auto result = attempt(entry, gta_dir, fetcher, out);
    if (result) return out.send(DoneMessage{index, std::move(*result)});
    const os::IoError& error = result.error().error;
    const auto kind = fault::kind_of_io_error(error);
    // A rejected piece from earlier costs nothing once; a second rejection is an ordinary
    // failure, so a piece that cannot be deleted never loops.
    if (kind.tag == FaultTag::Hash && result.error().resumed && !restarted_free) {
      restarted_free = true;
      log::log(fmt::format("download {} resumed piece rejected, starting over", entry.path));
      continue;
    }
    if (is_retryable(kind) && retries < policy.delays.size() && !shared.cancel) {
      log::log(fmt::format("download retry {}/{} file={} fault={} raw={}", retries + 1,
                           policy.delays.size(), entry.path, fault::to_string(kind), error.text()));
      const bool cancelled = wait_cancellable(policy.delays[retries], shared.cancel);
      ++retries;
      if (!cancelled) continue;
    }
    return fail_item(index, Failure{kind, entry.path, error.text()}, policy, shared, out);
  }
}

// The body of one worker thread. No exception leaves it: an item that throws fails as
// Other, and the worker goes on with the next.
void download_worker(std::span<const manifest::Entry> items, std::string_view gta_dir,
                     const FileFetcher& fetcher, const RetryPolicy& policy, WorkerShared& shared,
                     const Sender& out) noexcept {
  for (;;) {
    if (shared.cancel) return;
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= items.size()) return;
    bool sent = false;
    try {
      sent = process_item(index, items[index], gta_dir, fetcher, policy, shared, out);
    } catch (const std::exception& e) {
      sent = fail_item(index, Failure{fault::kind(FaultTag::Other), items[index].path,
                                      fmt::format("download worker failed: {}", e.what())},
                       policy, shared, out);
    } catch (...) {
      sent = fail_item(index, Failure{fault::kind(FaultTag::Other), items[index].path,
                                      "download worker failed"},
                       policy, shared, out);
    }
    if (!sent || shared.cancel) return;
  }
}

// The collector's handling of one message.
void collect(const WorkerMessage& message, std::span<const manifest::Entry> items,
             std::string_view gta_dir, Installed& installed, WorkerOutcome& outcome,
             const ProgressCallback& progress) {
  if (const auto* p = std::get_if<ProgressMessage>(&message)) {
    if (progress) progress(p->event);
  } else if (const auto* f = std::get_if<FailedMessage>(&message)) {
    const Failure& failure = f->failure;
    log::log(fmt::format("download failed file={} fault={} raw={}", failure.file,
                         fault::to_string(failure.fault), failure.raw));
    outcome.failures.push_back(failure);
  } else if (const auto* d = std::get_if<DoneMessage>(&message)) {
    const manifest::Entry& entry = items[d->item];
    if (progress) progress(ProgressEvent{entry.path, entry.size, entry.size});
    if (d->sha256) installed.files[record_key(entry.path)] = InstalledFile{entry.size, *d->sha256};
    ++outcome.finished;
    if (outcome.finished % SAVE_EVERY == 0) (void)save_installed(installed, gta_dir);
  }
}

}  // namespace

WorkerOutcome run_workers(std::span<const manifest::Entry> items, std::string_view gta_dir,
                          const FileFetcher& fetcher, const RetryPolicy& policy,
                          Installed& installed, WorkerShared& shared,
                          const ProgressCallback& progress) {
  WorkerOutcome outcome;
  const std::size_t count = std::min(items.size(), MAX_DOWNLOAD_WORKERS);
  if (count == 0) return outcome;

  Channel channel;
  std::vector<std::jthread> threads;
  std::size_t started = 0;
  {
    // The collector's own sending end keeps the channel open while the workers start.
    const Sender starting(channel);
    try {
      threads.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, out = Sender(channel)] {
          download_worker(items, gta_dir, fetcher, policy, shared, out);
        });
        ++started;
      }
    } catch (const std::exception& e) {
      log::log(fmt::format("failed to spawn thread: {}", e.what()));
    }
    if (started == 0) {
      // No worker at all: every item fails here instead of the run ending the process.
      for (std::size_t index = shared.next.fetch_add(items.size()); index < items.size();
           ++index) {
        (void)fail_item(index, Failure{fault::kind(FaultTag::Other), items[index].path,
                                       "failed to spawn thread"},
                        policy, shared, starting);
      }
    }
  }

  while (auto message = channel.receive()) {
    try {
      collect(*message, items, gta_dir, installed, outcome, progress);
    } catch (const std::exception& e) {
      log::log(fmt::format("download collector: {}", e.what()));
    }
  }
  channel.close_receiver();
  threads.clear();  // joins
  return outcome;
}

}  // namespace ruvo::install

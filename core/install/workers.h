// How the download workers fetch, write, retry and report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fault/fault.h"
#include "http/sink.h"
#include "install/installed_record.h"
#include "manifest/manifest.h"

namespace ruvo::install {

// One file's progress as the collector sees it.
struct ProgressEvent {
  std::string path;        // the entry's path as listed
  std::uint64_t done = 0;  // bytes of this file so far
  std::uint64_t total = 0; // the listed size
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// The file server's client carries out FileFetcher (http::FilesClient); the workers bring
// the sink.
using http::ByteProgress;
using http::DownloadSink;
using http::FileFetcher;
using http::Writer;

// How a file's transient failures are retried and when the whole run gives up.
struct RetryPolicy {
  // The wait before each retry, in order; its length is the number of retries per file.
  std::vector<std::chrono::milliseconds> delays;
  // The run is cancelled when this many files have failed.
  std::uint32_t max_failed = 5;
  // 1 s, 3 s, 8 s, 20 s and 5 failed files.
  static RetryPolicy standard();
};

// One file that failed after its retries.
struct Failure {
  fault::DownloadFaultKind fault;
  std::string file;  // the entry's path as listed
  std::string raw;   // the last error's text
  friend bool operator==(const Failure&, const Failure&) = default;
};
// `Failure { fault: Http(404), file: "a.dll", raw: "HTTP 404 for a.dll?v=..." }`.
std::string debug_string(const Failure& failure);

using ProgressCallback = std::function<void(const ProgressEvent&)>;

// What the workers of one run share; only ever read and advanced atomically.
struct WorkerShared {
  std::atomic<std::size_t> next{0};       // the next item to take
  std::atomic<bool> cancel{false};        // only goes from false to true
  std::atomic<std::uint32_t> failed{0};   // files that failed, NoSpace not counted
};

// What the collector gathered.
struct WorkerOutcome {
  std::uint32_t finished = 0;
  std::vector<Failure> failures;  // in arrival order
};

inline constexpr std::size_t MAX_DOWNLOAD_WORKERS = 8;

// Downloads, verifies and puts in place every item with up to eight worker threads. The
// calling thread collects: it alone calls `progress`, records finished files in
// `installed` and saves it after every 100th. Every worker has ended when it returns.
WorkerOutcome run_workers(std::span<const manifest::Entry> items, std::string_view gta_dir,
                          const FileFetcher& fetcher, const RetryPolicy& policy,
                          Installed& installed, WorkerShared& shared,
                          const ProgressCallback& progress);

}  // namespace ruvo::install

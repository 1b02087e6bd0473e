// Performance-mode bookkeeping: failed starts in a row while the launcher's own DXVK
// d3d9.dll sits in the GTA folder are counted in the settings, and the second one in a row
// removes the file, so a player whose PC cannot run it gets a working game back.
#pragma once

#include <string>
#include <string_view>

namespace ruvo::launch {

// The d3d9.dll of the folder is the distributed DXVK build (by its SHA-256 digest).
bool is_distributed_dxvk(std::string_view gta_dir);

// Books a start with or without success; never fails. The settings change under the
// settings lock, so other members written meanwhile are kept.
void record_perf_attempt(std::string_view gta_dir, bool success);

// The body of the revert thread: a failed start.
void perf_revert_thread(const std::string& gta_dir);
// Starts perf_revert_thread on a detached thread; a refused thread drops the booking.
void start_perf_revert(std::string gta_dir);

}  // namespace ruvo::launch

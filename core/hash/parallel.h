// A bounded pool for the callers that hash many files: work over a list on a few threads,
// taken in list order, so that results can be put back in list order.
#pragma once

#include <cstddef>
#include <functional>

namespace ruvo::hash {

// The most threads a check hashes on.
inline constexpr unsigned MAX_THREADS = 8;

// The thread count the checks use unless told otherwise: the machine's hardware threads,
// at most MAX_THREADS, at least 1.
unsigned default_threads();

// Calls work(i) for every i in [0, count), indexes taken in ascending order by up to
// `threads` threads (the calling thread is one of them; 0 counts as 1, more than
// MAX_THREADS as MAX_THREADS). When work(i) returns false, no index after i is needed: indexes
// not yet taken are skipped, every index before i still runs. The bytes hash_file digested
// on the helper threads are added to the caller's hashed_bytes(). An exception from work
// stops the taking of indexes and is rethrown here once every thread has finished.
void for_each_index(std::size_t count, unsigned threads,
                    const std::function<bool(std::size_t)>& work);

}  // namespace ruvo::hash

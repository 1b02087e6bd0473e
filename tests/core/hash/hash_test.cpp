// SHA-256 of files, the per-thread byte counter and the hash cache, on real files in a
// temporary world.
#include <gtest/gtest.h>

#include <thread>

#include "hash/hash.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using hash::hashed_bytes;
using os::fs::FaultOp;

constexpr std::string_view EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string sha_of(std::string_view bytes) {
  hash::Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

// Bytes that differ at every position a shifted copy would.
std::string pattern_bytes(std::size_t size, std::uint32_t seed = 2463534242u) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed & 0xFF);
  }
  return out;
}

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha_of(""), EMPTY_SHA);
  EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  hash::Sha256 hasher;
  const std::string million(1'000'000, 'a');
  std::size_t pos = 0;
  for (std::size_t step = 1; pos < million.size(); step = step * 3 + 1) {
    const std::size_t take = std::min(step, million.size() - pos);
    hasher.update(std::string_view(million).substr(pos, take));
    pos += take;
  }
  EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  hasher.update("abc");  // finish started it over
  EXPECT_EQ(hasher.finish_hex(), sha_of("abc"));
}

class HashTest : public test::WorldTest {
 protected:
  void TearDown() override {
    os::fs::clear_faults();
    hash::set_hash_chunk_hook(nullptr);
  }
  // A fresh file in the world per test (the cache lives as long as the process).
  std::string make(std::string_view name, std::string_view bytes) {
    const std::string path = std::string(R"(C:\data\)") + std::string(name);
    world.write_file(path, bytes);
    return path;
  }
  std::uint64_t last_write(const std::string& path) {
    const auto meta = os::fs::metadata(path);
    EXPECT_TRUE(meta.has_value());
    return meta ? meta->last_write : 0;
  }
  // The cached digest and how many bytes this thread read to get it.
  std::pair<std::optional<std::pair<std::uint64_t, std::string>>, std::uint64_t> cached(
      const std::string& path) {
    const std::uint64_t before = hashed_bytes();
    auto got = hash::hash_file_cached(path);
    EXPECT_TRUE(got.has_value()) << path << ": " << got.error().text();
    return {got ? *got : std::nullopt, hashed_bytes() - before};
  }
};

TEST_F(HashTest, DigestsWholeFilesAndCountsTheirBytes) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{200'001}}) {
    const std::string bytes = pattern_bytes(size);
    const std::string path = make("whole_" + std::to_string(size), bytes);
    const std::uint64_t before = hashed_bytes();
    const auto got = hash::hash_file(path);
    ASSERT_TRUE(got.has_value() && got->has_value()) << size;
    const hash::FileDigest& digest = **got;
    EXPECT_EQ(digest.size, size);
    EXPECT_TRUE(digest.stable);
    EXPECT_EQ(digest.modified, last_write(path));
    EXPECT_EQ(digest.sha256, sha_of(bytes));
    EXPECT_EQ(hashed_bytes() - before, size);
  }
  EXPECT_EQ(hash::hash_file(make("empty", ""))->value().sha256, EMPTY_SHA);
}

TEST_F(HashTest, MissingFilesAreNone) {
  for (const char* path : {R"(C:\data\missing.bin)", R"(C:\nowhere\deeper\missing.bin)"}) {
    const auto plain = hash::hash_file(path);
    ASSERT_TRUE(plain.has_value()) << path;
    EXPECT_FALSE(plain->has_value()) << path;
    const auto cache = hash::hash_file_cached(path);
    ASSERT_TRUE(cache.has_value()) << path;
    EXPECT_FALSE(cache->has_value()) << path;
  }
}

TEST_F(HashTest, FailuresComeBackAndLeaveTheCounter) {
  const std::string path = make("faulty.bin", pattern_bytes(100'000));
  os::fs::inject_fault(FaultOp::Open, path, os::win::kSharingViolation);
  auto got = hash::hash_file(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, os::win::kSharingViolation);

  // The second chunk's read fails: no retry, the bytes of the first chunk are not counted.
  hash::set_hash_chunk_hook([&](std::string_view, std::uint64_t done) {
    if (done == 65'536) os::fs::inject_fault(FaultOp::Read, path, os::win::kIoDevice);
  });
  const std::uint64_t before = hashed_bytes();
  got = hash::hash_file(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, os::win::kIoDevice);
  EXPECT_EQ(hashed_bytes(), before);
  hash::set_hash_chunk_hook(nullptr);

  // The size and time cannot be read through the open file: digested, but not stable.
  os::fs::inject_fault(FaultOp::Metadata, path, os::win::kAccessDenied);
  got = hash::hash_file(path);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_FALSE((*got)->stable);
  EXPECT_EQ((*got)->sha256, sha_of(world.read_file(path)));
}

// Large files are read ahead on a second thread: the digest still covers the bytes in order,
// a read that fails part-way still fails the whole, and a change part-way is still seen.
TEST_F(HashTest, LargeFilesReadAheadKeepOrderFailuresAndChanges) {
  const std::string original = pattern_bytes((12u << 20) + 123, 21);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;  // after the first chunk is digested
    std::int32_t error = 0;                          // the hash fails with this, or 0
    bool stable = true;
  };
  const std::vector<Case> cases = {
      {"untouched", nullptr},
      {"read fails", [](const std::string& path) {
         os::fs::inject_fault(FaultOp::Read, path, os::win::kIoDevice);
       }, os::win::kIoDevice},
      {"grows", [](const std::string& path) { ASSERT_TRUE(os::fs::append(path, "more").has_value()); },
       0, false},
      {"shrinks",
       [](const std::string& path) {
         auto file = os::fs::File::open(path, os::fs::OpenMode::ReadWrite);
         ASSERT_TRUE(file.has_value());
         ASSERT_TRUE(file->set_len(5u << 20).has_value());
       },
       0, false},
  };
  for (const Case& c : cases) {
    const std::string path = make(std::string("large_") + c.name, original);
    bool changed = false;
    hash::set_hash_chunk_hook([&](std::string_view hashed, std::uint64_t) {
      if (hashed == path && !changed && c.change) {
        changed = true;
        c.change(path);
      }
    });
    const std::uint64_t before = hashed_bytes();
    const auto got = hash::hash_file(path);
    hash::set_hash_chunk_hook(nullptr);
    if (c.error != 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().code, c.error) << c.name;
      EXPECT_EQ(hashed_bytes(), before) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value() && got->has_value()) << c.name << ": " << (got ? "" : got.error().text());
    const hash::FileDigest& digest = **got;
    EXPECT_EQ(digest.stable, c.stable) << c.name;
    EXPECT_EQ(hashed_bytes() - before, digest.size) << c.name;
    // What was read is a prefix of the bytes the file held at one time or another.
    const std::string grown = original + "more";
    ASSERT_LE(digest.size, grown.size()) << c.name;
    EXPECT_EQ(digest.sha256, sha_of(std::string_view(grown).substr(0, digest.size))) << c.name;
    if (c.stable) {
      EXPECT_EQ(digest.size, original.size()) << c.name;
    }
  }
}

TEST_F(HashTest, UnchangedFileIsReadOnce) {
  const std::string bytes = pattern_bytes(150'000);
  const std::string path = make("once.bin", bytes);
  const auto [first, first_read] = cached(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::pair(std::uint64_t{150'000}, sha_of(bytes)));
  EXPECT_EQ(first_read, 150'000u);

  // Any further open fails, so the cached answers below cannot come from reading the file.
  os::fs::inject_fault(FaultOp::Open, path, os::win::kSharingViolation, -1);
  for (const std::string& alias : {path, std::string(R"(C:/data//once.bin)"), std::string(R"(C:\data\.\once.bin)")}) {
    const auto [again, read] = cached(alias);
    EXPECT_EQ(again, first) << alias;
    EXPECT_EQ(read, 0u) << alias;
  }
  os::fs::clear_faults();

  // A new length is read again.
  const std::string longer = bytes + "tail";
  world.write_file(path, longer);
  const auto [changed, changed_read] = cached(path);
  EXPECT_EQ(changed, std::pair(std::uint64_t{150'004}, sha_of(longer)));
  EXPECT_EQ(changed_read, 150'004u);

  // The cache trusts size and time: same length and a restored time keep the old digest.
  const std::uint64_t time = last_write(path);
  const std::string same_length = pattern_bytes(150'004, 7);
  world.write_file(path, same_length);
  ASSERT_TRUE(os::fs::set_last_write(path, time).has_value());
  EXPECT_EQ(cached(path).first, changed);
  // A new time alone is enough to read again.
  ASSERT_TRUE(os::fs::set_last_write(path, time + 10'000'000).has_value());
  EXPECT_EQ(cached(path).first, std::pair(std::uint64_t{150'004}, sha_of(same_length)));
}

TEST_F(HashTest, FileChangedWhileReadIsNotCached) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"grows", [](const std::string& path) { ASSERT_TRUE(os::fs::append(path, "more").has_value()); }},
      {"new time, same length",
       [](const std::string& path) {
         ASSERT_TRUE(os::fs::set_last_write(path, os::fs::UNIX_EPOCH_AS_FILETIME).has_value());
       }},
      // Unchanged, but the size and time after the read cannot be confirmed.
      {"unconfirmed",
       [](const std::string& path) {
         os::fs::inject_fault(FaultOp::Metadata, path, os::win::kAccessDenied);
       }},
  };
  for (const Case& c : cases) {
    const std::string bytes = pattern_bytes(200'000, 99);
    const std::string path = make(std::string("changing_") + c.name, bytes);
    bool changed = false;
    hash::set_hash_chunk_hook([&](std::string_view hashed, std::uint64_t done) {
      if (hashed == path && done == 65'536 && !changed) {
        changed = true;
        c.change(path);
      }
    });
    const auto plain = hash::hash_file(path);
    ASSERT_TRUE(plain.has_value() && plain->has_value()) << c.name;
    EXPECT_FALSE((*plain)->stable) << c.name;
    ASSERT_TRUE(changed) << c.name;

    // Through the cache: the digest of what was read comes back, but nothing is kept.
    changed = false;
    ASSERT_TRUE(os::fs::write(path, bytes).has_value());
    const auto [during, read_during] = cached(path);
    ASSERT_TRUE(changed) << c.name;
    ASSERT_TRUE(during.has_value()) << c.name;
    EXPECT_GE(read_during, 200'000u) << c.name;
    hash::set_hash_chunk_hook(nullptr);

    const std::string now = world.read_file(path);
    const auto [next, read_next] = cached(path);
    EXPECT_EQ(next, std::pair(std::uint64_t{now.size()}, sha_of(now))) << c.name;
    EXPECT_EQ(read_next, now.size()) << c.name << ": read again, since nothing was cached";
    EXPECT_EQ(cached(path).second, 0u) << c.name << ": stable now, so cached";
  }
}

TEST_F(HashTest, MissingFileDropsItsEntry) {
  const std::string bytes = pattern_bytes(70'000, 5);
  const std::string path = make("vanishing.bin", bytes);
  ASSERT_EQ(cached(path).second, 70'000u);
  const std::uint64_t time = last_write(path);
  ASSERT_TRUE(os::fs::remove_file(path).has_value());
  EXPECT_EQ(cached(path).first, std::nullopt);
  // The same bytes and time again: without the entry the file must be read.
  world.write_file(path, bytes);
  ASSERT_TRUE(os::fs::set_last_write(path, time).has_value());
  EXPECT_EQ(cached(path).second, 70'000u);
}

TEST_F(HashTest, FailedReadLeavesTheCacheAsItWas) {
  const std::string bytes = pattern_bytes(80'000, 11);
  const std::string path = make("locked.bin", bytes);
  ASSERT_EQ(cached(path).second, 80'000u);
  const std::uint64_t time = last_write(path);
  ASSERT_TRUE(os::fs::set_last_write(path, time + 10'000'000).has_value());
  os::fs::inject_fault(FaultOp::Open, path, os::win::kSharingViolation);
  const auto locked = hash::hash_file_cached(path);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code, os::win::kSharingViolation);
  // Back to the cached time: the old entry is still there, nothing is read.
  ASSERT_TRUE(os::fs::set_last_write(path, time).has_value());
  const auto [got, read] = cached(path);
  EXPECT_EQ(got, std::pair(std::uint64_t{80'000}, sha_of(bytes)));
  EXPECT_EQ(read, 0u);
}

// Same size and same time: only the letter case of the path tells the two entries apart.
TEST_F(HashTest, LetterCaseMakesSeparateEntries) {
  const std::string lower = make("case.bin", "lower!");
  const std::string upper = make("CASE.bin", "UPPER!");
  ASSERT_TRUE(os::fs::set_last_write(upper, last_write(lower)));
  ASSERT_EQ(os::fs::metadata(upper)->size, os::fs::metadata(lower)->size);
  EXPECT_EQ(cached(lower), std::pair(std::optional(std::pair(std::uint64_t{6}, sha_of("lower!"))),
                                     std::uint64_t{6}));
  EXPECT_EQ(cached(upper), std::pair(std::optional(std::pair(std::uint64_t{6}, sha_of("UPPER!"))),
                                     std::uint64_t{6}));
  // Both are cached now: neither is read again, and neither answers with the other's digest.
  EXPECT_EQ(cached(lower), std::pair(std::optional(std::pair(std::uint64_t{6}, sha_of("lower!"))),
                                     std::uint64_t{0}));
  EXPECT_EQ(cached(upper), std::pair(std::optional(std::pair(std::uint64_t{6}, sha_of("UPPER!"))),
                                     std::uint64_t{0}));
}

TEST_F(HashTest, CounterIsPerThreadAndCacheIsShared) {
  const std::string bytes = pattern_bytes(300'000, 3);
  const std::string path = make("shared.bin", bytes);
  const std::uint64_t main_before = hashed_bytes();
  std::vector<std::uint64_t> read(4);
  std::vector<std::string> digests(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        const std::uint64_t start = hashed_bytes();  // a new thread starts at 0
        if (start != 0) ADD_FAILURE() << "thread counter starts at " << start;
        for (int round = 0; round < 5; ++round) {
          auto got = hash::hash_file_cached(path);
          if (got && *got) digests[i] = (*got)->second;
        }
        read[i] = hashed_bytes();
      });
    }
  }
  EXPECT_EQ(hashed_bytes(), main_before);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(digests[i], sha_of(bytes));
    EXPECT_EQ(read[i] % 300'000, 0u);
    EXPECT_LE(read[i], 300'000u) << "a thread read the file again after it was cached";
    total += read[i];
  }
  EXPECT_GE(total, 300'000u);
  EXPECT_EQ(cached(path).second, 0u);
}

}  // namespace
}  // namespace ruvo

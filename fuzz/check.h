// A property every input must keep; a broken one stops the run like a crash, so the
// fuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// How many levels a tree nests (a scalar 0, [] 1), counted without recursion so that the
// count itself cannot overflow the stack.
inline std::size_t tree_depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&value, 0}};
  while (!open.empty()) {
    const auto [at, depth] = open.back();
    open.pop_back();
    if (!at->is_structured()) continue;
    deepest = depth + 1 > deepest ? depth + 1 : deepest;
    for (const auto& item : *at) open.emplace_back(&item, depth + 1);
  }
  return deepest;
}

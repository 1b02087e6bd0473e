// The benchmarks' list of files: one a line, "<relative path> <size> <sha256>"; a line
// that does not read so is passed over.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/manifest.h"

namespace ruvo::bench {

struct FileList {
  std::vector<manifest::Entry> files;
  std::uint64_t bytes = 0;  // the sum of the sizes
};

inline FileList read_file_list(const char* path) {
  FileList out;
  std::ifstream list(path);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    manifest::Entry entry;
    if (!(fields >> entry.path >> entry.size >> entry.sha256)) continue;
    out.bytes += entry.size;
    out.files.push_back(std::move(entry));
  }
  return out;
}

}  // namespace ruvo::bench

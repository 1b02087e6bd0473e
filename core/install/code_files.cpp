// The files the game loads as code: always compared by digest, never trusted by size.
#include <algorithm>

#include "install/code_files.h"
#include "util/util.h"

namespace ruvo::install {

bool is_code_file(std::string_view path) {
  std::string key = util::ascii_lowercase(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (key == "samp.dll" || key == "dinput8.dll" || key == "ruvo/config/patches.json") return true;
  return key.starts_with("ruvo/bin/") && key.ends_with(".dll");
}

}  // namespace ruvo::install

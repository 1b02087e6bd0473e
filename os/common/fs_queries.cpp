// The yes-or-no questions of fs.h, answered from the platform's metadata().
#include "os/fs.h"

namespace ruvo::os::fs {

bool exists(std::string_view path) { return metadata(path).has_value(); }

bool is_dir(std::string_view path) {
  auto m = metadata(path);
  return m && m->is_dir;
}

bool is_file(std::string_view path) {
  auto m = metadata(path);
  return m && m->is_file;
}

}  // namespace ruvo::os::fs

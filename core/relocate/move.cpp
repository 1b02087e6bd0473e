// The inventory and the move of the GTA folder tree.
#include <fmt/format.h>

#include <algorithm>

#include "os/fs.h"
#include "relocate/relocate.h"

namespace ruvo::relocate {

namespace fs = os::fs;

namespace {

os::IoError link_error(std::string_view relative) {
  return os::IoError::from_kind(os::ErrorKind::InvalidInput, fmt::format("link in the GTA folder: {}", relative));
}

std::string join_relative(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}\\{}", folder, name);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t sep = path.find('\\');
    parts.push_back(path.substr(0, sep));
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return parts;
}

bool anything_at(std::string_view path) {
  return fs::symlink_metadata(path).has_value() || fs::metadata(path).has_value();
}

// A folder is removed as a tree without following links; anything else as one entry.
os::IoResult<void> remove_any(std::string_view path) {
  auto meta = fs::symlink_metadata(path);
  if (meta && meta->is_dir && !meta->is_reparse_point) return fs::remove_dir_all(path);
  return fs::remove_file(path);
}

os::IoResult<void> flush(const std::string& path) {
  auto file = fs::File::open(path, fs::OpenMode::ReadWrite);
  if (!file) return std::unexpected(file.error());
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

// The real folders below `source` (links are never entered), relative, parents first.
os::IoResult<std::vector<std::string>> list_folders(std::string_view source) {
  std::vector<std::string> folders;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = fs::read_dir(folder.empty() ? std::string(source) : fs::join(source, folder));
    if (!entries) return std::unexpected(entries.error());
    for (const fs::DirEntry& entry : *entries) {
      if (!entry.metadata.is_dir || entry.metadata.is_reparse_point) continue;
      std::string relative = join_relative(folder, entry.name);
      folders.push_back(relative);
      stack.push_back(std::move(relative));
    }
  }
  return folders;
}

os::IoResult<void> copy_tree(std::string_view source, std::string_view work,
                             const std::vector<ListedFile>& files, const Progress& progress) {
  std::uint64_t total = 0;
  for (const ListedFile& file : files) total += file.size;
  std::uint64_t done = 0;
  if (progress) progress(0, total);
  for (const ListedFile& file : files) {
    const std::string to = fs::join(work, file.relative);
    if (auto created = fs::create_dir_all(fs::parent(to)); !created) return created;
    if (auto copied = fs::copy_file(fs::join(source, file.relative), to); !copied) return copied;
    auto copy = fs::metadata(to);
    if (!copy) return std::unexpected(copy.error());
    // On the disk before the work folder is renamed into place: the copy becomes the GTA
    // folder, and a crash must not leave it with empty files. Flushing needs write access,
    // which the read-only attribute the copy carried over (files from a disc) refuses.
    if (copy->readonly) {
      if (auto writable = fs::set_readonly(to, false); !writable) return writable;
    }
    if (auto flushed = flush(to); !flushed) return flushed;
    if (copy->readonly) {
      if (auto restored = fs::set_readonly(to, true); !restored) return restored;
    }
    if (copy->size != file.size) {
      return std::unexpected(os::IoError::from_kind(
          os::ErrorKind::InvalidData, fmt::format("size changed while copying {}", file.relative)));
    }
    done += file.size;
    if (progress) progress(done, total);
  }
  // Empty folders have no file to bring them along.
  auto folders = list_folders(source);
  if (!folders) return std::unexpected(folders.error());
  for (const std::string& folder : *folders) {
    if (auto created = fs::create_dir_all(fs::join(work, folder)); !created) return created;
  }
  return {};
}

}  // namespace

os::IoResult<std::vector<ListedFile>> list_files(std::string_view source) {
  std::vector<ListedFile> files;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    const std::string native_folder = folder.empty() ? std::string(source) : fs::join(source, folder);
    auto entries = fs::read_dir(native_folder);
    if (!entries) return std::unexpected(entries.error());
    for (const fs::DirEntry& entry : *entries) {
      std::string relative = join_relative(folder, entry.name);
      if (entry.metadata.is_reparse_point) return std::unexpected(link_error(relative));
      if (auto own = fs::symlink_metadata(fs::join(native_folder, entry.name)); own && own->is_reparse_point) {
        return std::unexpected(link_error(relative));
      }
      if (entry.metadata.is_dir) {
        stack.push_back(std::move(relative));
      } else {
        files.push_back(ListedFile{std::move(relative), entry.metadata.size});
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return components(a.relative) < components(b.relative);
  });
  return files;
}

os::IoResult<void> remove_work_folder(std::string_view target) {
  const std::string work = part_path(target);
  if (!anything_at(work)) return {};
  return remove_any(work);
}

os::IoResult<MoveOutcome> move_tree(std::string_view source, std::string_view target, bool try_rename,
                                    const Progress& progress) {
  if (anything_at(target)) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::AlreadyExists, "target exists"));
  }
  // A copy into the source would copy itself, and the player would be told to delete the
  // old folder that holds the new one.
  if (within(source, target)) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidInput, "target inside the GTA folder"));
  }
  auto files = list_files(source);
  if (!files) return std::unexpected(files.error());
  if (auto parents = fs::create_dir_all(fs::parent(target)); !parents) return std::unexpected(parents.error());
  // A rename that fails (a file held open, another drive) leaves the source as it was.
  if (try_rename && fs::rename(source, target)) return MoveOutcome{.copied = false};

  const std::string work = part_path(target);
  if (auto removed = remove_work_folder(target); !removed) return std::unexpected(removed.error());
  if (auto created = fs::create_dir_all(work); !created) return std::unexpected(created.error());

  auto copied = copy_tree(source, work, *files, progress);
  if (copied) copied = fs::rename(work, target);
  if (!copied) {
    (void)fs::remove_dir_all(work);
    return std::unexpected(copied.error());
  }
  return MoveOutcome{.copied = true};
}

}  // namespace ruvo::relocate

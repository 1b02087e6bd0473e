// The built launcher in a window of its own: its folders, its start with the test build's
// folder, the page's report, and the pictures it takes.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "window.h"

namespace ruvo::test::window {

// The page-side basics of a test's driver script: post a message to the shell, call a
// command, sleep, and wait until a test (plain or async) holds, or the time is up (then its
// last value).
inline constexpr std::string_view DRIVER_BASICS = R"JS(
  const post = (m) => window.webkit.messageHandlers.ruvo.postMessage(m);
  const call = (name, args) => post({ kind: 'invoke', name, args });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = await test();
      if (value || Date.now() >= end) return value;
      await sleep(20);
    }
  };
)JS";

// The folders of a launcher below `root`: a private runtime folder, home, data, cache and
// configuration.
inline void make_launcher_folders(const fs::path& root) {
  for (const char* d : {"run", "home", "data", "cache", "config"}) fs::create_directories(root / d);
  chmod((root / "run").c_str(), 0700);
}

// Starts the launcher on `display` with its folders below `root` and the service on loopback
// (launcher_env); `dir` is the test build's folder (the injected script, the report, the
// pictures) and takes its output.
inline Child spawn_launcher(const fs::path& root, const std::string& display, const fs::path& dir,
                            rlim_t max_files = 0) {
  return spawn({RUVO_LAUNCHER},
               launcher_env({{"DISPLAY", display},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_RUNTIME_DIR", (root / "run").string()},
                {"HOME", (root / "home").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"RUVO_TEST_DIR", dir.string()},
                {"GDK_BACKEND", "x11"},
                {"ASAN_OPTIONS", LEAK_CHECK},
                {"LSAN_OPTIONS", LEAK_SUPPRESSIONS}}),
               dir / "launcher.log", -1, max_files);
}

// The page's report in `dir`; a launcher that gives none in time is stopped and its output
// becomes the failure.
inline nlohmann::json wait_report(const fs::path& dir, Child& launcher,
                                  std::chrono::milliseconds limit = 60s) {
  if (!wait_for([&] { return fs::exists(dir / "report.json"); }, limit)) {
    launcher.stop();
    ADD_FAILURE() << "no report from the page; launcher output:\n"
                  << read_text(dir / "launcher.log");
    return nullptr;
  }
  return nlohmann::json::parse(read_text(dir / "report.json"), nullptr, false);
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
};

// A picture file's pixels, or the loader's message.
inline std::expected<Picture, std::string> read_picture(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (image == nullptr) {
    std::string message = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  Picture picture{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), {}};
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      picture.pixels.push_back(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  g_object_unref(image);
  return picture;
}

}  // namespace ruvo::test::window

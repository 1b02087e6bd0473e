// The description of the player's PC and GTA folder that goes with launch reports, the
// self-test and uploaded log bundles. It never holds a full path or a user name: paths are
// reduced to risk classes and the user name to one flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ruvo::env {

// One graphics adapter: the part of the query's line before the first '|' (at most 80
// characters) and the driver version after it, empty unless it is a clean dotted number.
struct GpuInfo {
  std::string name;
  std::string driver;
  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

// One attached monitor; scale in percent (96 DPI is 100).
struct MonitorInfo {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t scale = 0;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// A compatibility-layer value that concerns the game, as the report carries it.
struct CompatEntry {
  std::string scope;   // "hkcu", "hklm64", "hklm32"
  std::string target;  // "gta_sa", "samp", "launcher"
  std::string value;   // at most 80 characters
  friend bool operator==(const CompatEntry&, const CompatEntry&) = default;
};

void to_json(nlohmann::json& json, const GpuInfo& gpu);
void to_json(nlohmann::ordered_json& json, const GpuInfo& gpu);
void to_json(nlohmann::json& json, const MonitorInfo& monitor);
void to_json(nlohmann::ordered_json& json, const MonitorInfo& monitor);
void to_json(nlohmann::json& json, const CompatEntry& entry);
void to_json(nlohmann::ordered_json& json, const CompatEntry& entry);

// Members in the order of their JSON keys. Absent optional members are left out of both
// JSON forms; lists are always written.
struct SystemReport {
  std::optional<std::string> os_build;  // "major.minor.build"
  std::optional<std::string> os_arch;   // "x64", "x86" or the architecture lower-cased
  std::optional<std::string> locale;    // at most 80 characters
  std::optional<std::uint32_t> acp;
  std::optional<std::uint64_t> ram_mb;
  std::optional<std::string> cpu;  // at most 80 characters
  std::vector<GpuInfo> gpus;       // at most 4
  std::vector<MonitorInfo> monitors;  // at most 4
  std::optional<std::uint64_t> exe_size;
  std::optional<std::string> exe_kind;  // "1.0_us" or "other"
  std::optional<bool> laa;
  std::optional<std::string> laa_patch;  // only in launch reports
  std::optional<bool> elevated;
  std::vector<std::string> gta_path;  // path risk classes, never the path
  std::optional<bool> gta_writable;
  std::optional<std::uint64_t> free_mb;
  std::vector<std::string> docs_path;  // path risk classes
  std::optional<bool> user_non_ascii;
  std::vector<CompatEntry> compat;  // at most 12
  std::optional<std::string> d3d9;  // "none", "dxvk" or "other"
  std::optional<std::string> vulkan;  // "ok", "missing", "no_device" or "unknown"
  std::optional<bool> directx_ok;
  std::optional<std::string> webview2;
  std::vector<std::string> foreign;  // file names, at most 20 of at most 80 characters
  std::vector<std::string> av;       // at most 5; ["unknown"] when the query failed

  friend bool operator==(const SystemReport&, const SystemReport&) = default;

  // The map form embedded in larger JSON values (launch reports, the self-test): keys sorted.
  nlohmann::json to_json_value() const;
  // The form written on its own (env.json): keys in member order.
  void serialize(nlohmann::ordered_json& writer) const;
  // serialize as compact text, without blanks.
  std::string serialize_compact() const;
  // A deep copy, for readers that take the report out of its lock.
  SystemReport clone() const { return *this; }
};

}  // namespace ruvo::env

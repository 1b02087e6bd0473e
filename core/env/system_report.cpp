/*
 * Writes the system report as JSON, either as a value to embed in a larger one or as compact text
 * of its own. Both go through one template over the JSON type. For the list members that hold
 * structs, the library finds the to_json overloads by argument-dependent lookup, so these must
 * stay in the structs' namespace and exist for both object types.
 */
#include "env/system_report.h"

namespace ruvo::env {

namespace {

// One walk over the members feeds both JSON forms, so their keys and omission rules cannot
// drift apart; only the object type decides the order.
template <typename Json>
void write_members(const SystemReport& r, Json& out) {
  // Starts from a fresh object, so members already in the caller's value do not survive.
  out = Json::object();
  // Tests whether the value is present, not what it holds: laa set to false is written as false,
  // and only an unset one is left out.
  auto opt = [&out](const char* key, const auto& value) {
    if (value) out[key] = *value;
  };
  // The array is created before the loop, so an empty list is written as [].
  auto list = [&out](const char* key, const auto& values) {
    out[key] = Json::array();
    for (const auto& v : values) out[key].push_back(Json(v));
  };
  // ordered_json keeps the order of these calls, so a new member belongs at the place it has in
  // the struct. The sorted form is not affected.
  opt("os_build", r.os_build);
  opt("os_arch", r.os_arch);
  opt("locale", r.locale);
  opt("acp", r.acp);
  opt("ram_mb", r.ram_mb);
  opt("cpu", r.cpu);
  list("gpus", r.gpus);
  list("monitors", r.monitors);
  opt("exe_size", r.exe_size);
  opt("exe_kind", r.exe_kind);
  opt("laa", r.laa);
  opt("laa_patch", r.laa_patch);
  opt("elevated", r.elevated);
  list("gta_path", r.gta_path);
  opt("gta_writable", r.gta_writable);
  opt("free_mb", r.free_mb);
  list("docs_path", r.docs_path);
  opt("user_non_ascii", r.user_non_ascii);
  list("compat", r.compat);
  opt("d3d9", r.d3d9);
  opt("vulkan", r.vulkan);
  opt("directx_ok", r.directx_ok);
  opt("webview2", r.webview2);
  list("foreign", r.foreign);
  list("av", r.av);
}

template <typename Json>
void gpu_json(Json& json, const GpuInfo& gpu) {
  json = Json::object();
  json["name"] = gpu.name;
  json["driver"] = gpu.driver;
}

template <typename Json>
void monitor_json(Json& json, const MonitorInfo& monitor) {
  json = Json::object();
  json["w"] = monitor.w;
  json["h"] = monitor.h;
  json["scale"] = monitor.scale;
}

template <typename Json>
void compat_json(Json& json, const CompatEntry& entry) {
  json = Json::object();
  json["scope"] = entry.scope;
  json["target"] = entry.target;
  json["value"] = entry.value;
}

}  // namespace

// Each struct needs both overloads, because write_members converts list elements to whichever JSON
// type it was given.
void to_json(nlohmann::json& json, const GpuInfo& gpu) { gpu_json(json, gpu); }
void to_json(nlohmann::ordered_json& json, const GpuInfo& gpu) { gpu_json(json, gpu); }
void to_json(nlohmann::json& json, const MonitorInfo& monitor) { monitor_json(json, monitor); }
void to_json(nlohmann::ordered_json& json, const MonitorInfo& monitor) { monitor_json(json, monitor); }
void to_json(nlohmann::json& json, const CompatEntry& entry) { compat_json(json, entry); }
void to_json(nlohmann::ordered_json& json, const CompatEntry& entry) { compat_json(json, entry); }

// Texts go in unchecked, and the library's default dump throws on invalid UTF-8, so whoever dumps
// the larger value has to choose the error handler.
nlohmann::json SystemReport::to_json_value() const {
  nlohmann::json out;
  write_members(*this, out);
  return out;
}

// Overwrites the writer completely, by way of write_members.
void SystemReport::serialize(nlohmann::ordered_json& writer) const { write_members(*this, writer); }

std::string SystemReport::serialize_compact() const {
  nlohmann::ordered_json out;
  serialize(out);
  // Texts come from the system and files: a stray invalid byte must not stop the report.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ruvo::env

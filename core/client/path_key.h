// The path comparison key and the risk classes of a path.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::client {

// Path comparison key: '/' -> '\', "\\?\UNC\" -> "\\", "\\?\" removed, trailing '\'
// removed, then full Unicode lower-casing. Invalid UTF-8 becomes U+FFFD.
std::string path_key(std::string_view path);

// "program_files", "onedrive", "non_ascii": in this order, each at most once.
using PathRiskClass = std::string_view;
std::vector<PathRiskClass> path_risk_classes(std::string_view path);
// path_key of each path, invalid UTF-8 replaced first.
std::vector<std::string> path_keys(std::span<const std::string> paths);

}  // namespace ruvo::client

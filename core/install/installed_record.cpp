/*
 * Converts the record of installed files to and from JSON. The two Describe specialisations tie
 * each JSON key to a struct member, and the generic record code uses them for both reading and
 * writing, so a key changed here changes both directions and records already on disk no longer
 * match it.
 */
#include "install/installed_record.h"
#include "record/record.h"

namespace ruvo::record {

using install::Installed;
using install::InstalledFile;

template <>
struct Describe<InstalledFile> {
  static constexpr std::string_view name = "InstalledFile";
  static constexpr auto fields = std::tuple{required("size", &InstalledFile::size),
                                            required("sha256", &InstalledFile::sha256)};
};

template <>
struct Describe<Installed> {
  static constexpr std::string_view name = "Installed";
  static constexpr auto fields = std::tuple{
      required("manifest_version", &Installed::manifest_version),
      required("files", &Installed::files)};
};

}  // namespace ruvo::record

namespace ruvo::install {

std::expected<Installed, std::string> installed_from_json(std::string_view bytes) {
  return record::read<Installed>(bytes);
}

std::string installed_to_json(const Installed& installed) {
  return record::to_pretty_text(record::to_json(installed));
}

}  // namespace ruvo::install

/*
 * Ties the manifest's C++ types to their names in manifest.json and reads that text through the
 * generic record reader. The read starts at Manifest, whose files lead to Entry and from there to
 * EntryKind.
 */
#include "manifest/manifest.h"
#include "record/record.h"

namespace ruvo::record {

using manifest::Entry;
using manifest::EntryKind;
using manifest::Manifest;

// These specialisations must stand before manifest_from_json, whose record::read call needs them.
// The quoted texts are the file's format: a C++ member can be renamed freely, a text only together
// with the published manifests.
template <>
struct Describe<EntryKind> {
  static constexpr std::string_view name = "EntryKind";
  static constexpr std::array variants{Variant<EntryKind>{"check", EntryKind::check},
                                       Variant<EntryKind>{"file", EntryKind::file},
                                       Variant<EntryKind>{"res", EntryKind::res}};
};

template <>
struct Describe<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{required("path", &Entry::path), required("size", &Entry::size),
                 required("sha256", &Entry::sha256), required("kind", &Entry::kind)};
};

template <>
struct Describe<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      required("version", &Manifest::version), required("created", &Manifest::created),
      required("min_launcher", &Manifest::min_launcher), required("files", &Manifest::files),
      required("remove", &Manifest::remove)};
};

}  // namespace ruvo::record

namespace ruvo::manifest {

std::expected<Manifest, std::string> manifest_from_json(std::string_view bytes) {
  return record::read<Manifest>(bytes);
}

}  // namespace ruvo::manifest

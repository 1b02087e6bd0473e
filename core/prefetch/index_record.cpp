/*
 * Ties the JSON keys of the pack index to the members of Index and Pack and reads the index
 * through the generic record reader. Every key is required; limits on version, count, size and
 * digest are left to parse_index.
 */
#include "prefetch/prefetch.h"
#include "record/record.h"

namespace ruvo::record {

using prefetch::Index;
using prefetch::Pack;

template <>
struct Describe<Pack> {
  static constexpr std::string_view name = "Pack";
  static constexpr auto fields = std::tuple{
      required("name", &Pack::name), required("sha256", &Pack::sha256),
      required("size", &Pack::size)};
};

template <>
struct Describe<Index> {
  static constexpr std::string_view name = "Index";
  static constexpr auto fields =
      std::tuple{required("version", &Index::version), required("packs", &Index::packs)};
};

}  // namespace ruvo::record

namespace ruvo::prefetch {

std::expected<Index, std::string> index_from_json(std::string_view bytes) {
  return record::read<Index>(bytes);
}

}  // namespace ruvo::prefetch

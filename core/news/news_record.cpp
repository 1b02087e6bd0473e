/*
 * Ties the JSON form of the news to its C++ types and converts in both directions. Each Describe
 * specialisation pairs a JSON key with a member pointer and says whether the key may be absent;
 * the templates behind record::read and record::to_json work from these tables. The
 * specialisations stand above the conversion functions because C++ wants an explicit
 * specialisation declared before its first use.
 */
#include "news/news.h"
#include "record/record.h"

namespace ruvo::record {

using news::Links;
using news::Maintenance;
using news::News;
using news::NewsItem;
using news::NewsKind;

// The text is what the JSON holds, so an enumerator can be renamed in C++ without changing the
// format.
template <>
struct Describe<NewsKind> {
  static constexpr std::string_view name = "NewsKind";
  static constexpr std::array variants{Variant<NewsKind>{"notice", NewsKind::notice},
                                       Variant<NewsKind>{"update", NewsKind::update}};
};

template <>
struct Describe<NewsItem> {
  static constexpr std::string_view name = "NewsItem";
  static constexpr auto fields =
      std::tuple{required("date", &NewsItem::date), required("kind", &NewsItem::kind),
                 required("title", &NewsItem::title), required("body", &NewsItem::body),
                 optional("author", &NewsItem::author)};
};

template <>
struct Describe<Maintenance> {
  static constexpr std::string_view name = "Maintenance";
  static constexpr auto fields = std::tuple{required("until", &Maintenance::until),
                                            required("message", &Maintenance::message)};
};

template <>
struct Describe<Links> {
  static constexpr std::string_view name = "Links";
  static constexpr auto fields =
      std::tuple{optional("discord", &Links::discord), optional("home", &Links::home),
                 optional("rules", &Links::rules), optional("forum", &Links::forum)};
};

template <>
struct Describe<News> {
  static constexpr std::string_view name = "News";
  // `links` may be missing but not null: it is not an optional value.
  static constexpr auto fields =
      std::tuple{required("version", &News::version), required("items", &News::items),
                 optional("maintenance", &News::maintenance), defaulted("links", &News::links)};
};

}  // namespace ruvo::record

namespace ruvo::news {

// Checks structure only. The item limit, the form of the maintenance time and the cleaning of
// authors and links belong to parse_news.
std::expected<News, std::string> news_from_json(std::string_view bytes) {
  return record::read<News>(bytes);
}

nlohmann::ordered_json news_to_json(const News& news) { return record::to_json(news); }

nlohmann::ordered_json links_to_json(const Links& links) { return record::to_json(links); }

}  // namespace ruvo::news

/*
 * Parses JSON text into a tree through a SAX builder that counts the open objects and arrays. A
 * syntax error or a level too many leaves its text in the builder, and read_tree takes it from
 * there once the parse returns false. One builder serves one parse, since neither its depth nor
 * its text is reset.
 */
#include "record/tree.h"

#include <fmt/format.h>

#include <exception>

namespace ruvo::record {

namespace {

// The library's own tree builder, stopped at the first value that opens too deep: once
// it says no, the parser reads nothing more.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  // False keeps the base from throwing on a syntax error; the parse returns false instead.
  explicit DepthLimitedBuilder(nlohmann::json& root) : Base(root, false) {}

  bool start_object(std::size_t size) { return enter() && Base::start_object(size); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t size) { return enter() && Base::start_array(size); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    error_ = ex.what();
    return Base::parse_error(position, token, ex);
  }

  const std::string& error() const { return error_; }

 private:
  // Runs before the base builds the level: the 64th open bracket passes, the 65th is refused. The
  // text is set here because the parser doesn't call parse_error after a refusal.
  bool enter() {
    if (++depth_ <= MAX_JSON_DEPTH) return true;
    error_ = too_deep_text();
    return false;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

std::string too_deep_text() {
  return fmt::format("JSON nested deeper than {} levels", MAX_JSON_DEPTH);
}

std::expected<nlohmann::json, std::string> read_tree(std::string_view text) noexcept {
  try {
    nlohmann::json root;
    DepthLimitedBuilder builder(root);
    if (nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder)) return root;
    return std::unexpected(builder.error());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ruvo::record

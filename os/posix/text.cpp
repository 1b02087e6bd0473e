#include "os/text.h"

#include <iconv.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace ruvo::os::text {

std::string lowercase(std::string_view utf8) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

namespace {

// One converter per thread, kept: opening one costs more than a whole host name.
class Cp949 {
 public:
  Cp949() : cd_(iconv_open("UTF-8", "CP949")) {}
  ~Cp949() {
    if (ok()) iconv_close(cd_);
  }
  Cp949(const Cp949&) = delete;
  Cp949& operator=(const Cp949&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

// Where iconv's input pointer lands after a refused sequence is not to be trusted (glibc's
// converter steps past some unmapped pairs), so each call sees one pair only.
std::optional<std::string> cp949_pair(char lead, char trail) {
  thread_local Cp949 converter;
  if (!converter.ok()) return std::nullopt;
  std::array<char, 2> pair{lead, trail};
  std::array<char, 8> buffer{};
  char* in = pair.data();
  std::size_t in_left = pair.size();
  char* dst = buffer.data();
  std::size_t dst_left = buffer.size();
  const std::size_t rc = iconv(converter.get(), &in, &in_left, &dst, &dst_left);
  if (rc == static_cast<std::size_t>(-1) || in_left != 0) {
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  return std::string(buffer.data(), buffer.size() - dst_left);
}

}  // namespace ruvo::os::text

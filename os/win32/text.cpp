#include "os/text.h"

#include <windows.h>

#include <array>

#include "os/win32/wide.h"

namespace ruvo::os::text {

std::string lowercase(std::string_view utf8) {
  const std::wstring wide = win32::to_wide(utf8);
  if (wide.empty()) return {};
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return win32::to_utf8(wide);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                  nullptr, nullptr, 0);
  return win32::to_utf8(out);
}

std::optional<std::string> cp949_pair(char lead, char trail) {
  constexpr UINT KOREAN = 949;
  const std::array<char, 2> pair{lead, trail};
  std::array<wchar_t, 4> wide{};
  const int n = ::MultiByteToWideChar(KOREAN, MB_ERR_INVALID_CHARS, pair.data(), 2, wide.data(),
                                      static_cast<int>(wide.size()));
  // A pair that is no character comes back as an error, or as two characters when its first
  // byte is no lead byte.
  if (n != 1) return std::nullopt;
  return win32::to_utf8(std::wstring_view(wide.data(), 1));
}

}  // namespace ruvo::os::text

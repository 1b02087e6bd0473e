// The signed manifest: the input is signed with the harness's own key, so every input
// reaches the content rules behind the signature; the same bytes with a wrong signature
// must be refused. The path rules are also run on the input alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "manifest/manifest.h"
#include "signer.h"

namespace {

void check_safe_path(std::string_view path) {
  auto safe = ruvo::client::safe_relative_path(path);
  if (!safe) {
    FUZZ_CHECK(safe.error().text == path);
    return;
  }
  // What passes never leads out of the folder nor names a drive or a stream.
  FUZZ_CHECK(!safe->empty());
  FUZZ_CHECK(safe->find(':') == std::string::npos);
  FUZZ_CHECK(safe->find('/') == std::string::npos);
  FUZZ_CHECK(safe->front() != '\\' && safe->back() != '\\');
  FUZZ_CHECK(safe->find("\\\\") == std::string::npos);
  FUZZ_CHECK(*safe != ".." && safe->rfind("..\\", 0) != 0 &&
             safe->find("\\..\\") == std::string::npos &&
             !(safe->size() >= 3 && safe->ends_with("\\..")));
  // The safe form is a fixed point.
  auto again = ruvo::client::safe_relative_path(*safe);
  FUZZ_CHECK(again.has_value() && *again == *safe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer(7);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<ruvo::manifest::PublicKey> keys{signer.key};

  auto checked = ruvo::manifest::verify_manifest(bytes, signer.sign(bytes), keys);
  if (!checked) {
    (void)ruvo::manifest::debug_string(checked.error());
    FUZZ_CHECK(!std::holds_alternative<ruvo::manifest::BadSignature>(checked.error()));
  } else {
    for (const auto& entry : checked->files) check_safe_path(entry.path);
  }
  // One flipped byte of the signed text must break the signature.
  if (size > 0) {
    std::string changed(bytes);
    changed[size / 2] = static_cast<char>(changed[size / 2] ^ 0x01);
    auto refused = ruvo::manifest::verify_manifest(changed, signer.sign(bytes), keys);
    FUZZ_CHECK(!refused && std::holds_alternative<ruvo::manifest::BadSignature>(refused.error()));
  }
  (void)ruvo::manifest::decode_base64(bytes);
  check_safe_path(bytes);
  return 0;
}

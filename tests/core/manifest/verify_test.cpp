// The manifest's signature, its content rules and the safe relative path rule, on bytes.
#include <gtest/gtest.h>

#include <sodium.h>

#include "manifest_fixture.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo {
namespace {

using manifest::BadHash;
using manifest::BadJson;
using manifest::BadPath;
using manifest::BadSignature;
using manifest::Duplicate;
using manifest::ManifestError;
using test::manifest_json;
using test::ManifestSpec;

// The key table holds two keys and leaves the third out, so a test can tell a signature by a
// listed key from a well-formed one by a stranger. Members are initialised in declaration order,
// so keys has to stay below first and second.
class VerifyTest : public ::testing::Test {
 protected:
  test::SigningKey first = test::make_signing_key();
  test::SigningKey second = test::make_signing_key();
  test::SigningKey foreign = test::make_signing_key();
  std::vector<manifest::PublicKey> keys{first.public_key, second.public_key};

  std::expected<manifest::Manifest, ManifestError> verify(const std::string& bytes,
                                                          const std::string& signature) {
    return manifest::verify_manifest(bytes, signature, keys);
  }
  // Signed properly, so only the content rules decide.
  std::expected<manifest::Manifest, ManifestError> verify_content(const ManifestSpec& spec) {
    // The very string that was signed is also the one verified. Building the JSON a second time
    // for either step would tie the result to both dumps being identical.
    const std::string bytes = manifest_json(spec);
    return verify(bytes, first.sign(bytes));
  }
};

TEST_F(VerifyTest, SignatureTextForms) {
  const std::string bytes = manifest_json({});
  const std::string raw = first.sign_raw(bytes);
  const std::string text = test::base64(raw);  // 88 characters ending in "=="
  ASSERT_TRUE(text.ends_with("=="));
  // A 64-byte signature leaves one byte for the last base64 group, so the character at index 85 is
  // A, Q, g or w. Adding 1 gives B, R, h or x, which are all in the alphabet, so the text can only
  // be refused for its unused bits.
  std::string stray_bits = text;
  // The last data character carries 2 bits of the last byte and 4 unused zero bits; setting
  // the lowest unused bit keeps the bytes a lenient decoder would return.
  stray_bits[85] = static_cast<char>(stray_bits[85] + 1);
  struct Case {
    const char* name;
    std::string signature;
    bool accepted;
  };
  // Blanks are forgiven at the ends only. Cutting at 86 removes exactly the two padding
  // characters. The 63 bytes encode to 84 characters, but the 65 bytes encode to 88, just like a
  // real signature, so the length of the text can't replace a check of the decoded length.
  const std::vector<Case> cases = {
      {"as published", text + "\n", true},
      {"blanks around", "  \t" + text + " \r\n ", true},
      {"no padding", text.substr(0, 86), false},
      {"one more padding", text + "=", false},
      {"stray bits", stray_bits, false},
      {"not base64", "!" + text.substr(1), false},
      {"blank inside", text.substr(0, 40) + " " + text.substr(40), false},
      {"63 bytes", test::base64(raw.substr(0, 63)), false},
      {"65 bytes", test::base64(raw + "x"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const auto result = verify(bytes, c.signature);
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      // This has to be an ASSERT: reading error() from a result that holds a value is undefined,
      // so the test must stop before the next line.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), ManifestError(BadSignature{})) << c.name;
    }
  }
}

TEST_F(VerifyTest, EitherKeyVerifiesTheExactBytes) {
  const std::string bytes = manifest_json({});
  // Signing with the second key shows that a mismatch on the first entry of the table does not end
  // the search.
  auto by_second = verify(bytes, second.sign(bytes));
  ASSERT_TRUE(by_second.has_value());
  EXPECT_EQ(by_second->version, 7u);
  EXPECT_EQ(by_second->files[1].path, "ruvo/bin/a.dll");  // paths as listed, not normalised

  EXPECT_EQ(verify(bytes, foreign.sign(bytes)).error(), ManifestError(BadSignature{}));
  // A trailing blank or newline leaves the JSON's meaning unchanged, so these two refusals show
  // that the signature covers the raw bytes and not the parsed content.
  EXPECT_EQ(verify(bytes + " ", first.sign(bytes)).error(), ManifestError(BadSignature{}));
  EXPECT_EQ(verify(bytes + "\n", first.sign(bytes)).error(), ManifestError(BadSignature{}));
  std::string flipped = bytes;
  // Index 10 is the colon after "version", and flipping its lowest bit makes it a semicolon. The
  // body is then broken JSON too, yet the expected error is BadSignature, because the signature is
  // checked before anything is parsed.
  flipped[10] ^= 0x01;
  EXPECT_EQ(verify(flipped, first.sign(bytes)).error(), ManifestError(BadSignature{}));
  // A signature made by a key outside the table does not help when it is the only one.
  const std::vector<manifest::PublicKey> none;
  // With an empty table no key can match, and a search that finds nothing has to end in refusal
  // even though the signature itself is correct.
  EXPECT_EQ(manifest::verify_manifest(bytes, first.sign(bytes), none).error(),
            ManifestError(BadSignature{}));
}

// The strict form: forms a lax verifier would accept are refused.
TEST_F(VerifyTest, MalleableAndSmallOrderSignaturesAreRefused) {
  const std::string bytes = manifest_json({});
  // The raw signature is R in bytes 0 to 31 followed by the scalar S in bytes 32 to 63, least
  // significant byte first. The changes below touch S only.
  std::string raw = first.sign_raw(bytes);

  // S + L: the same scalar modulo the group order, but not canonical.
  static constexpr std::uint8_t ORDER[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  std::string malleated = raw;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Byte-wise addition from the low end: 0xF0 + 0xED is 0x1DD, so 0xDD is stored and 1 is
    // carried. The cast to an unsigned byte matters because a plain char may be signed, and 0xF0
    // would then be added as a negative number.
    const unsigned sum = static_cast<std::uint8_t>(malleated[32 + i]) + ORDER[i] + carry;
    malleated[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // S is below the group order, which is slightly above 2^252, so the sum still fits in 32 bytes.
  // A carry left here would mean that the bytes no longer encode S + L.
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(verify(bytes, test::base64(malleated)).error(), ManifestError(BadSignature{}));

  // The identity as key and as R with S = 0 "verifies" any message for a lax verifier.
  manifest::PublicKey identity{};
  // A point is stored as its y coordinate, and the identity has y = 1, hence a single 1 in the
  // lowest byte. With S = 0 both sides of the verification equation are the identity whatever the
  // message hashes to, so only an explicit refusal of such points stops it.
  identity[0] = 1;
  std::string trivial(64, '\0');
  trivial[0] = 1;
  const std::vector<manifest::PublicKey> weak{identity};
  EXPECT_EQ(manifest::verify_manifest(bytes, test::base64(trivial), weak).error(),
            ManifestError(BadSignature{}));
  // A key that is no curve point is skipped; the next one still counts.
  manifest::PublicKey not_a_point;
  not_a_point.fill(0xFF);
  // The unusable key stands first on purpose: a search that gave up on it would never reach the
  // key that really signed.
  const std::vector<manifest::PublicKey> with_bad_first{not_a_point, first.public_key};
  EXPECT_TRUE(manifest::verify_manifest(bytes, first.sign(bytes), with_bad_first).has_value());
}

// The rules run over the whole manifest one after the other: first the paths of both lists, then
// duplicates, then digests. Several cases break two rules at once and expect the error of the
// earlier rule, even where the other fault sits in an earlier entry.
TEST_F(VerifyTest, ContentChecksInOrder) {
  struct Case {
    const char* name;
    ManifestSpec spec;
    ManifestError expected;
  };
  // The length is right and every character is a hex digit, so only the letter case of the last
  // one can cause a refusal.
  const std::string upper = std::string(63, 'a') + "A";
  // Errors name the path exactly as listed. For Data/File.txt and data\file.TXT, which are equal
  // once separators and case are levelled, the second spelling is reported, since the clash only
  // shows when the later entry is reached. The Ä and Ω case needs case folding beyond ASCII.
  const std::vector<Case> cases = {
      {"bad path in remove", {.remove = {"ok.txt", "a/../b"}}, BadPath{"a/../b"}},
      {"bad path in files before the bad digest",
       {.files = {{"x.txt", "nothex"}, {"C:\\a", test::DIGEST_A}}},
       BadPath{"C:\\a"}},
      {"bad path in remove before a duplicate",
       {.files = {{"a", test::DIGEST_A}, {"A", test::DIGEST_A}}, .remove = {"con"}},
       BadPath{"con"}},
      {"duplicate across separators and case",
       {.files = {{"Data/File.txt", test::DIGEST_A}, {"data\\file.TXT", test::DIGEST_B}}},
       Duplicate{"data\\file.TXT"}},
      {"duplicate in full Unicode case",
       {.files = {{"ÄÖ/Ω.txt", test::DIGEST_A}, {"äö\\ω.txt", test::DIGEST_A}}},
       Duplicate{"äö\\ω.txt"}},
      {"duplicate before a bad digest of an earlier entry",
       {.files = {{"x.txt", upper}, {"y.txt", test::DIGEST_A}, {"Y.txt", test::DIGEST_A}}},
       Duplicate{"Y.txt"}},
      {"upper-case digest", {.files = {{"x.txt", test::DIGEST_A}, {"y.txt", upper}}}, BadHash{"y.txt"}},
      {"63 characters", {.files = {{"z.txt", std::string(63, 'a')}}}, BadHash{"z.txt"}},
      {"65 characters", {.files = {{"z.txt", std::string(65, 'a')}}}, BadHash{"z.txt"}},
  };
  for (const Case& c : cases) {
    const auto result = verify_content(c.spec);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << manifest::debug_string(result.error());
  }
  // The remove list may name a path twice.
  EXPECT_TRUE(verify_content({.remove = {"old.dll", "old.dll", "OLD.dll"}}).has_value());
}

TEST_F(VerifyTest, UnreadableJsonAfterAGoodSignature) {
  const std::string bytes = R"({"version":1,"created":"","min_launcher":"","files":[]})";
  const auto result = verify(bytes, first.sign(bytes));
  ASSERT_FALSE(result.has_value());
  // The pointer refers to the error inside result, so result must outlive every use of it.
  const auto* json = std::get_if<BadJson>(&result.error());
  ASSERT_NE(json, nullptr);
  // The prefix stops before the column number, which leaves the exact position reported for the
  // missing field open.
  EXPECT_TRUE(json->text.starts_with("missing field `remove` at line 1 column ")) << json->text;
}

TEST(SafeRelativePath, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> result;  // none: BadPath
  };
  // Accepted paths come back with backslashes as separators. Device names are matched per path
  // segment, without regard to case and up to the first dot, so PRN/x and aux.tar.gz are refused
  // while CONSOLE.txt, COM0 and COM10 pass. The entry with a NUL gives its length explicitly,
  // because the string would otherwise end at the NUL and become the acceptable path "a".
  const std::vector<Case> cases = {
      {"a/b\\c.txt", "a\\b\\c.txt"},
      {".hidden", ".hidden"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"LPT0.txt", "LPT0.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"한글/파일.dll", "한글\\파일.dll"},
      {"a..b", "a..b"},
      {"", std::nullopt},
      {"/a", std::nullopt},
      {"\\a", std::nullopt},
      {"a/", std::nullopt},
      {"a//b", std::nullopt},
      {"./a", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"C:\\a", std::nullopt},
      {"C:a", std::nullopt},
      {"a:b", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"a./b", std::nullopt},
      {"a/b.", std::nullopt},
      {"a /b", std::nullopt},
      {"a/b ", std::nullopt},
      {"con", std::nullopt},
      {"Con.txt", std::nullopt},
      {"aux.tar.gz", std::nullopt},
      {"dir/nul", std::nullopt},
      {"PRN/x", std::nullopt},
      {"LPT9", std::nullopt},
      {"COM1.dat", std::nullopt},
      {"a\tb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\u009fb", std::nullopt},
      {"a?b", std::nullopt},
      {"a*b", std::nullopt},
      {"a<b", std::nullopt},
      {"a>b", std::nullopt},
      {"a\"b", std::nullopt},
      {"a|b", std::nullopt},
      // The installer's own partial-file names, in any letter case, at any depth.
      {"data/x.dll.ruvo-part", std::nullopt},
      {"X.RUVO-PART", std::nullopt},
      {"a.Ruvo-Part/b.txt", std::nullopt},
      {"a.ruvo-part.txt", "a.ruvo-part.txt"},
      {"ruvo-part", "ruvo-part"},
      {"a.ruvo-par", "a.ruvo-par"},
  };
  for (const Case& c : cases) {
    const auto got = client::safe_relative_path(c.path);
    if (c.result) {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, *c.result) << c.path;
    } else {
      // The streamed text is evaluated only when the assertion fails, which is when got does hold
      // a value, so the dereference is valid there.
      ASSERT_FALSE(got.has_value()) << c.path << " -> " << *got;
      // The error carries the input unchanged, with its original separators.
      EXPECT_EQ(got.error().text, c.path);
    }
  }
  // U+00A0 and other non-control characters above U+009F stay allowed.
  EXPECT_TRUE(client::safe_relative_path("a\u00a0b").has_value());
}

TEST(ManifestDebugString, Forms) {
  EXPECT_EQ(manifest::debug_string(BadSignature{}), "BadSignature");
  EXPECT_EQ(manifest::debug_string(manifest::Rollback{7, 5}), "Rollback { have: 7, got: 5 }");
  EXPECT_EQ(manifest::debug_string(BadPath{"a\\\"b\"\t\n\x01\u0085."}),
            "BadPath(\"a\\\\\\\"b\\\"\\t\\n\\u{1}\\u{85}.\")");
  EXPECT_EQ(manifest::debug_string(Duplicate{"데이터/x"}), "Duplicate(\"데이터/x\")");
  EXPECT_EQ(manifest::debug_string(BadHash{"h"}), "BadHash(\"h\")");
  EXPECT_EQ(manifest::debug_string(BadJson{"x at line 1 column 2"}), "BadJson(\"x at line 1 column 2\")");
  EXPECT_EQ(commands::debug_string(commands::ManifestFetchError(commands::Rejected{"a\"b"})),
            "Rejected(\"a\\\"b\")");
  EXPECT_EQ(commands::debug_string(commands::ManifestFetchError(commands::Unreachable{"x"})),
            "Unreachable(\"x\")");
}

TEST(BuiltinKeys, DeployKeysDecode) {
  const auto texts = manifest::builtin_key_texts();
  for (const std::string_view text : texts) {
    // A 32-byte key encodes to 44 base64 characters, and the stored text keeps the newline after
    // them, which makes 45.
    EXPECT_EQ(text.size(), 45u);
    EXPECT_TRUE(text.ends_with('\n'));
    // Decoding only proves that there are 32 bytes. This call also checks that they form a
    // canonical point in the main subgroup and not one of small order.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(manifest::decode_builtin_key(text).data()), 1);
  }
  // The loop would pass with the same key stored twice, which would leave only one usable key.
  EXPECT_NE(manifest::decode_builtin_key(texts[0]), manifest::decode_builtin_key(texts[1]));
}

// Log lines go to the world's settings folder.
class KeyTableTest : public test::WorldTest {
 protected:
  // The path in log_text lies below this folder, so the two have to change together.
  void SetUp() override { world.set_env("APPDATA", R"(C:\Users\gamer\AppData\Roaming)"); }
  std::string log_text() const {
    return world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)");
  }
};
using KeyTableDeathTest = KeyTableTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the same
// fixture is used under a second name.
TEST_F(KeyTableDeathTest, BrokenStoredKeyStopsTheProgram) {
  EXPECT_DEATH(manifest::decode_builtin_key("not base64!\n"), "builtin key is base64");
  // 31 bytes encode to 44 characters, as many as a real key does, so this text passes as base64
  // and stops only at the check of the decoded length.
  EXPECT_DEATH(manifest::decode_builtin_key(test::base64(std::string(31, 'k')) + "\n"),
               "builtin key is 32 bytes");
}

TEST_F(KeyTableTest, TestBuildsTakeTheTableFromTheEnvironment) {
  const auto a = test::make_signing_key();
  const auto b = test::make_signing_key();
  // Keys are separated by commas, and the table keeps their order. The value is looked up on each
  // call, so a change takes effect within the same process.
  world.set_env("RUVO_TEST_MANIFEST_KEYS", a.public_base64() + "," + b.public_base64());
  EXPECT_EQ(manifest::builtin_keys(), (std::vector<manifest::PublicKey>{a.public_key, b.public_key}));
  // A broken value leaves the built-in table in force.
  world.set_env("RUVO_TEST_MANIFEST_KEYS", a.public_base64() + ",nonsense");
  const auto texts = manifest::builtin_key_texts();
  EXPECT_EQ(manifest::builtin_keys(),
            (std::vector<manifest::PublicKey>{manifest::decode_builtin_key(texts[0]),
                                              manifest::decode_builtin_key(texts[1])}));
  // Falling back is not silent: the log has to name the variable, or a mistyped key would look
  // like a failure of the signatures.
  EXPECT_NE(log_text().find("RUVO_TEST_MANIFEST_KEYS"), std::string::npos);
}

}  // namespace
}  // namespace ruvo

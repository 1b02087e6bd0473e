// Build-time tool: turns a page build folder into the C++ source of an asset table.
//   asset_pack <dist folder> <output .cpp> <accessor name>
// The accessor is "ruvo::assets::embedded" for the program's own page; any other
// unqualified name declares a function of that name (used for test tables).
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::string plain;
  std::string stored;
  std::vector<std::string> inline_hashes;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "'sha256-<base64>'" of the bytes, the form a CSP hash source takes.
std::string csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(encoded_len)) + "'";
}

bool compressible(std::string_view path) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})
    if (ends_with(path, ext)) return true;
  return false;
}

bool compress(std::string_view plain, bool best, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = 64;
  out.resize(size);
  int quality = best ? BROTLI_MAX_QUALITY : 5;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// Hashes of the inline scripts of an HTML document: every <script> element without a src
// attribute, its text taken exactly as written.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t after_name = pos + 7;
    if (after_name < low.size() && low[after_name] != '>' && low[after_name] != ' ' && low[after_name] != '\t' &&
        low[after_name] != '\n' && low[after_name] != '\r' && low[after_name] != '/') {
      pos = after_name;
      continue;
    }
    std::size_t tag_end = low.find('>', after_name);
    if (tag_end == std::string::npos) break;
    std::string_view attrs = std::string_view(low).substr(after_name, tag_end - after_name);
    bool has_src = false;
    for (std::size_t at = attrs.find("src"); at != std::string_view::npos; at = attrs.find("src", at + 1)) {
      bool starts = at == 0 || attrs[at - 1] == ' ' || attrs[at - 1] == '\t' || attrs[at - 1] == '\n';
      std::size_t k = at + 3;
      while (k < attrs.size() && attrs[k] == ' ') ++k;
      if (starts && (k == attrs.size() || attrs[k] == '=' || attrs[k] == ' ' || attrs[k] == '/')) has_src = true;
    }
    std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 8;
  }
  return out;
}

// A C++ string literal of the bytes: octal escapes are always three digits, so no
// following character can extend them.
void write_literal(std::ostream& out, std::string_view bytes) {
  std::size_t column = 0;
  out << '"';
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      ++column;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << '"';
}

std::string cpp_literal(std::string_view text) {
  std::ostringstream out;
  write_literal(out, text);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_pack <dist folder> <output .cpp> <accessor name>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  const std::string accessor = argv[3];

  std::vector<File> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec) {
    std::cerr << "asset_pack: cannot read " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    File file;
    file.path = "/" + fs::relative(it->path(), dist, ec).generic_string();
    if (ec || !read_file(it->path(), file.plain)) {
      std::cerr << "asset_pack: cannot read " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::cerr << "asset_pack: cannot walk " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (!std::any_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
    std::cerr << "asset_pack: " << dist << " has no index.html\n";
    return 1;
  }

  std::vector<std::string> script_hashes;
  for (File& file : files) {
    if (!compress(file.plain, compressible(file.path), file.stored)) {
      std::cerr << "asset_pack: cannot compress " << file.path << "\n";
      return 1;
    }
    if (ends_with(file.path, ".js") || ends_with(file.path, ".mjs")) script_hashes.push_back(csp_hash(file.plain));
    if (ends_with(file.path, ".html")) file.inline_hashes = inline_script_hashes(file.plain);
  }

  std::ostringstream out;
  out << "// Generated by asset_pack from the page build; do not edit.\n"
         "#include \"assets/assets.h\"\n\n";
  if (accessor.find("::") == std::string::npos)
    out << "const ruvo::assets::AssetTable& " << accessor << "();\n\n";
  out << "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].path << ": " << files[i].plain.size() << " bytes\n";
    out << "const char file_" << i << "[] =\n    ";
    write_literal(out, files[i].stored);
    out << ";\n\n";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ends_with(files[i].path, ".html")) continue;
    out << "constexpr std::string_view inline_" << i << "[] = {";
    for (const std::string& hash : files[i].inline_hashes) out << cpp_literal(hash) << ", ";
    out << "\"\"};\n";
  }
  out << "constexpr std::string_view script_hashes[] = {";
  for (const std::string& hash : script_hashes) out << cpp_literal(hash) << ", ";
  out << "\"\"};\n\n}  // namespace\n\n";

  out << "const ruvo::assets::AssetTable& " << accessor << "() {\n";
  out << "  static const ruvo::assets::Entry files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "      {" << cpp_literal(files[i].path) << ", {reinterpret_cast<const unsigned char*>(file_" << i << "), "
        << files[i].stored.size() << "}},\n";
  out << "  };\n";
  out << "  static const ruvo::assets::InlineHashes pages[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    if (ends_with(files[i].path, ".html"))
      out << "      {" << cpp_literal(files[i].path) << ", {inline_" << i << ", " << files[i].inline_hashes.size()
          << "}},\n";
  out << "  };\n";
  out << "  static const ruvo::assets::AssetTable table{files, {script_hashes, " << script_hashes.size()
      << "}, pages};\n";
  out << "  return table;\n}\n";

  // Unchanged output keeps its time stamp, so the large source is not compiled again.
  std::string text = out.str();
  std::string old;
  if (read_file(output, old) && old == text) return 0;
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::cerr << "asset_pack: cannot write " << temp << "\n";
      return 1;
    }
  }
  fs::rename(temp, output, ec);
  if (ec) {
    std::cerr << "asset_pack: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

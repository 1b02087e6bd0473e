// Command-line text by the Microsoft C run-time's rules: the same on both sides of the
// seam, since Windows programs split what the launcher joins.
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"

namespace ruvo::os::process {

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string join_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string out = "\"" + std::string(program) + "\"";
  for (const auto& a : arguments) {
    out.push_back(' ');
    out += quote_argument(a);
  }
  return out;
}

std::vector<std::string> split_command_line(std::string_view cl) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = cl.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program name: up to the closing quote when quoted, else up to a blank; no
  // backslash rules apply to it.
  {
    std::string prog;
    bool quoted = false;
    while (i < n) {
      char c = cl[i];
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      prog.push_back(c);
      ++i;
    }
    args.push_back(std::move(prog));
  }
  while (true) {
    while (i < n && blank(cl[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = cl[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < n && cl[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && cl[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && cl[i + 1] == '"') {
          arg.push_back('"');  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace ruvo::os::process

/*
 * Splits strings at delimiter characters and quotes names so that a shell would read them as one
 * word; ShellEscape() adds quotes only where MustBeQuoted() asks for them.
 */
#include "peltofst/csrc/text-utils.h"

#include <cstring>

namespace peltofst {

void SplitStringToVector(const std::string &full, const char *delimiters,
                         bool omit_empty, std::vector<std::string> *out) {
  out->clear();
  const std::string delims = delimiters ? delimiters : "";
  size_t start = 0;
  while (true) {
    size_t end = delims.empty() ? std::string::npos : full.find_first_of(delims, start);
    if (end == std::string::npos) end = full.size();
    if (!omit_empty || end > start) out->emplace_back(full, start, end - start);
    // Tested after the piece is stored, so a trailing delimiter still yields its empty piece: for
    // "a," the second round starts at 2, the full size, and adds "" before leaving.
    if (end == full.size()) break;
    start = end + 1;
  }
}

bool MustBeQuoted(const std::string &text) {
  if (text.empty()) return true;
  static const char kOk[] = "[]~#^_-+=:.,/";
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9');
    // strchr() also matches the terminating zero of kOk, so a zero byte needs its own test to
    // count as unlisted.
    if (!alnum && (c == '\0' || std::strchr(kOk, c) == nullptr)) return true;
  }
  return false;
}

std::string QuoteAndEscape(const std::string &text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_special = text.find_first_of("\"`$\\") != std::string::npos;
  std::string out;
  if (has_single && !has_special) {
    out.reserve(text.size() + 2);
    out.push_back('"');
    out += text;
    out.push_back('"');
    return out;
  }
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string ShellEscape(const std::string &text) {
  return MustBeQuoted(text) ? QuoteAndEscape(text) : text;
}

}  // namespace peltofst

/*
 * Decodes, repairs, splits and cleans UTF-8 text and parses delimited numbers, in free functions
 * that keep no state between calls. The conversions and repairs walk the text with DecodeUtf8At;
 * where it returns 0 they step over one byte and either drop it or put U+FFFD in its place. Rules
 * about neighbouring characters work on the result of Utf8ToUtf32 and encode it again with
 * Utf32ToUtf8. SplitUtf8 cuts text into characters and leaves the grouping to
 * MergeCharactersIntoWords. Number lists are cut by SplitStringToVector, and one bad field fails
 * the whole list.
 */
#include "csrc/text-utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "csrc/macros.h"

namespace tovana {

bool IsCSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

namespace {

// Byte classes of the "C" locale, spelled out so that a host program's
// setlocale() cannot change how text is split or cleaned.
bool IsCAlpha(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

bool IsCPunct(unsigned char b) {
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
         (b >= 0x7B && b <= 0x7E);
}

char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char32_t kReplacementChar = 0xFFFD;

// Length of the well-formed UTF-8 sequence that starts at text[pos] and lies
// wholly inside the text, or 0 when none starts there. On success *cp is its
// code point.
size_t DecodeUtf8At(const std::string &text, size_t pos, char32_t *cp) {
  // Callers keep pos below text.size(), so this is at least 1 and byte(0) exists.
  const size_t avail = text.size() - pos;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len = 0;
  // Allowed range of the second byte; the rest are always 80..BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // 80..BF are continuation bytes, C0 and C1 could only lead overlong forms, and F5..FF would
    // lead beyond U+10FFFF.
    return 0;
  }
  // Must precede byte(1): a sequence cut off by the end of the text counts as malformed.
  if (avail < len) return 0;
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return 0;
  // Each continuation byte adds six bits. For E2 96 81 the value goes from 0x02 to 0x96 here and
  // to 0x2581 in the loop.
  value = (value << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < len; ++k) {
    const unsigned char b = byte(k);
    if (b < 0x80 || b > 0xBF) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return len;
}

void AppendUtf8(char32_t cp, std::string *out) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the output
  // well-formed for whatever code points come in.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, gives E2 (top four bits), 82 (middle six) and AC (low six).
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Broad ranges rather than ideographs alone: Hangul, kana and the CJK punctuation at
// U+3000..U+303F count too, while full-width ASCII forms such as U+FF01 do not.
bool IsCjk(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xA840 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF65 && cp <= 0xFFDC) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

// True when only white space is left in `is` (the stream may already be at
// its end, in which case std::ws must not be applied: its sentry would fail).
bool OnlySpaceLeft(std::istream &is) {
  if (is.eof()) return true;
  is >> std::ws;
  // std::ws stops at the first byte that is not white space, so the end is reached only when
  // nothing else was left.
  return is.eof();
}

// Copies the bit pattern, which keeps the sign of a NaN and avoids reading an integer through a
// float pointer.
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

// ---- UTF-8 and code points ------------------------------------------------

std::u32string Utf8ToUtf32(const std::string &text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t len = DecodeUtf8At(text, pos, &cp);
    if (len == 0) {
      // Each undecodable byte gives its own U+FFFD: E2 96 followed by "A" becomes two replacements
      // and then "A", because decoding resumes at the very next byte.
      out.push_back(kReplacementChar);
      ++pos;
    } else {
      out.push_back(cp);
      pos += len;
    }
  }
  return out;
}

std::string Utf32ToUtf8(const std::u32string &text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(cp, &out);
  return out;
}

std::u16string Utf8ToWideString(const std::string &text) {
  std::u32string cps = Utf8ToUtf32(text);
  std::u16string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    if (cp > 0xFFFF) {
      // Surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D. The low
      // half can mask cp directly, since 0x10000 has no bits in the lower ten; here 0x200 gives
      // DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Never a lone surrogate, as Utf8ToUtf32 does not produce code points in D800..DFFF.
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string RemoveInvalidUtf8Sequences(const std::string &text, bool show_debug_info) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t len = DecodeUtf8At(text, pos, &cp);
    if (len == 0) {
      if (show_debug_info) {
        TOVANA_LOGE("Ignore invalid utf8 sequence at pos: %d, value: %02x", static_cast<int>(pos),
                    static_cast<unsigned>(static_cast<unsigned char>(text[pos])));
      }
      ++pos;
    } else {
      // Only whole well-formed sequences are copied, so the bytes left after a removal cannot join
      // into a new malformed one.
      out.append(text, pos, len);
      pos += len;
    }
  }
  return out;
}

std::string ReplaceInvalidUtf8Sequences(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8At(text, pos, &cp);
    if (len == 0) {
      // U+FFFD in UTF-8. The result equals a round trip through UTF-32, but good sequences are
      // copied without being encoded again.
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, len);
      pos += len;
    }
  }
  return out;
}

std::vector<std::string> SplitUtf8(const std::string &text) {
  std::vector<std::string> chars;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    // The number of leading one bits gives the length: none means ASCII, two to four mean that
    // many bytes. A single one (a continuation byte) or five and more leave len at 0, and the byte
    // is logged and skipped.
    size_t ones = 0;
    while (ones < 8 && (lead & (0x80u >> ones))) ++ones;
    size_t len = 0;
    if (ones == 0) {
      len = 1;
    } else if (ones >= 2 && ones <= 4) {
      len = ones;
    }
    if (len == 0 || n - pos < len) {
      TOVANA_LOGE("Invalid byte at position: %d", static_cast<int>(pos));
      ++pos;
      continue;
    }
    chars.emplace_back(text, pos, len);
    pos += len;
  }
  return MergeCharactersIntoWords(chars);
}

// Groups characters into words without copying until a word ends; only its start index is kept.
// "don't go!" gives "don't", "go" and "!": the space closes the first word and vanishes, while the
// "!" closes the second and is kept as an entry.
std::vector<std::string> MergeCharactersIntoWords(const std::vector<std::string> &chars) {
  std::vector<std::string> words;
  const size_t none = static_cast<size_t>(-1);
  size_t start = none;  // first character of the word being built
  auto emit_open_word = [&](size_t end) {
    std::string word;
    for (size_t k = start; k < end; ++k) word += chars[k];
    words.push_back(std::move(word));
    start = none;
  };

  for (size_t i = 0; i != chars.size(); ++i) {
    const std::string &c = chars[i];
    // Tested before c[0] is read. An empty entry does not end the word around it.
    if (c.empty()) {
      TOVANA_LOGE("Ignore %s", c.c_str());
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(c[0]);
    const bool is_space = c.size() == 1 && IsCSpace(b);
    // Characters of three or four bytes stand alone, as does a two-byte one that is not a listed
    // accented letter. The ASCII apostrophe is exempt so that contractions stay whole; digits join
    // words as letters do.
    const bool breaks = c.size() >= 3 || (c.size() == 2 && !IsLatinWordChar(c)) || is_space ||
                        (c.size() == 1 && IsCPunct(b) && b != '\'');
    if (breaks) {
      // The open word goes out first, or it would land behind the character that ended it.
      if (start != none) emit_open_word(i);
      if (!is_space) words.push_back(c);
    } else if (start == none) {
      start = i;
    }
  }
  // No breaking character follows the last word, so it is closed here.
  if (start != none) emit_open_word(chars.size());
  return words;
}

// ASCII punctuation, the block U+3000..U+303F including the ideographic space, and the full-width
// forms without their digits and letters.
bool IsPunct(char32_t cp) {
  return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) ||
         (cp >= 0x5B && cp <= 0x60) || (cp >= 0x7B && cp <= 0x7E) ||
         (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
         (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
         (cp >= 0xFF5B && cp <= 0xFF65);
}

bool IsLatinWordChar(const std::string &ch) {
  // The accented letters of German, Spanish and French; all lie in U+00C0..U+00FF.
  static constexpr char32_t kLetters[] = {
      0xC0, 0xC1, 0xC2, 0xC4, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE,  // À Á Â Ä Ç È É Ê Ë Í Î
      0xCF, 0xD1, 0xD3, 0xD4, 0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xDF,        // Ï Ñ Ó Ô Ö Ù Ú Û Ü ß
      0xE0, 0xE1, 0xE2, 0xE4, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xED,        // à á â ä ç è é ê ë í
      0xEE, 0xEF, 0xF1, 0xF3, 0xF4, 0xF6, 0xF9, 0xFA, 0xFB, 0xFC,        // î ï ñ ó ô ö ù ú û ü
  };
  if (ch == "\xE2\x80\x99") return true;  // U+2019, the typographic apostrophe
  if (ch.size() != 2) return false;
  char32_t cp = 0;
  // Two bytes that do not form one character are rejected; C3 A9 decodes to U+00E9 and is found in
  // the table.
  if (DecodeUtf8At(ch, 0, &cp) != 2) return false;
  for (char32_t letter : kLetters) {
    if (cp == letter) return true;
  }
  return false;
}

bool IsAlphaOrPunct(int ch) {
  // Only the low byte counts, so a negative value from a signed char maps to 80..FF, which is
  // neither letter nor punctuation here.
  const unsigned char b = static_cast<unsigned char>(ch);
  return IsCAlpha(b) || IsCPunct(b);
}

// ---- Clean-ups ---------------------------------------------------------------

std::string RemoveLeadingSpaces(const std::string &text) {
  size_t pos = text.find_first_not_of(' ');
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

// Drops at most one code point: "!!a" becomes "!a". Text without leading punctuation comes back
// byte for byte, whereas the other path turns malformed bytes into U+FFFD.
std::string RemoveLeadingPunct(const std::string &text) {
  std::u32string cps = Utf8ToUtf32(text);
  if (cps.empty() || !IsPunct(cps[0])) return text;
  return Utf32ToUtf8(cps.substr(1));
}

std::string RemoveSpacesBetweenCjkChars(const std::string &text) {
  std::u32string in = Utf8ToUtf32(text);
  if (in.size() < 2) return text;
  std::u32string out;
  out.reserve(in.size());
  out.push_back(in[0]);
  for (size_t i = 1; i < in.size(); ++i) {
    const char32_t c = in[i];
    // Neighbours are taken from the input, not from what was kept. A space goes when it stands
    // alone between two CJK characters or right before punctuation ("hi !" becomes "hi!"); of two
    // spaces between CJK characters both stay. The first and last characters are always kept.
    if (c == U' ' && i + 1 < in.size() &&
        ((IsCjk(in[i - 1]) && IsCjk(in[i + 1])) || IsPunct(in[i + 1]))) {
      continue;
    }
    out.push_back(c);
  }
  return Utf32ToUtf8(out);
}

std::string EscapeJsonString(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the b < 0x20 test below.
    const unsigned char b = static_cast<unsigned char>(c);
    switch (b) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string ToLowerCase(const std::string &text) {
  std::string out = text;
  ToLowerCaseInPlace(out);
  return out;
}

void ToLowerCaseInPlace(std::string &text) {
  // Bytes of multi-byte characters lie outside A..Z, so accented letters keep their case and the
  // length never changes.
  for (char &c : text) c = ToLowerAscii(c);
}

std::string Trim(const std::string &text) {
  static const char kSpaces[] = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpaces);
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(kSpaces);
  return text.substr(begin, end - begin + 1);
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a longer suffix. An
  // empty suffix matches any text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Both ends are inclusive: 1 and 2 on {"a", "b", "c"} give "bc". Indices outside the list or in
// reverse order give an empty string.
std::string ConcatenateRange(const std::vector<std::string> &words, int32_t i, int32_t j) {
  const int64_t n = static_cast<int64_t>(words.size());
  if (i < 0 || j < 0 || i >= n || j >= n || j < i) return std::string();
  std::string out;
  for (int32_t k = i; k <= j; ++k) out += words[k];
  return out;
}

// ---- Fields and numbers ----------------------------------------------------

void SplitStringToVector(const std::string &full, const char *delimiters, bool omit_empty,
                         std::vector<std::string> *out) {
  // `full` must not be an element of *out, since this would destroy it before it is read.
  out->clear();
  const std::string delims = delimiters ? delimiters : "";
  size_t start = 0;
  while (true) {
    size_t end = delims.empty() ? std::string::npos : full.find_first_of(delims, start);
    if (end == std::string::npos) end = full.size();
    // Every delimiter character cuts by itself. "a,,b" gives "a", "", "b", or just "a", "b" with
    // omit_empty; likewise empty input gives one empty field or none.
    if (!omit_empty || end > start) out->emplace_back(full, start, end - start);
    if (end == full.size()) break;
    start = end + 1;
  }
}

bool SplitStringToIntegers(const std::string &full, const char *delimiters, bool omit_empty,
                           std::vector<int32_t> *out) {
  out->clear();
  if (full.empty()) return true;
  std::vector<std::string> pieces;
  SplitStringToVector(full, delimiters, omit_empty, &pieces);
  out->reserve(pieces.size());
  for (const std::string &piece : pieces) {
    const char *begin = piece.c_str();
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);  // NOLINT(runtime/int)
    // The whole piece must be consumed, so "3x" and an empty field fail; strtol itself skips
    // leading white space. ERANGE catches overflow where long has 32 bits, the comparisons where
    // it has 64.
    if (end == begin || end != begin + piece.size() || errno == ERANGE ||
        value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<int32_t>(value));
  }
  return true;
}

bool SplitStringToFloats(const std::string &full, const char *delimiters, bool omit_empty,
                         std::vector<float> *out) {
  if (full.empty()) {
    out->clear();
    return true;
  }
  std::vector<std::string> pieces;
  SplitStringToVector(full, delimiters, omit_empty, &pieces);
  out->resize(pieces.size());
  for (size_t i = 0; i != pieces.size(); ++i) {
    std::istringstream is(pieces[i]);
    // Fixes "." as the decimal point whatever global locale the host has set.
    is.imbue(std::locale::classic());
    float value = 0;
    is >> value;
    // A leftover matters as much as a failed read: "1.#INF" first reads as 1 and only the
    // remaining text sends it to ReadSpecialFloat. On failure *out is not cleared, unlike in
    // SplitStringToIntegers.
    if (is.fail() || !OnlySpaceLeft(is)) {
      if (!ReadSpecialFloat(is, &value)) {
        (*out)[i] = 0;
        return false;
      }
    }
    (*out)[i] = value;
  }
  return true;
}

bool ReadSpecialFloat(std::istream &is, float *value) {
  // Spellings of infinities and NaNs written by the common C run-times.
  static const std::pair<const char *, uint32_t> kWords[] = {
      {"INF", 0x7F800000u},       {"+INF", 0x7F800000u},     {"INFINITY", 0x7F800000u},
      {"+INFINITY", 0x7F800000u}, {"1.#INF", 0x7F800000u},   {"-INF", 0xFF800000u},
      {"-INFINITY", 0xFF800000u}, {"-1.#INF", 0xFF800000u},  {"NAN", 0x7FC00000u},
      {"+NAN", 0x7FC00000u},      {"1.#QNAN", 0x7FC00000u},  {"-NAN", 0xFFC00000u},
      {"-1.#QNAN", 0xFFC00000u},
  };
  // Reads again from the very start, so the stream must hold this one number only. The state is
  // cleared first because seekg does nothing on a failed stream.
  is.clear();
  is.seekg(0, std::ios_base::beg);
  std::string word;
  if ((is >> word) && OnlySpaceLeft(is)) {
    for (char &c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const auto &entry : kWords) {
      if (word == entry.first) {
        *value = FloatFromBits(entry.second);
        return true;
      }
    }
  }
  // Leaves the stream failed, as an ordinary extraction would, with *value untouched.
  is.setstate(std::ios_base::failbit);
  return false;
}

int32_t ParseIntOrDefault(const std::string &text, int32_t default_value) {
  if (text.empty()) return default_value;
  size_t begin = 0;
  size_t end = text.size();
  // One enclosing pair of quotes is removed, so "12" with its quotes parses as 12; a lone quote
  // fails the digit test below.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
    ++begin;
    --end;
  }
  bool negative = false;
  if (begin < end && text[begin] == '-') {
    negative = true;
    ++begin;
  }
  // Covers a bare "-" and an empty pair of quotes.
  if (begin == end) return default_value;
  // 2^31 is allowed while reading so that -2147483648 parses.
  const int64_t limit = int64_t{1} << 31;
  int64_t value = 0;
  for (size_t k = begin; k < end; ++k) {
    const char c = text[k];
    if (c < '0' || c > '9') return default_value;
    value = value * 10 + (c - '0');
    // Checking after every digit keeps value at or below 2^31 before the next multiplication, so
    // int64_t cannot overflow however long the text is.
    if (value > limit) return default_value;
  }
  if (negative) value = -value;
  // Turns away 2147483648, which the limit let through, while its negative fits.
  if (value > std::numeric_limits<int32_t>::max()) return default_value;
  return static_cast<int32_t>(value);
}

}  // namespace tovana

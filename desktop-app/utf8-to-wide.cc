/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Both decoding entry points share one
 * loop and differ only in what a failed decode does: throw, or write a replacement and go on. A
 * failure moves the position by one byte, so the loop makes progress on any input and picks up
 * again at the next intact sequence.
 */
#include "desktop-app/utf8-to-wide.h"

#include <cstdint>
#include <stdexcept>

namespace tovana {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(uint32_t cp, std::u16string *out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point starting at text[*pos]; advances *pos past it.
// Returns false (with *pos moved past the first byte) when it is not valid.
bool DecodeOne(const std::string &text, size_t *pos, uint32_t *cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(*pos);
  size_t extra;
  if (lead < 0x80) {
    *cp = lead;
    ++*pos;
    return true;
  } else if (lead < 0xC0) {
    ++*pos;  // a continuation byte without a lead byte
    return false;
  } else if (lead < 0xE0) {
    extra = 1;
    *cp = lead & 0x1F;
  } else if (lead < 0xF0) {
    extra = 2;
    *cp = lead & 0x0F;
  } else if (lead < 0xF8) {
    extra = 3;
    *cp = lead & 0x07;
  } else {
    ++*pos;
    return false;
  }
  for (size_t k = 1; k <= extra; ++k) {
    // The bounds test comes first, so a sequence cut off by the end of the text fails without a
    // read past it.
    if (*pos + k >= text.size() || (byte(*pos + k) & 0xC0) != 0x80) {
      ++*pos;
      return false;
    }
    *cp = (*cp << 6) | (byte(*pos + k) & 0x3F);
  }
  if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) {
    ++*pos;
    return false;
  }
  *pos += extra + 1;
  return true;
}

std::u16string Convert(const std::string &text, bool replace) {
  std::u16string out;
  // Enough for the whole result: a sequence of one to three bytes gives one unit, four bytes give
  // two, and a bad byte gives at most one.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = 0;
    if (DecodeOne(text, &pos, &cp)) {
      AppendUtf16(cp, &out);
    } else if (replace) {
      out.push_back(kReplacement);
    } else {
      throw std::range_error("not a UTF-8 string");
    }
  }
  return out;
}

}  // namespace

std::u16string Utf8ToWide(const std::string &text) { return Convert(text, false); }

std::u16string Utf8ToWideOrReplace(const std::string &text) { return Convert(text, true); }

std::string WideToUtf8(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600; the extra increment skips
      // the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Goes through the three-byte branch below and comes out as EF BF BD.
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace tovana

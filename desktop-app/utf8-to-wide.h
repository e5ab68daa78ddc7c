// UTF-8 <-> UTF-16 conversions for the texts shown in the window.
#ifndef TOVANA_DESKTOP_APP_UTF8_TO_WIDE_H_
#define TOVANA_DESKTOP_APP_UTF8_TO_WIDE_H_

#include <string>

namespace tovana {

// Decodes UTF-8 and encodes UTF-16 (surrogate pairs above U+FFFF). Overlong
// forms are accepted. Throws std::range_error("not a UTF-8 string") for a stray
// or missing continuation byte, a lead byte above 0xF7, a surrogate code point
// or one above U+10FFFF.
std::u16string Utf8ToWide(const std::string &text);

// Like Utf8ToWide, but every byte that cannot be decoded becomes U+FFFD; never
// throws a conversion error. Used where a text must be shown whatever it holds.
std::u16string Utf8ToWideOrReplace(const std::string &text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::u16string &text);

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_UTF8_TO_WIDE_H_

// UTF-8 helpers, text clean-ups and parsing of delimited fields.
//
// Text inside the library is UTF-8 held in std::string; these functions are
// the only places where it is decoded to code points. Byte classifications
// follow the "C" locale whatever locale the host program has set.
#ifndef TOVANA_CSRC_TEXT_UTILS_H_
#define TOVANA_CSRC_TEXT_UTILS_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tovana {

// ---- UTF-8 and code points ------------------------------------------------

// Code points of the well-formed UTF-8 sequences of `text`. Every byte that
// does not begin a well-formed sequence yields one U+FFFD and decoding resumes
// at the next byte.
std::u32string Utf8ToUtf32(const std::string &text);

// Standard UTF-8. Surrogates (U+D800..U+DFFF) and values above U+10FFFF are
// written as U+FFFD.
std::string Utf32ToUtf8(const std::u32string &text);

// UTF-16 form of `text` (decoded as by Utf8ToUtf32); code points above U+FFFF
// become surrogate pairs.
std::u16string Utf8ToWideString(const std::string &text);

// Copy of `text` keeping only well-formed UTF-8 sequences; each byte that does
// not begin one is dropped (and logged when `show_debug_info` is set).
std::string RemoveInvalidUtf8Sequences(const std::string &text,
                                       bool show_debug_info = false);

// Copy of `text` with each byte that does not begin a well-formed UTF-8
// sequence replaced by U+FFFD: what goes into JSON is always valid UTF-8.
std::string ReplaceInvalidUtf8Sequences(const std::string &text);

// White space of the "C" locale (blank, \t \n \v \f \r), whatever the host
// program's locale: what SplitUtf8 drops between words.
bool IsCSpace(unsigned char b);

// Cuts `text` into characters by the lead bytes (continuation bytes are not
// checked; bad lead bytes are logged and skipped), then merges them with
// MergeCharactersIntoWords.
std::vector<std::string> SplitUtf8(const std::string &text);

// Joins runs of ASCII letters, digits, apostrophes and Latin word letters into
// words. Every other character is a word of its own, except white space,
// which only separates words.
std::vector<std::string> MergeCharactersIntoWords(
    const std::vector<std::string> &chars);

// ASCII punctuation, CJK symbols and punctuation (U+3000..U+303F) and the
// full-width punctuation ranges.
bool IsPunct(char32_t cp);

// One UTF-8 character: the accented letters of German, Spanish and French
// (À Á Â Ä Ç È É Ê Ë Í Î Ï Ñ Ó Ô Ö Ù Ú Û Ü ß and their lower-case forms) and
// U+2019.
bool IsLatinWordChar(const std::string &ch);

// Alphabetic or punctuation byte in the "C" classification; `ch` is taken as
// a byte value, so a negative char is fine.
bool IsAlphaOrPunct(int ch);

// ---- Clean-ups ---------------------------------------------------------------

// `text` without its leading 0x20 spaces (tabs stay).
std::string RemoveLeadingSpaces(const std::string &text);

// Drops the first code point when it IsPunct (the rest is re-encoded);
// otherwise returns `text` unchanged.
std::string RemoveLeadingPunct(const std::string &text);

// Drops a space between two CJK characters and a space before punctuation.
// The text is re-encoded, so ill-formed bytes come out as U+FFFD.
std::string RemoveSpacesBetweenCjkChars(const std::string &text);

// `text` as a quoted JSON string literal. Bytes 0x20 and above (UTF-8
// included) are copied unchanged.
std::string EscapeJsonString(const std::string &text);

// Maps A..Z to a..z; all other bytes stay.
std::string ToLowerCase(const std::string &text);
void ToLowerCaseInPlace(std::string &text);

// Without leading and trailing " \t\n\v\f\r".
std::string Trim(const std::string &text);

bool EndsWith(const std::string &text, const std::string &suffix);

// words[i] .. words[j] joined without separator; "" when i or j is outside
// `words` or j < i.
std::string ConcatenateRange(const std::vector<std::string> &words, int32_t i,
                             int32_t j);

// ---- Fields and numbers ----------------------------------------------------

// Splits `full` at any of the characters of `delimiters`. Without
// `omit_empty`, "" gives one empty piece and "a," gives "a" and "".
void SplitStringToVector(const std::string &full, const char *delimiters,
                         bool omit_empty, std::vector<std::string> *out);

// Each piece is a base-10 int32 (leading white space and a sign allowed,
// nothing after the digits). On failure `out` is cleared and false returned.
// An empty `full` gives true and an empty `out`.
bool SplitStringToIntegers(const std::string &full, const char *delimiters,
                           bool omit_empty, std::vector<int32_t> *out);

// Each piece is a float (classic "C" locale) or one of the special words of
// ReadSpecialFloat. `out` is resized to the number of pieces; at the first
// bad piece (whose entry becomes 0) false is returned and later entries keep
// their old values. An empty `full` gives true and an empty `out`.
bool SplitStringToFloats(const std::string &full, const char *delimiters,
                         bool omit_empty, std::vector<float> *out);

// Rewinds `is` to its start and reads one white-space-delimited word, which
// must be the only word, among INF, +INF, INFINITY, +INFINITY, 1.#INF, -INF,
// -INFINITY, -1.#INF, NAN, +NAN, 1.#QNAN, -NAN, -1.#QNAN (any case). On
// failure the stream's fail state is set, `value` is untouched and false is
// returned.
bool ReadSpecialFloat(std::istream &is, float *value);

// Decimal int32 with an optional '-' and nothing else, optionally within one
// pair of double quotes; anything else (including "+5" or " 5") or a value
// outside int32 gives `default_value`.
int32_t ParseIntOrDefault(const std::string &text, int32_t default_value);

}  // namespace tovana

#endif  // TOVANA_CSRC_TEXT_UTILS_H_

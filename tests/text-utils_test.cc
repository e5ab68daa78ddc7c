#include "csrc/text-utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace tovana {
namespace {

using Strings = std::vector<std::string>;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

// ---- UTF-8 decoding and repair ---------------------------------------------

TEST(TextUtilsTest, DecodesWellFormedAndReplacesEachIllFormedByte) {
  const char32_t R = 0xFFFD;
  struct Case {
    std::string in;
    std::u32string code_points;
    std::string cleaned;  // RemoveInvalidUtf8Sequences
  } cases[] = {
      {"", U"", ""},
      {"A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"A\u00E9\u4E2D\U0001F600",
       "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xE0\x80\x41", {R, R, 0x41}, "A"},                  // overlong three-byte lead
      {"\xC0\xAF", {R, R}, ""},                             // overlong two-byte form
      {"\xC2\x80\xDF\xBF", U"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
      {"\xED\xA0\x80", {R, R, R}, ""},                      // encoded surrogate
      {"\xED\x9F\xBF", U"\uD7FF", "\xED\x9F\xBF"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"\xF4\x90\x80\x80", {R, R, R, R}, ""},               // above U+10FFFF
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}, ""},               // overlong four-byte form
      {"a\xE4\xB8", {0x61, R, R}, "a"},                     // cut off at the end
      {"\x80x\xF5\xFF", {R, 0x78, R, R}, "x"},              // stray and never-valid bytes
      {"\xE4\x41\xB8\xAD", {R, 0x41, R, R}, "A"},           // continuation missing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Utf8ToUtf32(c.in), c.code_points);
    EXPECT_EQ(RemoveInvalidUtf8Sequences(c.in), c.cleaned);
  }
}

TEST(TextUtilsTest, EncodesCodePointsAtEveryLengthBoundary) {
  struct Case {
    char32_t cp;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates are not characters
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(Utf32ToUtf8(std::u32string(1, c.cp)), c.utf8);
  }
}

TEST(TextUtilsTest, WideStringUsesSurrogatePairsAboveBmp) {
  EXPECT_EQ(Utf8ToWideString("a\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::u16string{0x61, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8ToWideString("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF}));
  EXPECT_EQ(Utf8ToWideString("\xFF"), std::u16string(1, 0xFFFD));
}

TEST(TextUtilsTest, InvalidUtf8IsLoggedOnlyWhenAsked) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(RemoveInvalidUtf8Sequences("\xE0\x80\x41", false), "A");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(RemoveInvalidUtf8Sequences("\xE0\x80\x41", true), "A");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" Ignore invalid utf8 sequence at pos: 0, value: e0\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(" Ignore invalid utf8 sequence at pos: 1, value: 80\n"), std::string::npos)
      << err;
}

// ---- Splitting into characters and words -----------------------------------

TEST(TextUtilsTest, SplitUtf8MergesWordCharacters) {
  struct Case {
    std::string in;
    Strings words;
  } cases[] = {
      {"Don't stop, Jürgen!", {"Don't", "stop", ",", "Jürgen", "!"}},
      {"a b", {"a", "b"}},
      {"  a\t\nb  ", {"a", "b"}},
      {"中文abc", {"中", "文", "abc"}},
      {"x-y_z", {"x", "-", "y", "_", "z"}},
      {"I'm 42", {"I'm", "42"}},
      {"I’m", {"I", "’", "m"}},       // three-byte characters always stand alone
      {"Mañana être", {"Mañana", "être"}},
      {"søn", {"s", "ø", "n"}},       // ø is not one of the Latin word letters
      {"Ãb", {"Ã", "b"}},
      {"a\xE3\x80\x80" "b", {"a", "\xE3\x80\x80", "b"}},  // ideographic space is a word
      {"\xE4\x41\x42" "c", {"\xE4\x41\x42", "c"}},        // continuations are not checked
      {"", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SplitUtf8(c.in), c.words);
  }
}

TEST(TextUtilsTest, SplitUtf8SkipsBadLeadBytesWithALogLine) {
  struct Case {
    std::string in;
    Strings words;
    std::vector<int> bad_positions;
  } cases[] = {
      {"a\x80" "b", {"ab"}, {1}},              // a lone continuation byte
      {"a\xF8\x80\x80\x80\x80", {"a"}, {1, 2, 3, 4, 5}},  // five leading ones
      {"a\xE4\xB8", {"a"}, {1, 2}},            // too few bytes left
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    testing::internal::CaptureStderr();
    EXPECT_EQ(SplitUtf8(c.in), c.words);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    for (int pos : c.bad_positions) {
      EXPECT_NE(err.find(" Invalid byte at position: " + std::to_string(pos) + "\n"),
                std::string::npos)
          << err;
    }
  }
}

TEST(TextUtilsTest, MergeIgnoresEmptyCharactersAndKeepsTheWordOpen) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MergeCharactersIntoWords({"a", "", "b", ",", "c"}), (Strings{"ab", ",", "c"}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" Ignore \n"), std::string::npos) << err;
}

// ---- Character classes -----------------------------------------------------

TEST(TextUtilsTest, PunctuationRangeBoundaries) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {0x20, false},   {0x21, true},    {0x27, true},    {0x2F, true},    {0x30, false},
      {0x39, false},   {0x3A, true},    {0x40, true},    {0x41, false},   {0x5B, true},
      {0x60, true},    {0x61, false},   {0x7B, true},    {0x7E, true},    {0x7F, false},
      {0x2FFF, false}, {0x3000, true},  {0x303F, true},  {0x3040, false}, {0xFF00, false},
      {0xFF01, true},  {0xFF0F, true},  {0xFF10, false}, {0xFF1A, true},  {0xFF20, true},
      {0xFF21, false}, {0xFF3B, true},  {0xFF40, true},  {0xFF41, false}, {0xFF5B, true},
      {0xFF65, true},  {0xFF66, false}, {0x4E2D, false},
  };
  for (const auto &[cp, expected] : cases) {
    EXPECT_EQ(IsPunct(cp), expected) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(TextUtilsTest, LatinWordCharsAreExactlyTheListedLetters) {
  const std::string listed = "ÀÁÂÄÇÈÉÊËÍÎÏÑÓÔÖÙÚÛÜßàáâäçèéêëíîïñóôöùúûü";
  int count = 0;
  for (char32_t cp = 0x80; cp < 0x800; ++cp) {
    std::string ch = Utf32ToUtf8(std::u32string(1, cp));
    if (IsLatinWordChar(ch)) {
      ++count;
      EXPECT_NE(listed.find(ch), std::string::npos) << ch;
    }
  }
  EXPECT_EQ(count, 41);
  EXPECT_TRUE(IsLatinWordChar("\xE2\x80\x99"));   // U+2019
  EXPECT_FALSE(IsLatinWordChar("\xE2\x80\x98"));  // U+2018
  EXPECT_FALSE(IsLatinWordChar("e"));
  EXPECT_FALSE(IsLatinWordChar("\xC3"));
  EXPECT_FALSE(IsLatinWordChar("éé"));
}

TEST(TextUtilsTest, AlphaOrPunctUsesTheCClassificationForAnyByte) {
  EXPECT_TRUE(IsAlphaOrPunct('a'));
  EXPECT_TRUE(IsAlphaOrPunct('Z'));
  EXPECT_TRUE(IsAlphaOrPunct('!'));
  EXPECT_TRUE(IsAlphaOrPunct('~'));
  EXPECT_FALSE(IsAlphaOrPunct('0'));
  EXPECT_FALSE(IsAlphaOrPunct(' '));
  EXPECT_FALSE(IsAlphaOrPunct(0x7F));
  // A UTF-8 byte held in a signed char must not index <cctype> tables negatively.
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_FALSE(IsAlphaOrPunct(static_cast<char>(b))) << b;
    EXPECT_FALSE(IsAlphaOrPunct(b)) << b;
  }
}

// ---- Clean-ups ---------------------------------------------------------------

TEST(TextUtilsTest, RemoveLeadingSpacesAndPunct) {
  EXPECT_EQ(RemoveLeadingSpaces("   a b "), "a b ");
  EXPECT_EQ(RemoveLeadingSpaces(" \ta"), "\ta");
  EXPECT_EQ(RemoveLeadingSpaces("    "), "");

  EXPECT_EQ(RemoveLeadingPunct("，好"), "好");
  EXPECT_EQ(RemoveLeadingPunct("a,"), "a,");
  EXPECT_EQ(RemoveLeadingPunct(",,a"), ",a");  // only one mark
  EXPECT_EQ(RemoveLeadingPunct("'"), "");
  EXPECT_EQ(RemoveLeadingPunct(""), "");
  EXPECT_EQ(RemoveLeadingPunct("\xFF" "a"), "\xFF" "a");  // no punctuation: untouched
}

TEST(TextUtilsTest, RemoveSpacesBetweenCjkChars) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"中 国", "中国"},
      {"中 国 人", "中国人"},
      {"hello ,", "hello,"},
      {"你好 ！", "你好！"},
      {"hello world", "hello world"},
      {"中 a", "中 a"},
      {"a 中", "a 中"},
      {"中  国", "中  国"},  // neither space has CJK on both sides
      {" x", " x"},
      {" ,", " ,"},         // the first character is always kept
      {"中 ", "中 "},       // nor is a trailing space dropped
      {"ᄀ ᄀ", "ᄀᄀ"},       // Hangul Jamo
      {"\xF0\xA0\x80\x80 \xF0\xA0\x80\x81", "\xF0\xA0\x80\x80\xF0\xA0\x80\x81"},  // plane 2
      {"\xFF", "\xFF"},     // fewer than two code points: untouched
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RemoveSpacesBetweenCjkChars(c.in), c.out);
  }
}

TEST(TextUtilsTest, EscapeJsonString) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"a\tb\x1F", R"("a\tb\u001f")"},
      {"\b\f\n\r\"\\/", R"("\b\f\n\r\"\\/")"},
      {std::string("\0\x01\x0B\x1A", 4), R"("\u0000\u0001\u000b\u001a")"},
      {"\x7F" "é中", "\"\x7F" "é中\""},
      {"\xFF", "\"\xFF\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(EscapeJsonString(c.in), c.out);
  }
}

TEST(TextUtilsTest, SmallStringHelpers) {
  EXPECT_EQ(ToLowerCase("ABC xyZ ÄÉ 09"), "abc xyz ÄÉ 09");
  std::string s = "OpenVINO:GPU";
  ToLowerCaseInPlace(s);
  EXPECT_EQ(s, "openvino:gpu");

  EXPECT_EQ(Trim(" \t\n\v\f\rab c\r\n"), "ab c");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("x"), "x");

  EXPECT_TRUE(EndsWith("model.so", ".so"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_TRUE(EndsWith("", ""));
  EXPECT_FALSE(EndsWith("so", ".so"));
  EXPECT_FALSE(EndsWith("abc", "ab"));

  const Strings words = {"a", "b", "c"};
  EXPECT_EQ(ConcatenateRange(words, 0, 2), "abc");
  EXPECT_EQ(ConcatenateRange(words, 1, 1), "b");
  EXPECT_EQ(ConcatenateRange(words, 2, 1), "");
  EXPECT_EQ(ConcatenateRange(words, -1, 1), "");
  EXPECT_EQ(ConcatenateRange(words, 0, 3), "");
  EXPECT_EQ(ConcatenateRange({}, 0, 0), "");
}

// ---- Fields and numbers ----------------------------------------------------

TEST(TextUtilsTest, SplitStringToVector) {
  struct Case {
    std::string full;
    const char *delims;
    bool omit_empty;
    Strings out;
  } cases[] = {
      {"a,,b", ",", false, {"a", "", "b"}},
      {"a,,b", ",", true, {"a", "b"}},
      {"a,", ",", false, {"a", ""}},
      {",", ",", false, {"", ""}},
      {"", ",", false, {""}},
      {"", ",", true, {}},
      {"a b,c", " ,", false, {"a", "b", "c"}},
      {"a,b", "", false, {"a,b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.full + " / " + c.delims + (c.omit_empty ? " omit" : " keep"));
    Strings out = {"stale"};
    SplitStringToVector(c.full, c.delims, c.omit_empty, &out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TextUtilsTest, SplitStringToIntegers) {
  struct Case {
    std::string full;
    bool omit_empty;
    bool ok;
    std::vector<int32_t> out;
  } cases[] = {
      {"1, 2,3", false, true, {1, 2, 3}},
      {"", false, true, {}},
      {"-2147483648,2147483647,+5,\t-0", false, true, {INT32_MIN, INT32_MAX, 5, 0}},
      {"1,,2", true, true, {1, 2}},
      {"1,,2", false, false, {}},  // an empty piece has no digits
      {"1,2x", false, false, {}},
      {"1 ", false, false, {}},     // trailing white space is left over
      {"2147483648", false, false, {}},
      {"-2147483649", false, false, {}},
      {"99999999999999999999", false, false, {}},
      {"-", false, false, {}},
      {"0x10", false, false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.full);
    std::vector<int32_t> out = {7, 7};
    EXPECT_EQ(SplitStringToIntegers(c.full, ",", c.omit_empty, &out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TextUtilsTest, SplitStringToFloatsReadsNumbersAndSpecialWords) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string word;
    uint32_t bits;
  } specials[] = {
      {"INF", Bits(inf)},        {"+inf", Bits(inf)},         {"Infinity", Bits(inf)},
      {"+INFINITY", Bits(inf)},  {"1.#INF", Bits(inf)},       {"-inf", Bits(-inf)},
      {"-Infinity", Bits(-inf)}, {"-1.#inf", Bits(-inf)},     {"nan", 0x7FC00000u},
      {"+NaN", 0x7FC00000u},     {"1.#QNAN", 0x7FC00000u},    {"-NaN", 0xFFC00000u},
      {"-1.#qnan", 0xFFC00000u}, {"  inf\t", Bits(inf)},
  };
  for (const auto &c : specials) {
    SCOPED_TRACE(c.word);
    std::vector<float> out;
    ASSERT_TRUE(SplitStringToFloats(c.word, ",", false, &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Bits(out[0]), c.bits);
  }

  std::vector<float> out;
  ASSERT_TRUE(SplitStringToFloats("1.5,inf,-NaN", ",", false, &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], inf);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::signbit(out[2]));

  ASSERT_TRUE(SplitStringToFloats(" -2.5e-3 ;1e3;;7", ";", true, &out));
  EXPECT_EQ(out, (std::vector<float>{-2.5e-3f, 1000.0f, 7.0f}));

  out = {9.0f};
  EXPECT_TRUE(SplitStringToFloats("", ",", false, &out));
  EXPECT_TRUE(out.empty());
}

TEST(TextUtilsTest, SplitStringToFloatsStopsAtTheFirstBadPiece) {
  std::vector<float> out;
  EXPECT_FALSE(SplitStringToFloats("1.5,x", ",", false, &out));
  EXPECT_EQ(out, (std::vector<float>{1.5f, 0.0f}));

  // Entries after the bad piece keep what the caller had there.
  out = {7.0f, 7.0f, 7.0f};
  EXPECT_FALSE(SplitStringToFloats("1,x,3", ",", false, &out));
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, 7.0f}));

  for (const char *bad : {"1.5x", "inf x", "infx", "nan nan", "1,5", "", " ", "--1"}) {
    SCOPED_TRACE(bad);
    out.clear();
    // The delimiter ';' keeps each text as one piece; "" is a piece since it is
    // kept, and it reads as no number.
    EXPECT_FALSE(SplitStringToFloats(std::string("0;") + bad, ";", false, &out));
  }
}

// A locale whose decimal separator is a comma: the host program's locale
// must not change how numbers are read.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(TextUtilsTest, FloatsIgnoreTheGlobalLocale) {
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  std::vector<float> out;
  bool ok = SplitStringToFloats("1.25 2.5", " ", false, &out);
  std::locale::global(old);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, (std::vector<float>{1.25f, 2.5f}));
}

TEST(TextUtilsTest, ReadSpecialFloatRewindsAndFailsTheStream) {
  std::istringstream is(" -Infinity ");
  float f = 0;
  is >> f;  // fails on the letters
  ASSERT_TRUE(is.fail());
  EXPECT_TRUE(ReadSpecialFloat(is, &f));
  EXPECT_EQ(f, -std::numeric_limits<float>::infinity());

  std::istringstream bad("nan nan");
  f = 3;
  EXPECT_FALSE(ReadSpecialFloat(bad, &f));
  EXPECT_TRUE(bad.fail());
  EXPECT_EQ(f, 3);
}

TEST(TextUtilsTest, ParseIntOrDefault) {
  struct Case {
    std::string in;
    int32_t out;
  } cases[] = {
      {"42", 42},
      {"\"42\"", 42},
      {"\"-7\"", -7},
      {"-0", 0},
      {"007", 7},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", -1},
      {"-2147483649", -1},
      {"99999999999999999999", -1},
      {"+5", -1},
      {" 5", -1},
      {"5 ", -1},
      {"", -1},
      {"-", -1},
      {"\"", -1},
      {"\"\"", -1},
      {"\"42", -1},
      {"\"\"42\"\"", -1},  // only one pair of quotes is stripped
      {"4x", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseIntOrDefault(c.in, -1), c.out);
  }
}

}  // namespace
}  // namespace tovana

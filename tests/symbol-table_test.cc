/*
 * Checks the token table that maps symbols to ids and back, built from lines of the form "symbol
 * id". The second constructor argument tells whether the first is a file path (true) or the text
 * itself (false). Loading also settles two properties of the vocabulary: whether it is byte-level,
 * and whether it holds a full range of byte tokens. These decide what GetSymbol returns and
 * whether DecodeByteBpe changes its input, so many tests first assert the property and then look
 * at the output.
 */
#include "csrc/symbol-table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/file-utils.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// "<0x00>" .. "<0xFF>" as token lines with ids first_id, first_id + 1, ...
std::string ByteTokenLines(int first_id) {
  std::string text;
  for (int b = 0; b < 256; ++b) {
    // The longest line needs 20 bytes: six for the token, a blank, up to eleven for an int, the
    // line break and the terminator.
    char line[32];
    std::snprintf(line, sizeof(line), "<0x%02X> %d\n", b, first_id + b);
    text += line;
  }
  return text;
}

std::string Lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines) text += l + "\n";
  return text;
}

TEST(SymbolTableTest, ReadsSymbolsIdsAndTheSpaceToken) {
  // The second line holds only an id, which makes its symbol a single blank. The last line uses a
  // tab and has no line break at its end.
  SymbolTable t("<blk> 0\n 1\na 2\n\xE4\xB8\xAD\t3", false);
  EXPECT_EQ(t.NumSymbols(), 4);
  EXPECT_EQ(t.GetSymbol(0), "<blk>");
  EXPECT_EQ(t.GetSymbol(1), " ");
  EXPECT_EQ(t.GetId(" "), 1);
  EXPECT_EQ(t.GetId("a"), 2);
  EXPECT_EQ(t.GetId("中"), 3);
  EXPECT_TRUE(t.Contains("a"));
  EXPECT_TRUE(t.Contains(2));
  EXPECT_FALSE(t.Contains("b"));
  EXPECT_FALSE(t.Contains(4));
  EXPECT_FALSE(t.IsByteBpe());
  EXPECT_FALSE(t.HasByteTokens());
}

TEST(SymbolTableTest, AcceptsCrlfAndSkipsBlankLines) {
  SymbolTable t("<blk> 0\r\n\r\n\n  \t \r\n  a 1  \r\n", false);
  EXPECT_EQ(t.NumSymbols(), 2);
  EXPECT_EQ(t.GetId("a"), 1);
  EXPECT_EQ(t.GetSymbol(1), "a");
  EXPECT_FALSE(t.Contains(" "));  // a blank line is no space token
}

TEST(SymbolTableTest, FirstOccurrenceWinsInEachDirection) {
  // Id 3 is claimed by "a" and then "b", and "a" by ids 3 and 4. The first claim holds in each
  // map, so the two directions need not mirror each other: "b" gives 3, but 3 gives "a".
  SymbolTable t("a 3\nb 3\na 4\n", false);
  EXPECT_EQ(t.GetId("a"), 3);
  EXPECT_EQ(t.GetId("b"), 3);
  EXPECT_EQ(t.GetSymbol(3), "a");
  EXPECT_EQ(t.GetSymbol(4), "a");
}

TEST(SymbolTableTest, AbsentKeysGiveEmptySymbolAndMinusOneWithoutInserting) {
  SymbolTable t("a 0\n", false);
  EXPECT_EQ(t.GetSymbol(7), "");
  EXPECT_EQ(t.GetSymbol(-1), "");
  EXPECT_EQ(t.GetId("zz"), -1);
  EXPECT_FALSE(t.Contains(7));
  EXPECT_FALSE(t.Contains("zz"));
  // The count is still 1 after the failed lookups, so none of them added an entry.
  EXPECT_EQ(t.NumSymbols(), 1);

  SymbolTable empty;
  EXPECT_EQ(empty.GetSymbol(0), "");
  EXPECT_EQ(empty.NumSymbols(), 0);
  EXPECT_FALSE(empty.IsByteBpe());
  EXPECT_EQ(empty.ByteOffset(), 0);
}

TEST(SymbolTableDeathTest, TextAfterTheIdEndsTheProcess) {
  // The message shows the line after trimming, without the blanks at its ends.
  EXPECT_EXIT(SymbolTable("<blk> 0\n a 2 x \n", false), ::testing::ExitedWithCode(255),
              "Error: a 2 x\n");
}

TEST(SymbolTableTest, WordMarkBecomesASpaceOutsideByteLevelVocabularies) {
  // These three bytes are U+2581 in UTF-8, the mark that starts a word in SentencePiece
  // vocabularies.
  const std::string mark = "\xE2\x96\x81";
  SymbolTable plain(Lines({mark + "hello 0", mark + " 1", "a" + mark + " 2"}), false);
  EXPECT_FALSE(plain.IsByteBpe());
  EXPECT_EQ(plain.GetSymbol(0), " hello");
  EXPECT_EQ(plain.GetSymbol(1), " ");
  EXPECT_EQ(plain.GetSymbol(2), "a" + mark);  // only a leading mark
  EXPECT_EQ(plain.GetId(mark + "hello"), 0);  // the stored symbol is unchanged

  // The second symbol makes this table byte-level. GetSymbol then keeps the mark, which
  // DecodeByteBpe turns into a blank later.
  SymbolTable bbpe(Lines({mark + "hello 0", "\xC6\x80 1"}), false);
  ASSERT_TRUE(bbpe.IsByteBpe());
  EXPECT_EQ(bbpe.GetSymbol(0), mark + "hello");
}

TEST(SymbolTableTest, ByteTokensBecomeTheirBytes) {
  SymbolTable t(Lines({"<blk> 0", "<sos/eos> 1", "<unk> 2"}) + ByteTokenLines(3) + "x 259\n",
                false);
  ASSERT_TRUE(t.HasByteTokens());
  EXPECT_EQ(t.ByteOffset(), 3);
  // Byte 0 must come back as a string of length one; a plain literal would compare as empty. The
  // other ids follow id = 3 + byte, so "A" (65) is at 68 and 0xFF (255) at 258.
  EXPECT_EQ(t.GetSymbol(3), std::string(1, '\0'));
  EXPECT_EQ(t.GetSymbol(13), "\n");
  EXPECT_EQ(t.GetSymbol(68), "A");
  EXPECT_EQ(t.GetSymbol(258), "\xFF");
  EXPECT_EQ(t.GetSymbol(2), "<unk>");
  EXPECT_EQ(t.GetSymbol(259), "x");
  EXPECT_EQ(t.GetId("<0x41>"), 68);
}

TEST(SymbolTableTest, ByteTokenTextMustMatchItsId) {
  // The range check passes, but these entries are not where their value says.
  SymbolTable t(Lines({"<0x00> 3", "<0xFF> 258", "<0xab> 174", "<0x41> 70", "<0xZZ> 10"}),
                false);
  // First and last are 258 - 3 = 255 apart, so the offset is 3. Id 174 is the right place for 0xAB
  // (3 + 171), so only the lower case stops it. Id 70 belongs to byte 67, not to 0x41.
  ASSERT_TRUE(t.HasByteTokens());
  EXPECT_EQ(t.GetSymbol(174), "<0xab>");  // lower case never matches
  EXPECT_EQ(t.GetSymbol(70), "<0x41>");
  EXPECT_EQ(t.GetSymbol(10), "<0xZZ>");
}

TEST(SymbolTableTest, ByteTokensNeedExactly255IdsBetweenFirstAndLast) {
  // Here the distance is 257 - 3 = 254, so even <0x41>, which sits at its proper id, stays plain
  // text.
  SymbolTable t(Lines({"<0x00> 3", "<0x41> 68", "<0xFF> 257"}), false);
  EXPECT_FALSE(t.HasByteTokens());
  EXPECT_EQ(t.ByteOffset(), 0);
  EXPECT_EQ(t.GetSymbol(68), "<0x41>");
}

TEST(SymbolTableTest, DetectsByteLevelVocabularies) {
  const std::string mark = "\xE2\x96\x81";
  const std::string g = "\xC4\xA0";       // U+0120, lead byte C4
  const std::string b6 = "\xC6\x80";      // U+0180, lead byte C6
  const std::string e_acute = "\xC3\xA9";
  const std::string c7 = "\xC7\x80";      // U+01C0, just past the byte characters
  // The cases turn on the largest byte found: C4 is too low, C6 fits and C7 is too high. One
  // leading word mark is not counted, but a further one, or one inside a piece, brings in the byte
  // E2 and the answer is false.
  struct Case {
    std::vector<std::string> symbols;
    bool bbpe;
  } cases[] = {
      {{}, false},
      {{"a", "b", g}, false},  // largest byte only C4
      {{"a", "b", g, b6}, true},
      {{"a", "b", g, b6, e_acute}, true},
      {{"a", "b", g, b6, e_acute, c7}, false},
      {{mark + b6}, true},
      {{mark, b6}, true},
      {{mark + mark + b6}, false},  // two leading marks
      {{"x" + mark + b6}, false},   // a mark inside a piece
      {{mark + "a"}, false},
  };
  for (const auto &c : cases) {
    std::string text;
    for (size_t i = 0; i < c.symbols.size(); ++i) {
      text += c.symbols[i] + " " + std::to_string(i) + "\n";
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(SymbolTable(text, false).IsByteBpe(), c.bbpe);
  }
}

TEST(SymbolTableTest, DecodeByteBpe) {
  const std::string mark = "\xE2\x96\x81";
  SymbolTable t(Lines({"<blk> 0", mark + "hello 1", mark + "world 2", "\xC6\x80 3"}), false);
  ASSERT_TRUE(t.IsByteBpe());
  // A word mark becomes one blank, a run of marks still only one, and at the start of the text
  // none.
  struct Case {
    std::string in, out;
  } cases[] = {
      {mark + "hello" + mark + "world", "hello world"},
      {mark + mark + "a", "a"},
      {"a" + mark + mark + "b", "a b"},
      {"caf\xC5\xA9\xC5\x8F", "caf\xC3\xA9"},  // "ũŏ" are the bytes of "é"
      {"\xC5\xA9\xC5\x8F" + mark + "x", "\xC3\xA9x"},  // no space after a multi-byte character
      {"a\xC4\x8A" "b", "a\nb"},               // "Ċ" is the byte 0x0A
      {"a\xE2\x81\x87" "b", "a b"},            // "⁇" reads as a space
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(t.DecodeByteBpe(c.in), c.out);
  }

  // A table that is not byte-level returns the text unchanged, marks included.
  SymbolTable plain("a 0\n", false);
  EXPECT_EQ(plain.DecodeByteBpe(mark + "caf\xC5\xA9"), mark + "caf\xC5\xA9");
}

TEST(SymbolTableTest, DecodeByteBpeSkipsCharactersItCannotPlace) {
  SymbolTable t("\xC6\x80 0\n", false);
  ASSERT_TRUE(t.IsByteBpe());
  testing::internal::CaptureStderr();
  // The character in the middle stands for no byte, so it is reported and left out while its
  // neighbours are still decoded.
  EXPECT_EQ(t.DecodeByteBpe("a中b"), "ab");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":DecodeByteBpe:"), std::string::npos) << err;
  EXPECT_NE(err.find(" Skip OOV: 中 from a中b\n"), std::string::npos) << err;
}

TEST(SymbolTableTest, ReadsFilesAndBuffersAlike) {
  test::TempDir dir;
  const std::string text = "<blk> 0\r\n 1\r\nh\xC3\xA9 2\r\n";
  std::string path = dir.WriteFile("tökens.txt", text);
  SymbolTable from_file(path, true);
  SymbolTable from_buffer(text, false);
  for (const SymbolTable *t : {&from_file, &from_buffer}) {
    EXPECT_EQ(t->NumSymbols(), 3);
    EXPECT_EQ(t->GetSymbol(1), " ");
    EXPECT_EQ(t->GetId("h\xC3\xA9"), 2);
  }
}

TEST(SymbolTableTest, MissingFileOrFolderGivesAnEmptyTableSilently) {
  test::TempDir dir;
  // The folder exists but has no tokens to read, and it is treated just like a missing file: no
  // message and no exception.
  for (const std::string &path : {dir.path() + "/missing.txt", dir.MakeDir("folder")}) {
    testing::internal::CaptureStderr();
    SymbolTable t(path, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.NumSymbols(), 0) << path;
  }
}

TEST(SymbolTableTest, ExistingFileThatCannotBeOpenedThrows) {
  // A socket is an existing entry that is not a folder, yet open() refuses it
  // for every user, root included.
  test::TempDir dir;
  const std::string path = dir.path() + "/tokens.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminator that the next line copies along with the
  // path.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding is what creates the entry in the folder; nothing has to listen on it.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // Makes sure the exception below is not about a missing file, which would give an empty table
  // instead.
  ASSERT_TRUE(FileExists(path));

  EXPECT_THROW(SymbolTable(path, true), std::runtime_error);
  close(fd);
}

}  // namespace
}  // namespace tovana

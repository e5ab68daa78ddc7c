/*
 * Builds small vocabularies of "piece score" lines in a temporary folder, loads each into a
 * tokenizer and compares the pieces it cuts a text into. The expected cuts follow from the summed
 * scores, from the "▁" put before each word, and from what happens to bytes that no piece covers.
 * Later tests cover calls from several threads, the limit on piece length, and vocabulary files
 * that end the process.
 */
#include "vennik/csrc/bpe-tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace vennik {
namespace {

const std::string kWs = "\xE2\x96\x81";  // U+2581

// The vector starts with a leftover entry, so a tokenizer that appended to its output instead of
// replacing it would fail the comparisons.
std::vector<std::string> Encode(const BpeTokenizer &t, const std::string &text) {
  std::vector<std::string> pieces{"stale"};
  t.Encode(text, &pieces);
  return pieces;
}

// "<0x00>" .. "<0xFF>" as vocabulary lines.
std::string BytePieces() {
  std::string out;
  for (int b = 0; b < 256; ++b) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "<0x%02X> 0\n", b);
    out += buf;
  }
  return out;
}

TEST(BpeTokenizerTest, ShorterPieceWinsTieAndWhitespaceIsNormalised) {
  tovana::test::TempDir dir;
  auto path = dir.WriteFile("v.txt", kWs + "ab -1\n" + kWs + "a -0.5\nb -0.5\n" + kWs +
                                         "hello -1\n" + kWs + "world -1\n");
  BpeTokenizer t(path, 2);
  EXPECT_EQ(t.Tokens().size(), 5u);
  EXPECT_FLOAT_EQ(t.Scores()[1], -0.5f);
  // Both splits total -1: "▁ab" scores -1 alone, and "▁a" plus "b" gives -0.5 - 0.5.
  EXPECT_EQ(Encode(t, "ab"), (std::vector<std::string>{kWs + "a", "b"}));
  // Leading and trailing blanks vanish, and an inner run of them counts as one separator.
  EXPECT_EQ(Encode(t, "  hello \t  world \n"), Encode(t, "hello world"));
  EXPECT_EQ(Encode(t, "hello world"), (std::vector<std::string>{kWs + "hello", kWs + "world"}));
  EXPECT_TRUE(Encode(t, "").empty());
  EXPECT_TRUE(Encode(t, " \t\r\n").empty());
}

TEST(BpeTokenizerTest, UnknownBytesGiveUnkWithoutByteFallback) {
  tovana::test::TempDir dir;
  BpeTokenizer t(dir.WriteFile("v.txt", kWs + " -1\nx -1\n"), 0);
  EXPECT_FALSE(t.ByteFallback());
  // A three-byte character no piece covers: one "<unk>" per byte.
  EXPECT_EQ(Encode(t, "\xE4\xBD\xA0x"),
            (std::vector<std::string>{kWs, "<unk>", "<unk>", "<unk>", "x"}));
}

TEST(BpeTokenizerTest, ByteFallbackNeedsAll256BytePieces) {
  tovana::test::TempDir dir;
  BpeTokenizer t(dir.WriteFile("v.txt", "<unk> 0\n<s> 0\n</s> 0\n" + BytePieces() + kWs + " -1\n"),
                 1);
  EXPECT_TRUE(t.ByteFallback());
  // Three lines come before "<0x00>", so the piece of byte b has index 3 + b; 0xE4 lands at 231.
  EXPECT_EQ(t.ByteOffset(), 3);
  EXPECT_EQ(Encode(t, "\xE4"), (std::vector<std::string>{kWs, "<0xE4>"}));
  EXPECT_EQ(t.Tokens()[3 + 0xE4], "<0xE4>");

  // Cut after "<0x7F>": no byte fallback, and no out-of-range lookup for 0xE4.
  std::string cut = BytePieces().substr(0, 128 * 9);
  // Each byte line is 9 characters long ("<0x7F> 0" and a newline), so 128 * 9 keeps exactly the
  // lines for 0x00 to 0x7F.
  BpeTokenizer partial(dir.WriteFile("cut.txt", "<unk> 0\n" + cut + kWs + " -1\n"), 1);
  EXPECT_FALSE(partial.ByteFallback());
  EXPECT_EQ(Encode(partial, "\xE4"), (std::vector<std::string>{kWs, "<unk>"}));
}

TEST(BpeTokenizerTest, DuplicatePieceFindsTheEarlierLine) {
  tovana::test::TempDir dir;
  // The first "▁a" scores badly; if the later line were found, "▁a" would win.
  BpeTokenizer t(dir.WriteFile("v.txt", kWs + "a -10\n" + kWs + " -1\na -1\n" + kWs + "a 5\n"),
                 1);
  // The split scores -1 - 1 = -2, which beats the first line's -10 but would lose to the last
  // line's 5.
  EXPECT_EQ(Encode(t, "a"), (std::vector<std::string>{kWs, "a"}));
}

TEST(BpeTokenizerTest, ZeroThreadsWorks) {
  tovana::test::TempDir dir;
  BpeTokenizer t(dir.WriteFile("v.txt", "x 0\n"), 0);
  // The added "▁" is not in this vocabulary, so its three UTF-8 bytes give one "<unk>" each.
  EXPECT_EQ(Encode(t, "x"), (std::vector<std::string>{"<unk>", "<unk>", "<unk>", "x"}));
}

TEST(BpeTokenizerThreadsTest, EncodeFromSeveralThreadsWhileThePoolIdles) {
  tovana::test::TempDir dir;
  auto tokenizer = std::make_unique<BpeTokenizer>(
      dir.WriteFile("v.txt", kWs + "hello -1\n" + kWs + "world -1\n"), 4);
  const std::vector<std::string> want{kWs + "hello", kWs + "world"};
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes its own element of ok, so the counters need no lock; they are read
      // after the joins.
      for (int k = 0; k < 200; ++k) ok[i] += Encode(*tokenizer, "hello world") == want;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 200));
  tokenizer.reset();  // stops and joins the idle workers
}

// The trie would need a stack frame per byte of a piece: a longer piece is
// refused with its line, and one at the limit still works.
TEST(BpeTokenizerTest, PieceLengthIsBounded) {
  tovana::test::TempDir dir;
  const std::string longest(BpeTokenizer::kMaxPieceBytes, 'x');
  BpeTokenizer ok(dir.WriteFile("ok.txt", "a 0\n" + longest + " 0\n"), 1);
  EXPECT_EQ(Encode(ok, longest), (std::vector<std::string>{"<unk>", "<unk>", "<unk>", longest}));
  for (size_t size : {BpeTokenizer::kMaxPieceBytes + 1, size_t{100000}}) {
    auto path = dir.WriteFile("long.txt", "a 0\nb 0\n" + std::string(size, 'y') + " 0\n");
    try {
      BpeTokenizer t(path, 1);
      ADD_FAILURE() << size << "-byte piece accepted";
    } catch (const std::length_error &e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(size) + " bytes at line 3;"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(BpeTokenizerDeathTest, BadVocabularies) {
  tovana::test::TempDir dir;
  // A bad file ends the process, so each case runs in a child process and the pattern is matched
  // against what that child wrote to stderr.
  EXPECT_EXIT(BpeTokenizer(dir.path() + "/missing.txt", 1), ::testing::ExitedWithCode(255),
              "Open vocab file failed : .*missing.txt");
  auto empty_line = dir.WriteFile("e.txt", "a 0\n\nb 0\n");
  EXPECT_EXIT(BpeTokenizer(empty_line, 1), ::testing::ExitedWithCode(255),
              "Each line in vocab should contain two items \\(seperate by space\\), the "
              "first one is bpe token, the second one is score, given : $");
  auto no_number = dir.WriteFile("n.txt", "a zero\n");
  EXPECT_EXIT(BpeTokenizer(no_number, 1), ::testing::ExitedWithCode(255), "given : a zero$");
}

}  // namespace
}  // namespace vennik

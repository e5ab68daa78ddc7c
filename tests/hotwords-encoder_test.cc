#include "csrc/hotwords-encoder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/bbpe.h"
#include "csrc/context-graph.h"
#include "tests/test_util.h"
#include "vennik/csrc/bpe-tokenizer.h"

namespace tovana {
namespace {

using Ids = std::vector<std::vector<int32_t>>;
const std::string kWs = "\xE2\x96\x81";

SymbolTable Table() {
  return SymbolTable("<blk> 0\n<unk> 1\n" + kWs + "HELLO 2\n" + kWs + "WORLD 3\n" + kWs +
                         "HE 4\nLLO 5\n你 6\n好 7\nabc 8\n" + kWs + "A 9\n" + kWs + "B 10\n",
                     false);
}

bool Encode(const std::string &text, const std::string &unit, const vennik::BpeTokenizer *bpe,
            Ids *ids, std::vector<float> *scores) {
  std::istringstream is(text);
  return EncodeHotwords(is, unit, Table(), bpe, ids, scores);
}

class HotwordsEncoderTest : public testing::Test {
 protected:
  test::TempDir dir_;
  vennik::BpeTokenizer bpe_{dir_.WriteFile("bpe.vocab", kWs + "HELLO -1\n" + kWs + "WORLD -1\n" +
                                                          kWs + "HE -1\nLLO -1\n" + kWs +
                                                          "A -1\n" + kWs + "B -1\n"),
                            0};
};

TEST_F(HotwordsEncoderTest, LinesScoresAndUnits) {
  Ids ids;
  std::vector<float> scores;
  EXPECT_TRUE(Encode("HELLO WORLD :2.5\n\n  \n:3\nHELLO\n", "bpe", &bpe_, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{2, 3}, {2}}));
  EXPECT_EQ(scores, (std::vector<float>{2.5f, 0}));

  // No line with a score: no score list.
  EXPECT_TRUE(Encode("HELLO\nWORLD\n", "bpe", &bpe_, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{2}, {3}}));
  EXPECT_TRUE(scores.empty());

  EXPECT_TRUE(Encode("你好abc", "cjkchar", nullptr, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{6, 7, 8}}));
  EXPECT_TRUE(Encode("你好A B", "cjkchar+bpe", &bpe_, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{6, 7, 9, 10}}));
}

// A stream's own phrases come first with their boosts, then the configured
// ones with theirs; a side without boosts gets `hotwords_score`.
TEST_F(HotwordsEncoderTest, StreamGraphKeepsEachSidesBoosts) {
  struct Case {
    const char *own;
    std::vector<float> configured_scores;
    float hello, world;
  } cases[] = {
      {"HELLO :2.5", {4}, 2.5f, 4},
      {"HELLO", {4}, 1.5f, 4},
      {"HELLO :2.5", {}, 2.5f, 1.5f},
      {"HELLO", {}, 1.5f, 1.5f},
  };
  for (const Case &c : cases) {
    auto g = BuildStreamContextGraph(c.own, "bpe", Table(), &bpe_, Ids{{3}}, c.configured_scores,
                                     1.5f);
    EXPECT_FLOAT_EQ(g->Root()->next.at(2)->token_score, c.hello) << c.own;
    EXPECT_FLOAT_EQ(g->Root()->next.at(3)->token_score, c.world) << c.own;
  }
}

TEST_F(HotwordsEncoderTest, FailuresAreReportedNotThrown) {
  Ids ids;
  std::vector<float> scores;
  // A score word followed by more words fails the whole input.
  EXPECT_FALSE(Encode("WORLD\nHELLO :2.5 WORLD\n", "bpe", &bpe_, &ids, &scores));
  EXPECT_TRUE(ids.empty());
  // So is a second score word: the first one would be followed by a word.
  for (const char *line : {"HELLO :x :1", "HELLO :2 :1"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Encode("WORLD\n" + std::string(line) + "\n", "bpe", &bpe_, &ids, &scores))
        << line;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ids.empty()) << line;
    EXPECT_TRUE(scores.empty()) << line;
    EXPECT_NE(err.find("Boosting score should be put after the words/phrase, given " +
                       std::string(line) + "."),
              std::string::npos)
        << err;
  }

  // A missing piece is dropped; the line keeps the rest.
  EXPECT_FALSE(Encode("你 猫 abc", "cjkchar", nullptr, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{6, 8}}));

  // Units that need a tokenizer without one: nothing, no crash.
  for (const char *unit : {"bpe", "bbpe", "cjkchar+bpe"}) {
    EXPECT_FALSE(Encode("HELLO\n", unit, nullptr, &ids, &scores)) << unit;
    EXPECT_TRUE(ids.empty());
  }
}

TEST_F(HotwordsEncoderTest, ScoresThatAreNotNumbersThrowNamingTheLine) {
  Ids ids;
  std::vector<float> scores;
  struct Case {
    const char *text, *unit, *message;
  } cases[] = {
      {"WORLD :2\nHELLO :abc\n", "bpe", "Cannot parse the number in :abc at line: "},
      {"HELLO :\n", "bpe", "Cannot parse the number in : at line: "},
      {"HELLO :1e99\n", "bpe", "Cannot parse the number in :1e99 at line: "},
      // Finite, but past the bound the context graph can sum.
      {"HELLO WORLD :3.4e38\n", "bpe", "Cannot parse the number in :3.4e38 at line: "},
      // "#" is a threshold piece when the table lacks it.
      {"#x\n", "cjkchar", "Cannot parse the number in # at line: # x"},
  };
  for (const auto &c : cases) {
    try {
      Encode(c.text, c.unit, &bpe_, &ids, &scores);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(HotwordsEncoderTest, ByteBpeGroupsThreeBytes) {
  // A 7-byte word: characters of bytes 1-3, blank, 4-6, blank, 7.
  std::string word = "abcdefg";
  const auto &table = ByteToCharTable();
  std::string vocab;
  for (int i = 0; i < 7; i += 3) {
    std::string piece = kWs;
    for (int j = i; j < i + 3 && j < 7; ++j) piece += table.at(static_cast<uint8_t>(word[j]));
    vocab += piece + " -1\n";
  }
  vennik::BpeTokenizer bbpe(dir_.WriteFile("bbpe.vocab", vocab), 0);
  SymbolTable sym("<blk> 0\n" + kWs + "abc 1\n" + kWs + "def 2\n" + kWs + "g 3\n", false);
  std::istringstream is(word);
  Ids ids;
  std::vector<float> scores;
  EXPECT_TRUE(EncodeHotwords(is, "bbpe", sym, &bbpe, &ids, &scores));
  EXPECT_EQ(ids, (Ids{{1, 2, 3}}));
}

TEST(EncodeBaseTest, ThresholdsAndPhrases) {
  Ids ids;
  std::vector<std::string> phrases;
  std::vector<float> scores, thresholds;
  EXPECT_TRUE(EncodeBase({kWs + "HELLO #0.5 @hi", kWs + "WORLD :1"}, Table(), &ids, &phrases,
                         &scores, &thresholds));
  EXPECT_EQ(ids, (Ids{{2}, {3}}));
  EXPECT_EQ(phrases, (std::vector<std::string>{"hi", ""}));
  EXPECT_EQ(scores, (std::vector<float>{0, 1}));
  EXPECT_EQ(thresholds, (std::vector<float>{0.5f, 0}));

  // A threshold without a number is the caller's to report.
  EXPECT_THROW(EncodeBase({kWs + "WORLD", kWs + "HELLO #"}, Table(), &ids, nullptr, &scores,
                          &thresholds),
               std::runtime_error);
}

// The text after ':' (a boost score) or '#' (a threshold) is one finite
// number as a whole; anything else refuses the hotwords naming the piece.
TEST(EncodeBaseTest, AScoreOrThresholdIsANumberAlone) {
  struct Case {
    const char *text;
    bool ok;
    float value;
  } cases[] = {
      {"2.5", true, 2.5f},   {"-1", true, -1},        {"1e1", true, 10},
      {"+3", true, 3},       {".5", true, 0.5f},      {"2.", true, 2},
      {"-0.25", true, -0.25f},
      // At most kMaxHotwordScore in magnitude: larger finite floats are refused.
      {"1e6", true, 1e6f},   {"-1000000", true, -1e6f}, {"999999.9", true, 999999.9f},
      {"1000000.1", false, 0}, {"-1e7", false, 0},    {"3.4e38", false, 0},
      {"-3.4e38", false, 0},
      {"1,5", false, 0},     {"2.0abc", false, 0},    {"0x10", false, 0},
      {"2.5.1", false, 0},   {"", false, 0},          {"nan", false, 0},
      {"inf", false, 0},     {"-inf", false, 0},      {"infinity", false, 0},
      {"1e99", false, 0},    {"abc", false, 0},       {"+-1", false, 0},
      {"++1", false, 0},     {"+", false, 0},         {"2e", false, 0},
      {"0x1p3", false, 0},   {"1e5x", false, 0},      {"-", false, 0},
  };
  for (const auto &c : cases) {
    for (const char *mark : {":", "#"}) {
      const std::string piece = mark + std::string(c.text);
      const std::string line = kWs + "HELLO " + piece;
      SCOPED_TRACE(line);
      Ids ids;
      std::vector<float> scores, thresholds;
      if (!c.ok) {
        try {
          EncodeBase({line}, Table(), &ids, nullptr, &scores, &thresholds);
          ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
          EXPECT_EQ(std::string(e.what()),
                    "Cannot parse the number in " + piece + " at line: " + line);
        }
        continue;
      }
      ASSERT_TRUE(EncodeBase({line}, Table(), &ids, nullptr, &scores, &thresholds));
      EXPECT_EQ(ids, (Ids{{2}}));
      EXPECT_EQ(*mark == ':' ? scores : thresholds, (std::vector<float>{c.value}));
      EXPECT_TRUE((*mark == ':' ? thresholds : scores).empty());
    }
  }
}

// A host program's locale does not change how numbers read: ":2.5 #0.25" is
// 2.5 and 0.25 under a comma-decimal locale, and "1,5" is still no number.
void ExpectPointDecimals() {
  Ids ids;
  std::vector<float> scores, thresholds;
  EXPECT_TRUE(EncodeBase({kWs + "HELLO :2.5 #0.25"}, Table(), &ids, nullptr, &scores,
                         &thresholds));
  EXPECT_EQ(scores, (std::vector<float>{2.5f}));
  EXPECT_EQ(thresholds, (std::vector<float>{0.25f}));
  EXPECT_THROW(EncodeBase({kWs + "HELLO :1,5"}, Table(), &ids, nullptr, &scores, &thresholds),
               std::runtime_error);
}

struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(EncodeBaseTest, NumbersIgnoreTheGlobalCppLocale) {
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  ExpectPointDecimals();
  std::locale::global(old);
}

// The C library's locale, as setlocale() of a host program leaves it. The
// fixtures make a German one when the machine has none installed.
TEST(EncodeBaseTest, NumbersIgnoreTheCLocale) {
  const char *name = "de_DE.UTF-8";
  if (std::setlocale(LC_ALL, name) == nullptr) {
    setenv("LOCPATH", test::FixturePath("locales").c_str(), 1);
    if (std::setlocale(LC_ALL, name) == nullptr) {
      unsetenv("LOCPATH");
      GTEST_SKIP() << "no " << name << " locale on this machine";
    }
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ExpectPointDecimals();
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

TEST(HotwordsEncoderDeathTest, UnknownUnitIsFatal) {
  std::istringstream is("HELLO");
  Ids ids;
  std::vector<float> scores;
  EXPECT_EXIT(EncodeHotwords(is, "word", Table(), nullptr, &ids, &scores),
              ::testing::ExitedWithCode(255),
              "modeling_unit should be one of bpe, cjkchar or cjkchar\\+bpe, given word");
}

}  // namespace
}  // namespace tovana

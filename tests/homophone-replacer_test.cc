#include "csrc/homophone-replacer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "csrc/phrase-matcher.h"
#include "fst/vector-fst.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::vector<std::string> Match(const std::unordered_set<std::string> &lexicon,
                               const std::vector<std::string> &words, int32_t max_search_len) {
  PhraseMatcher m(&lexicon, words, false, max_search_len);
  return {m.begin(), m.end()};
}

TEST(PhraseMatcherTest, LongestMatchWithinTheSearchLimit) {
  using V = std::vector<std::string>;
  std::unordered_set<std::string> lexicon = {"ab", "abc", "cd", "ef"};
  // Latin words and punctuation are never looked up; single words never are.
  EXPECT_EQ(Match(lexicon, {"a", "b", "c", "d"}, 10), (V{"a", "b", "c", "d"}));
  std::unordered_set<std::string> cjk = {"中国", "中国人", "人民"};
  EXPECT_EQ(Match(cjk, {"中", "国", "人", "民"}, 10), (V{"中国人", "民"}));
  EXPECT_EQ(Match(cjk, {"中", "国", "人", "民"}, 2), (V{"中国", "人民"}));
  // 0 behaves as 1: every word is its own phrase.
  EXPECT_EQ(Match(cjk, {"中", "国"}, 0), (V{"中", "国"}));
  // A candidate ending in a Latin letter is skipped.
  std::unordered_set<std::string> mixed = {"中a", "中"};
  EXPECT_EQ(Match(mixed, {"中", "a"}, 10), (V{"中", "a"}));

  // An 11-character word is never formed with the replacer's limit of 10.
  V eleven;
  std::string joined;
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("字");
    joined += "字";
  }
  std::unordered_set<std::string> long_word = {joined};
  EXPECT_EQ(Match(long_word, eleven, 10), eleven);
  EXPECT_EQ(Match(long_word, eleven, 11), V{joined});
}

class HomophoneReplacerTest : public testing::Test {
 protected:
  HomophoneReplacerConfig Config(const std::string &lexicon,
                                 const std::string &rule = test::FixturePath("hr/rule.fst")) {
    HomophoneReplacerConfig c;
    c.lexicon = lexicon;
    c.rule_fsts = rule;
    return c;
  }

  test::TempDir dir_;
  std::string lexicon_ = test::FixturePath("hr/lexicon.txt");
};

TEST_F(HomophoneReplacerTest, LexiconReadingRules) {
  std::string path = dir_.WriteFile("lexicon.txt",
                                    "你好 ni3 hao3\n"
                                    "的吗 de ma\n"
                                    "了 le5\n"
                                    "\n"
                                    "HeLLo h e l l o\n"
                                    "孤\n"
                                    "你好 ni2 hao2\n"
                                    "绿 lü\n");
  testing::internal::CaptureStderr();
  HomophoneReplacer hr(Config(path));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr.Pronunciation("你好"), "ni3hao3");
  EXPECT_EQ(hr.Pronunciation("的吗"), "de1ma1");
  EXPECT_EQ(hr.Pronunciation("了"), "le51");
  EXPECT_EQ(hr.Pronunciation("hello"), "h1e1l1l1o1");
  EXPECT_EQ(hr.Pronunciation("孤"), "");
  // A syllable ending in a byte of 0x80 or above (here a two-byte ü) gets no tone.
  EXPECT_EQ(hr.Pronunciation("绿"), "lü");
  EXPECT_NE(err.find("Empty pronunciation for word '孤' at line 6:孤. Ignore it."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Duplicated word: 你好 at line 7:你好 ni2 hao2. Ignore it."),
            std::string::npos)
      << err;
  // Two lines: the blank line says nothing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(HomophoneReplacerTest, OnlyTheFirstNineDuplicatesAreLogged) {
  std::string text = "字 zi4\n";
  for (int i = 0; i < 12; ++i) text += "字 zi" + std::to_string(i % 4 + 1) + "\n";
  std::string path = dir_.WriteFile("dups.txt", text);
  testing::internal::CaptureStderr();
  HomophoneReplacer hr(Config(path));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr.Pronunciation("字"), "zi4");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 9) << err;
  EXPECT_NE(err.find("at line 10:"), std::string::npos);
  EXPECT_EQ(err.find("at line 11:"), std::string::npos);
}

TEST_F(HomophoneReplacerTest, RewritesHomophonesAndKeepsEverythingElse) {
  HomophoneReplacer hr(Config(lexicon_));
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"拟好", "你好"},
      // 他 is not in the lexicon: its own bytes pass through the rule.
      {"他说拟好", "他说你好"},
      // 啊 has the pronunciation "a1", shorter than the character.
      {"啊", "啊"},
      {"拟好啊", "你好啊"},
      {"hello world", "hello world"},
      {"hello, world", "hello ,world"},
      // The blanks around a group stay where the text had them.
      {"hi 拟好 there", "hi 你好 there"},
      {"hi 拟好there", "hi 你好there"},
      {"拟好 2", "你好 2"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(hr.Apply(c.in), c.out) << c.in;
}

TEST_F(HomophoneReplacerTest, RewritesInsideAWordKeepItsOtherCharactersOnce) {
  // "hao3" -> 号; 说好 and 好说 have pronunciations longer than their bytes.
  std::string lexicon = dir_.WriteFile("lexicon.txt", "说好 shuo1 hao3\n好说 hao3 shuo1\n");
  for (const char *rule : {"hr/hao3-early.fst", "hr/hao3-late.fst"}) {
    HomophoneReplacer hr(Config(lexicon, test::FixturePath(rule)));
    EXPECT_EQ(hr.Apply("说好"), "说号") << rule;
    EXPECT_EQ(hr.Apply("好说"), "号说") << rule;
    EXPECT_EQ(hr.Apply("ok 说好 ok"), "ok 说号 ok") << rule;
  }
}

TEST_F(HomophoneReplacerTest, EachCharacterComesBackOnceUnlessItsOwnSyllableIsRewritten) {
  // `rule` names the rewrite of hr/<rule>-early.fst and hr/<rule>-late.fst.
  struct Case {
    const char *lexicon, *rule, *in, *out;
  } cases[] = {
      // As many syllables as characters: one each.
      {"阿长 a1 chang2", "chang2", "阿长", "阿常"},
      {"阿庄 a1 zhuang1", "zhuang1", "阿庄", "阿装"},
      {"北京城 bei3 jing1 cheng2", "jing1", "北京城", "北精城"},
      {"说好啊 shuo1 hao3 a1", "hao3", "说好啊", "说号啊"},
      {"说好啊 shuo1 hao3 a1", "hao3", "ok 说好啊 ok", "ok 说号啊 ok"},
      {"中国 zhong1 guo2", "guo2", "中国", "中果"},
      {"说好 shuo1 hao3", "hao3", "说好", "说号"},
      {"好说 hao3 shuo1", "hao3", "好说", "号说"},
      {"说 shuo1\n好 hao3", "hao3", "说好", "说号"},
      {"ωα o1 hao3", "hao3", "ωα", "ω号"},
      {"αω hao3 o1", "hao3", "αω", "号ω"},
      // A rewrite across two characters' syllables, inside a word and across words.
      {"北京城 bei3 jing1 cheng2", "jing1cheng2", "北京城", "北精诚"},
      {"北京 bei3 jing1\n城 cheng2", "jing1cheng2", "北京城", "北精诚"},
      // Fewer syllables than characters: characters share the syllable under
      // their part of the pronunciation.
      {"哪儿啊 nar3 a1", "a1", "哪儿啊", "哪儿阿"},
      {"哪儿啊 nar3 a1", "nar3", "哪儿啊", "那儿啊"},
      {"啊哪儿 a1 nar3", "nar3", "啊哪儿", "啊那儿"},
      {"啊哪儿 a1 nar3", "a1", "啊哪儿", "阿哪儿"},
      {"啊啊啊 a1", "a1", "啊啊啊", "阿"},
      {"啊啊啊 a1", "hao3", "啊啊啊", "啊啊啊"},
      // More syllables than characters: a syllable no character stands for
      // is rewritten like any other and brings back no character.
      {"瓩时 qian1 wa3 shi2", "shi2", "瓩时", "瓩石"},
      {"瓩时 qian1 wa3 shi2", "wa3", "瓩时", "瓩瓦时"},
      {"瓩时 qian1 wa3 shi2", "qian1", "瓩时", "千时"},
      {"时瓩 shi2 qian1 wa3", "wa3", "时瓩", "时瓩瓦"},
      {"时瓩 shi2 qian1 wa3", "shi2", "时瓩", "石瓩"},
      {"瓩 qian1 wa3", "wa3", "瓩", "瓩瓦"},
      // Counts that differ, with every character in the lexicon on its own:
      // each keeps its own syllables, whatever the shares would say.
      {"啊瓩 a1 qian1 wa3\n啊 a1\n瓩 qian1 wa3", "a1", "啊瓩", "阿瓩"},
      {"啊瓩 a1 qian1 wa3\n啊 a1\n瓩 qian1 wa3", "qian1", "啊瓩", "啊千"},
      {"瓩啊 qian1 wa3 a1\n啊 a1\n瓩 qian1 wa3", "a1", "瓩啊", "瓩阿"},
      // A character whose own syllable is not the word's, and a word with a
      // syllable after its characters' own: they share.
      {"啊瓩 a1 qian1 wa3\n啊 o1\n瓩 qian1 wa3", "qian1", "啊瓩", "千瓩"},
      {"啊瓩 a1 qian1 wa3 shi2\n啊 a1\n瓩 qian1 wa3", "shi2", "啊瓩", "啊石"},
      // The characters' own entries spell the word's text, but not its
      // syllables (five against the word's four, or two against its three):
      // they share, and no syllable is read past or left out.
      {"啊瓩 a1b1 c1 d1 e1\n啊 a1 b1 c1\n瓩 d1 e1", "hao3", "啊瓩", "啊瓩"},
      {"啊瓩 a1 b1 zhuang1\n啊 a1b1\n瓩 zhuang1", "zhuang1", "啊瓩", "啊装"},
      // Shares with more characters than syllables, and with more syllables.
      {"好哪儿 hao3 nar3", "nar3", "好哪儿", "好那儿"},
      {"啊啊啊 a1 a1 a1 zhuangzhuang1", "hao3", "啊啊啊", "啊啊啊"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string lexicon = dir_.WriteFile("lexicon-" + std::to_string(n++) + ".txt",
                                         std::string(c.lexicon) + "\n");
    for (const char *when : {"-early.fst", "-late.fst"}) {
      const std::string rule = std::string("hr/") + c.rule + when;
      HomophoneReplacer hr(Config(lexicon, test::FixturePath(rule)));
      EXPECT_EQ(hr.Apply(c.in), c.out) << c.lexicon << " | " << rule << " | " << c.in;
    }
  }
}

TEST_F(HomophoneReplacerTest, GroupsTheRuleRejectsKeepTheirWords) {
  // A rule that knows only ASCII pronunciations: 他 (no lexicon entry) makes
  // its group unreadable.
  fst::StdVectorFst rule;
  rule.AddState();
  rule.SetStart(0);
  rule.SetFinal(0, fst::StdArc::Weight::One());
  for (int b = 1; b < 128; ++b) rule.AddArc(0, fst::StdArc(b, b, 1.0f, 0));
  std::string path = dir_.path() + "/ascii.fst";
  ASSERT_TRUE(rule.Write(path));
  HomophoneReplacer hr(Config(lexicon_, path));
  EXPECT_EQ(hr.Apply("他说 ok 说啊"), "他说 ok 说啊");
}

TEST_F(HomophoneReplacerTest, RuleFstsAreReadAsPlainFilesOnly) {
  std::string marker = dir_.path() + "/ran";
  std::string script = dir_.WriteFile("rule", "#!/bin/sh\ntouch '" + marker + "'\n");
  std::string pipe = dir_.WriteFile("rule |");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  EXPECT_THROW(HomophoneReplacer hr(Config(lexicon_, pipe)), std::runtime_error);
  EXPECT_THROW(HomophoneReplacer hr(Config(lexicon_, dir_.path() + "/missing.fst")),
               std::runtime_error);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a configured name ran a command";
}

}  // namespace
}  // namespace tovana

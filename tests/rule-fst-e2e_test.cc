// The tone transducer's transcript "HI THERE WORLDS HI" rewritten through the C
// interface by rule FSTs, rule archives and the homophone replacer. The rules
// are the chain THERE -> 1 -> one -> ONE (tests/fixtures/make_rule_fsts.py),
// so the text shows the order in which they ran.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::string Rule(const std::string &name) { return test::FixturePath("rules/" + name); }

class RuleFstE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    test::SetTransducer(&config_, encoder_, decoder_, joiner_, tokens_);
  }

  std::string Transcribe(const std::string &rule_fsts, const std::string &rule_fars,
                         const std::string &hr_lexicon = "", const std::string &hr_rule = "") {
    config_.rule_fsts = rule_fsts.c_str();
    config_.rule_fars = rule_fars.c_str();
    config_.hr.lexicon = hr_lexicon.c_str();
    config_.hr.rule_fsts = hr_rule.c_str();
    return test::Transcribe(config_, test::Synthesize(test::kToneSpeech));
  }

  // Creation must fail (null, never a process exit) with a message naming `name`.
  void ExpectCreateFails(const std::string &rule_fsts, const std::string &rule_fars,
                         const std::string &name) {
    config_.rule_fsts = rule_fsts.c_str();
    config_.rule_fars = rule_fars.c_str();
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr) << name;
    TovanaDestroyOnlineRecognizer(r);
    EXPECT_NE(err.find(name), std::string::npos) << err;
  }

  std::string dir_ = test::FixturePath("ravel2-transducer/");
  std::string encoder_ = dir_ + "encoder.onnx";
  std::string decoder_ = dir_ + "decoder.onnx";
  std::string joiner_ = dir_ + "joiner.onnx";
  std::string tokens_ = dir_ + "tokens.txt";
  TovanaOnlineRecognizerConfig config_;
};

TEST_F(RuleFstE2eTest, RuleFstsThenRuleArchivesRewriteTheTextInOrder) {
  const std::string there1 = Rule("there-1.fst"), one = Rule("1-one.fst"),
                    upper = Rule("one-ONE.fst");
  struct Case {
    std::string rule_fsts, rule_fars, text;
  } cases[] = {
      {"", "", "HI THERE WORLDS HI"},
      {there1 + "," + one + "," + upper, "", "HI ONE WORLDS HI"},
      {there1 + "," + upper + "," + one, "", "HI one WORLDS HI"},
      {"", Rule("chain.sttable.far"), "HI ONE WORLDS HI"},
      {"", Rule("chain.stlist.far"), "HI ONE WORLDS HI"},
      // Archives run after the rule FSTs, each archive's FSTs in its order.
      {there1, Rule("reverse.far"), "HI one WORLDS HI"},
      {there1 + "," + one, upper, "HI ONE WORLDS HI"},  // a plain FST as an archive
      {upper, there1 + "," + one, "HI one WORLDS HI"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Transcribe(c.rule_fsts, c.rule_fars), c.text)
        << "rule_fsts=" << c.rule_fsts << " rule_fars=" << c.rule_fars;
  }
}

TEST_F(RuleFstE2eTest, HomophoneReplacerRunsAfterTheRules) {
  const std::string cjk = Rule("there-cjk.fst");  // THERE -> 拟好
  const std::string lexicon = test::FixturePath("hr/lexicon.txt");
  const std::string hr_rule = test::FixturePath("hr/rule.fst");  // ni3hao3 -> 你好
  EXPECT_EQ(Transcribe(cjk, "", lexicon, hr_rule), "HI 你好 WORLDS HI");
  // Without its rule FST no replacer is built.
  EXPECT_EQ(Transcribe(cjk, "", lexicon, ""), "HI 拟好 WORLDS HI");
}

// The NeMo and Parakeet back ends give the same transcript and pass it
// through the same rules and replacer.
TEST_F(RuleFstE2eTest, NeMoAndParakeetResultsGoThroughTheRulesToo) {
  const std::string cjk = Rule("there-cjk.fst");
  const std::string lexicon = test::FixturePath("hr/lexicon.txt");
  const std::string hr_rule = test::FixturePath("hr/rule.fst");
  for (const char *family : {"nemo-transducer", "parakeet-unified"}) {
    SCOPED_TRACE(family);
    const std::string dir = test::FixturePath(std::string(family) + "/");
    const std::string encoder = dir + "encoder.onnx", decoder = dir + "decoder.onnx",
                      joiner = dir + "joiner.onnx", tokens = dir + "tokens.txt";
    test::SetTransducer(&config_, encoder, decoder, joiner, tokens);
    EXPECT_EQ(Transcribe(Rule("there-1.fst") + "," + Rule("1-one.fst"), Rule("one-ONE.fst")),
              "HI ONE WORLDS HI");
    EXPECT_EQ(Transcribe(cjk, "", lexicon, hr_rule), "HI 你好 WORLDS HI");
  }
}

TEST_F(RuleFstE2eTest, UnreadableRulesAndArchivesFailCreation) {
  for (const char *far : {"not-an-fst.txt", "truncated.far", "truncated-stlist.far"}) {
    ExpectCreateFails("", Rule(far), Rule(far));
  }
  ExpectCreateFails(Rule("not-an-fst.txt"), "", Rule("not-an-fst.txt"));
  ExpectCreateFails(Rule("there-1.fst") + ",", "", "Rule fst '' does not exist.");
}

// Rule FSTs and archives that would crash, hang or leak at creation or at
// the first result give a null recognizer and a message naming the file.
TEST_F(RuleFstE2eTest, DamagedRulesAndArchivesFailCreation) {
  for (const char *name : {"arc-beyond-states.fst", "states-no-start.fst",
                           "rule-negative-cycle.fst", "rule-neginf-cycle.fst",
                           "many-states.fst"}) {
    const std::string path = test::FixturePath(std::string("damaged/") + name);
    ExpectCreateFails(path, "", path);
    ExpectCreateFails("", path, path);
  }
  for (const char *name : {"stlist-bad-entry.far", "sttable-wrong-version.far",
                           "sttable-empty-junk.far", "farcreate-cut-66.far"}) {
    const std::string path = test::FixturePath(std::string("damaged/") + name);
    ExpectCreateFails("", path, path);
  }
}

TEST_F(RuleFstE2eTest, ConfiguredNamesNeverRunCommands) {
  test::TempDir dir;
  std::string marker = dir.path() + "/ran";
  std::string script = dir.WriteFile("rule", "#!/bin/sh\ntouch '" + marker + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // Files with these names exist, so only their form can refuse them.
  std::string pipe = dir.WriteFile("rule |");
  std::string offset = dir.WriteFile("rule:0");
  ExpectCreateFails(pipe, "", pipe + "' is not a plain file name");
  ExpectCreateFails("", pipe, pipe + "' is not a plain file name");
  ExpectCreateFails(offset, "", offset + "' is not a plain file name");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a configured name ran a command";
}

}  // namespace
}  // namespace tovana

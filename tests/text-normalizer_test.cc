#include "peltofst/csrc/text-normalizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/test_util.h"

namespace peltofst {
namespace {

using fst::StdArc;
using fst::StdVectorFst;

// A one-state rule: copies the bytes `copy` at cost 1 and maps `from` to the
// labels `to` (0 is epsilon) at cost 0. With `empty_final` false the empty
// text is rejected.
TextNormalizer *Rule(const std::string &copy, int from, const std::vector<int> &to,
                     bool empty_final = true) {
  StdVectorFst f;
  f.AddState();
  f.SetStart(0);
  StdArc::StateId done = 0;
  if (!empty_final) {
    done = f.AddState();
    f.SetFinal(done, StdArc::Weight::One());
    // Every accepted text ends by an epsilon to the final state.
    f.AddArc(0, StdArc(0, 0, StdArc::Weight::One(), done));
  } else {
    f.SetFinal(0, StdArc::Weight::One());
  }
  for (char c : copy) {
    int b = static_cast<unsigned char>(c);
    f.AddArc(0, StdArc(b, b, 1.0f, 0));
  }
  StdArc::StateId s = 0;
  for (size_t j = 0; j < to.size(); ++j) {
    StdArc::StateId next = j + 1 == to.size() ? 0 : f.AddState();
    f.AddArc(s, StdArc(j == 0 ? from : 0, to[j], 0.0f, next));
    s = next;
  }
  return new TextNormalizer(new fst::ConstFst<StdArc>(f));
}

std::vector<int> Bytes(const std::string &s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

std::string FixtureRule(const std::string &name) {
  return tovana::test::FixturePath("rules/" + name);
}

TEST(TextNormalizerTest, RuleFilesRewriteInTheOrderApplied) {
  TextNormalizer one(FixtureRule("1-one.fst"));  // vector FST
  TextNormalizer upper(FixtureRule("one-ONE.fst"));  // const FST
  EXPECT_EQ(one.Normalize("a1b"), "aoneb");
  EXPECT_EQ(upper.Normalize(one.Normalize("1 and 1")), "ONE and ONE");
  EXPECT_EQ(one.Normalize(upper.Normalize("1 and 1")), "one and one");
  EXPECT_EQ(one.Normalize("no digits"), "no digits");
}

TEST(TextNormalizerTest, RejectedTextComesBackUnchangedAndEmptyStaysEmpty) {
  std::unique_ptr<TextNormalizer> digits(Rule("0123456789", '1', Bytes("one")));
  EXPECT_EQ(digits->Normalize("12"), "one2");
  // The rule has no arcs for letters: the text must survive, not vanish.
  EXPECT_EQ(digits->Normalize("a1"), "a1");
  EXPECT_EQ(digits->Normalize(""), "");
  std::unique_ptr<TextNormalizer> nonempty(Rule("ab", 'x', Bytes("y"), false));
  EXPECT_EQ(nonempty->Normalize(""), "");
  EXPECT_EQ(nonempty->Normalize("axb"), "ayb");
}

TEST(TextNormalizerTest, OutputZeroIsDroppedOnlyWhenAsked) {
  std::unique_ptr<TextNormalizer> drop(Rule("ab", 'x', {0}));
  EXPECT_EQ(drop->Normalize("axb", true), "ab");
  EXPECT_EQ(drop->Normalize("axb", false), std::string("a\0b", 3));
}

TEST(TextNormalizerTest, PhrasesAreAlignedBytewiseWithZeroPadding) {
  using Arcs = std::vector<std::tuple<int, int>>;
  auto arcs = [](const StdVectorFst &f) {
    Arcs out;
    for (StdArc::StateId s = f.Start(); f.Final(s) == StdArc::Weight::Zero();) {
      fst::ArcIterator<StdVectorFst> it(f, s);
      out.emplace_back(it.Value().ilabel, it.Value().olabel);
      s = it.Value().nextstate;
    }
    return out;
  };
  EXPECT_EQ(arcs(TextNormalizer::PhrasesToFst({"ab"}, {"xyz"})),
            (Arcs{{'a', 'x'}, {'b', 'y'}, {0, 'z'}}));
  EXPECT_EQ(arcs(TextNormalizer::PhrasesToFst({"abc", "d"}, {"xy", "e"})),
            (Arcs{{'a', 'x'}, {'b', 'y'}, {'c', 0}, {'d', 'e'}}));
  EXPECT_EQ(arcs(TextNormalizer::StringToFst("\xe4z")), (Arcs{{0xe4, 0xe4}, {'z', 'z'}}));

  std::unique_ptr<TextNormalizer> copy(Rule("abc", 'x', Bytes("y")));
  EXPECT_EQ(copy->NormalizePhrases({"a", "b"}, {"a"}), "");
  std::string out = "kept";
  EXPECT_FALSE(copy->NormalizePhrases({"a", "b"}, {"a"}, &out));
  EXPECT_EQ(out, "kept");
}

TEST(TextNormalizerTest, PhraseTextKeepsWordsTheRuleCopiesAndOnlyOutputWhereItRewrites) {
  TextNormalizer hr(tovana::test::FixturePath("hr/rule.fst"));  // ni3hao3 -> 你好
  // A word longer in bytes than its pronunciation keeps its trailing bytes.
  EXPECT_EQ(hr.NormalizePhrases({"啊"}, {"a1"}), "啊");
  EXPECT_EQ(hr.NormalizePhrases({"啊", "啊"}, {"a1", "a1"}), "啊啊");
  EXPECT_EQ(hr.NormalizePhrases({"说"}, {"shuo1"}), "说");
  EXPECT_EQ(hr.NormalizePhrases({"他", "拟", "好", "啊"}, {"他", "ni3", "hao3", "a1"}),
            "他你好啊");
  // A rewritten word longer than its pronunciation yields only the rule's output.
  EXPECT_EQ(hr.NormalizePhrases({"拟好啊"}, {"ni3hao3"}), "你好");
}

TEST(TextNormalizerTest, RewritesInsideACharactersShareKeepOnlyTheRuleOutput) {
  // "hao3" -> 号, written on the first arcs or on the last ones. The
  // pronunciations are not byte-aligned with their characters: a rewrite
  // starts or ends inside a character's bytes.
  TextNormalizer early(tovana::test::FixturePath("hr/hao3-early.fst"));
  TextNormalizer late(tovana::test::FixturePath("hr/hao3-late.fst"));
  struct Case {
    std::vector<std::string> words, prons;
    std::string out;
  } cases[] = {
      {{"说好"}, {"shuo1hao3"}, "说号"},
      {{"好说"}, {"hao3shuo1"}, "号说"},
      {{"说", "好"}, {"shuo1", "hao3"}, "说号"},
      {{"好", "说"}, {"hao3", "shuo1"}, "号说"},
      {{"说好说"}, {"shuo1hao3shuo1"}, "说号说"},
      // Two-byte characters.
      {{"ωα"}, {"o1hao3"}, "ω号"},
      {{"αω"}, {"hao3o1"}, "号ω"},
      // Mixed with Latin words and with characters that are their own
      // pronunciation (non-ASCII bytes the rule copies).
      {{"ok", "说好"}, {"ok", "shuo1hao3"}, "ok说号"},
      {{"他说好"}, {"他shuo1hao3"}, "他说号"},
      {{"好他"}, {"hao3他"}, "号他"},
      {{"说a"}, {"shuo1a1"}, "说a"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(early.NormalizePhrases(c.words, c.prons), c.out) << c.prons[0] << " early";
    EXPECT_EQ(late.NormalizePhrases(c.words, c.prons), c.out) << c.prons[0] << " late";
  }
}

TEST(TextNormalizerTest, UnreadableRuleFilesThrowNamingThem) {
  for (const std::string &name : {FixtureRule("missing.fst"), FixtureRule("not-an-fst.txt")}) {
    try {
      TextNormalizer t(name);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// A rule whose header falsely claims to be acyclic still rewrites (its claim
// would pick a search order that only works without cycles); a rule with an
// input-epsilon cycle of negative cost, whose cheapest path does not exist,
// is refused when it is read.
TEST(TextNormalizerFileTest, FalseClaimsAndNegativeCyclesInRules) {
  TextNormalizer copier(tovana::test::FixturePath("damaged/rule-claims-acyclic.fst"));
  EXPECT_EQ(copier.Normalize("abc"), "abc");
  const std::string cycle = tovana::test::FixturePath("damaged/rule-negative-cycle.fst");
  try {
    TextNormalizer t(cycle);
    ADD_FAILURE() << cycle;
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(cycle + ": an epsilon cycle of negative cost"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace peltofst

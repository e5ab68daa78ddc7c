#include "csrc/rule-fst-loading.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "peltofst/csrc/text-normalizer.h"
#include "tests/alloc-cap.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::string Damaged(const std::string &name) { return test::FixturePath("damaged/" + name); }

TEST(RuleFstLoadingTest, ArchivesOfEveryFormAreRead) {
  struct Case {
    const char *name;
    size_t count;
  } cases[] = {{"stlist-copier.far", 1}, {"sttable-copier.far", 2}, {"rule-claims-acyclic.fst", 1}};
  for (const auto &c : cases) {
    TextNormalizerList list;
    LoadRuleArchive(Damaged(c.name), &list);
    ASSERT_EQ(list.size(), c.count) << c.name;
    for (const auto &rule : list) EXPECT_EQ(rule->Normalize("abc"), "abc") << c.name;
  }
}

// Archives whose keys or entries lie, and archives that pass every check of
// their own entries yet that OpenFst's archive reader would fail to open (and
// leave allocated) or read past the checked bytes: each is refused with an
// error naming it, without a single allocation its size does not justify.
TEST(RuleFstLoadingTest, DamagedArchivesAreRefusedNamingThem) {
  struct Case {
    const char *name;
    const char *why;
  } cases[] = {
      {"stlist-bad-entry.far", "a damaged or truncated entry: an arc of state 0 leads to state 1000"},
      {"sttable-bad-entry.far", "a damaged or truncated entry: an arc of state 0 leads to state 1000"},
      {"stlist-key-length.far", "a damaged or truncated entry key"},
      {"sttable-key-length.far", "a damaged or truncated entry key"},
      {"sttable-entry-length.far", "more arcs than its bytes hold"},
      {"sttable-wrong-version.far", "unsupported archive version"},
      {"arc-beyond-states.fst", "leads to state 1000"},
      {"type-length.fst", "not an FST archive"},
      {"sttable-obsolete-entry.far", "a damaged or truncated entry: obsolete vector FST version 1"},
      {"sttable-entry-gap.far", "': a damaged or truncated entry"},
      {"sttable-nan-entry.far", "a damaged or truncated entry: state 0 has a final weight of NaN"},
      {"sttable-entry-into-index.far", "a damaged or truncated entry: more arcs than its bytes hold"},
      // No FST at all: bytes that belong to no entry before an empty index, a
      // tool's archive cut short, and archives written with no entries.
      {"sttable-empty-junk.far", "truncated archive"},
      {"farcreate-cut-66.far", "truncated archive"},
      {"sttable-empty.far", "it holds no FSTs"},
      {"stlist-empty.far", "it holds no FSTs"},
  };
  test::ScopedAllocationCap cap(64 << 20);
  for (const auto &c : cases) {
    const std::string far = Damaged(c.name);
    TextNormalizerList list;
    try {
      LoadRuleArchive(far, &list);
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("Cannot read rule far '" + far + "': "),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tovana

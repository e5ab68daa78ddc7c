#include "csrc/rule-fst-loading.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fst/equal.h"
#include "fst/extensions/far/far.h"
#include "fst/fst.h"
#include "peltofst/csrc/fst-check.h"
#include "peltofst/csrc/text-normalizer.h"
#include "tests/alloc-cap.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::string Damaged(const std::string &name) { return test::FixturePath("damaged/" + name); }

size_t OpenDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(fds), end(fds)));
}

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

// Archives of OpenFst's own tools whose constant FSTs have aligned sections,
// at every offset mod 16: each entry is the FST OpenFst's archive reader
// reads, and the rules rewrite as they say.
TEST(RuleFstLoadingTest, AlignedArchivesReadAsOpenFstReadsThem) {
  std::vector<std::pair<std::string, std::string>> cases;  // archive, "abc" rewritten
  for (const std::string kind : {"sttable", "stlist"}) {
    for (const std::string table : {"plain", "symbols"}) {
      for (int length = 2; length <= 17; ++length) {
        cases.emplace_back(kind + "-" + table + "-" + std::to_string(length) + ".far", "bbc");
      }
    }
    cases.emplace_back(kind + "-three.far", "ccc");
  }
  for (const auto &[name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::string far = test::FixturePath("rules/aligned/" + name);
    std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> fsts, theirs;
    EXPECT_EQ(peltofst::ReadCheckedArchive(far, &fsts), "");
    std::unique_ptr<fst::FarReader<fst::StdArc>> reader(fst::FarReader<fst::StdArc>::Open(far));
    ASSERT_NE(reader, nullptr);
    for (; !reader->Done(); reader->Next()) theirs.emplace_back(reader->GetFst()->Copy());
    EXPECT_EQ(fsts.size(), theirs.size());
    for (size_t i = 0; i < std::min(fsts.size(), theirs.size()); ++i) {
      EXPECT_TRUE(fst::Equal(*theirs[i], *fsts[i])) << "entry " << i;
      EXPECT_GT(fst::CountArcs(*fsts[i]), 255u) << "entry " << i;
    }
    TextNormalizerList list;
    try {
      LoadRuleArchive(far, &list);
    } catch (const std::runtime_error &e) {
      ADD_FAILURE() << e.what();
    }
    std::string text = "abc";
    for (const auto &rule : list) text = rule->Normalize(text);
    EXPECT_EQ(text, expected);
  }
}

// What is no archive is refused naming it, from its first bytes: a
// directory, which opens and tells a size it does not have, and a sparse
// file far larger than memory.
TEST(RuleFstLoadingTest, WhatIsNoArchiveIsRefusedNamingIt) {
  test::TempDir dir;
  const std::string sparse = dir.path() + "/sparse.far";
  ASSERT_EQ(truncate(dir.WriteFile("sparse.far", "").c_str(), off_t{1} << 41), 0);
  test::ScopedAllocationCap cap(64 << 20);
  for (const std::string &path : {dir.path(), sparse}) {
    SCOPED_TRACE(path);
    const size_t open_before = OpenDescriptors();
    TextNormalizerList list;
    try {
      LoadRuleArchive(path, &list);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read rule far '" + path +
                                           "': not an FST archive, or it cannot be opened");
    } catch (...) {
      ADD_FAILURE() << "an exception that is not the loader's own";
    }
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(OpenDescriptors(), open_before);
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
      {"sttable-index-backwards.far", "': a damaged archive index"},
      {"sttable-nan-entry.far", "a damaged or truncated entry: state 0 has a final weight of NaN"},
      {"sttable-entry-into-index.far", "a damaged or truncated entry: more arcs than its bytes hold"},
      // An unknown state count: OpenFst would read on through the entries
      // after it and the index.
      {"sttable-unknown-states.far", "a damaged or truncated entry: an unknown number of states"},
      {"sttable-unknown-states-first.far",
       "a damaged or truncated entry: an unknown number of states"},
      {"sttable-unknown-states-padded.far",
       "a damaged or truncated entry: an unknown number of states"},
      // No FST at all: bytes that belong to no entry before an empty index, a
      // tool's archive cut short, and archives written with no entries.
      {"sttable-empty-junk.far", "truncated archive"},
      {"farcreate-cut-66.far", "truncated archive"},
      {"sttable-empty.far", "it holds no FSTs"},
      {"stlist-empty.far", "it holds no FSTs"},
  };
  test::ScopedAllocationCap cap(64 << 20);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string far = Damaged(c.name);
    // Refused the same way every time, leaving no file open.
    const size_t open_before = OpenDescriptors();
    std::string error;
    for (int load = 0; load < 50; ++load) {
      TextNormalizerList list;
      try {
        LoadRuleArchive(far, &list);
        ADD_FAILURE() << "loaded";
      } catch (const std::runtime_error &e) {
        error = e.what();
      }
      EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(OpenDescriptors(), open_before);
    EXPECT_NE(error.find("Cannot read rule far '" + far + "': "), std::string::npos) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    // Nothing is appended unless every entry passes, not even the good
    // entries before the one that fails.
    std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> fsts;
    EXPECT_EQ("Cannot read rule far '" + far + "': " + peltofst::ReadCheckedArchive(far, &fsts),
              error);
    EXPECT_TRUE(fsts.empty());
  }
}

// An archive rewritten while it loads, one entry's state count switching
// between its true 1 and -1 (unknown): each load reads the whole archive or
// refuses it naming it, and nothing else escapes or stays open.
TEST(RuleFstLoadingThreadsTest, AnArchiveRewrittenWhileItLoadsIsReadOrRefused) {
  test::TempDir dir;
  std::string bytes;
  {
    std::ifstream in(Damaged("sttable-copier.far"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Archive magic and version, the key "1", then the first entry's header up
  // to its state count: magic, FST and arc types, version, flags,
  // properties, start state.
  const size_t at = 8 + 5 + 4 + (4 + 6) + (4 + 8) + 4 + 4 + 8 + 8;
  int64_t num_states = 0;
  ASSERT_GT(bytes.size(), at + 8);
  std::memcpy(&num_states, &bytes[at], 8);
  ASSERT_EQ(num_states, 1);
  const std::string far = dir.WriteFile("changing.far", bytes);
  const size_t open_before = OpenDescriptors();
  const int fd = open(far.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int64_t count = -1; !done; count = count < 0 ? 1 : -1) {
      if (pwrite(fd, &count, sizeof(count), static_cast<off_t>(at)) != sizeof(count)) break;
    }
  });
  int read = 0, refused = 0;
  for (int load = 0; load < 500; ++load) {
    TextNormalizerList list;
    try {
      LoadRuleArchive(far, &list);
      ++read;
      EXPECT_EQ(list.size(), 2u);
      for (const auto &rule : list) EXPECT_EQ(rule->Normalize("abc"), "abc");
    } catch (const std::runtime_error &e) {
      ++refused;
      EXPECT_NE(std::string(e.what()).find("Cannot read rule far '" + far + "': "),
                std::string::npos)
          << e.what();
    } catch (...) {
      ADD_FAILURE() << "an exception that is not the loader's own";
    }
  }
  done = true;
  writer.join();
  close(fd);
  EXPECT_EQ(OpenDescriptors(), open_before);
  EXPECT_EQ(read + refused, 500);
}

}  // namespace
}  // namespace tovana

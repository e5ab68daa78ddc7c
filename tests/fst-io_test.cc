/*
 * Checks the two FST readers, ReadGraph and ReadFstPeltoGeneric, plus the conversion to ConstFst
 * and MaxInputLabel, against fixture files and small FSTs built in memory. Well-formed graphs pass
 * from a reader into ExpectFixtureGraph or a count of states and arcs. Refusals are told apart by
 * channel: ReadFstPeltoGeneric throws, or gives null when its second argument is false, while
 * ReadGraph gives null and logs to stderr. The readers return raw pointers that the caller owns,
 * so results go into a unique_ptr or are deleted.
 */
#include "peltofst/csrc/fst-io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "fst/compose.h"
#include "fst/vector-fst.h"
#include "tests/alloc-cap.h"
#include "tests/test_util.h"

namespace peltofst {
namespace {

using tovana::test::FixturePath;
using StdFst = fst::Fst<fst::StdArc>;

// Only std::runtime_error is caught. Another type, such as a std::bad_alloc from an oversized
// request, escapes to gtest and fails the test instead of passing for an ordinary refusal.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

// The fixture graph: 0 -1:7/0.25-> 1 -2:8/0.75-> 2/0.5, 0 -3:0/1.5-> 2.
void ExpectFixtureGraph(const StdFst &f) {
  // An ASSERT in this helper returns from the helper alone; the calling test carries on with its
  // next statement.
  ASSERT_EQ(f.Start(), 0);
  struct Arc {
    int state, ilabel, olabel;
    float weight;
    int next;
  } expected[] = {{0, 1, 7, 0.25f, 1}, {0, 3, 0, 1.5f, 2}, {1, 2, 8, 0.75f, 2}};
  int i = 0;
  int num_states = 0;
  for (fst::StateIterator<StdFst> siter(f); !siter.Done(); siter.Next()) {
    ++num_states;
    for (fst::ArcIterator<StdFst> aiter(f, siter.Value()); !aiter.Done(); aiter.Next(), ++i) {
      // Stops before a fourth arc would read past the end of expected.
      ASSERT_LT(i, 3);
      const fst::StdArc &arc = aiter.Value();
      EXPECT_EQ(siter.Value(), expected[i].state);
      EXPECT_EQ(arc.ilabel, expected[i].ilabel);
      EXPECT_EQ(arc.olabel, expected[i].olabel);
      EXPECT_FLOAT_EQ(arc.weight.Value(), expected[i].weight);
      EXPECT_EQ(arc.nextstate, expected[i].next);
    }
  }
  // The loop alone would accept a graph with too few arcs or none, so the totals are compared as
  // well.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(num_states, 3);
  EXPECT_FLOAT_EQ(f.Final(2).Value(), 0.5f);
  // Zero in the tropical semiring is infinity, which marks a state that is not final.
  EXPECT_EQ(f.Final(0), fst::StdArc::Weight::Zero());
}

TEST(FstIoTest, FatalErrorsAreOffFromTheStart) {
  // Nothing in this test sets the flag, so it must already be false when the test runs. Were it
  // true, the composition below would end the process.
  EXPECT_FALSE(FLAGS_fst_error_fatal);
  // Composing two FSTs that are sorted on neither side is an OpenFst error: it must
  // come back as the error property, not end the process.
  fst::StdVectorFst a;
  a.AddState();
  a.AddState();
  a.SetStart(0);
  a.SetFinal(1, fst::TropicalWeight::One());
  // Output labels run 5 then 2 here, and b's input labels do the same, so neither side offers the
  // sorted labels that matching needs.
  a.AddArc(0, fst::StdArc(1, 5, 0, 1));
  a.AddArc(0, fst::StdArc(1, 2, 0, 1));
  fst::StdVectorFst b;
  b.AddState();
  b.AddState();
  b.SetStart(0);
  b.SetFinal(1, fst::TropicalWeight::One());
  b.AddArc(0, fst::StdArc(5, 1, 0, 1));
  b.AddArc(0, fst::StdArc(2, 1, 0, 1));
  fst::StdVectorFst c;
  fst::ComposeOptions opts;
  // Skips the trimming pass after composition, so the check below looks at the result as
  // composition left it.
  opts.connect = false;
  fst::Compose(a, b, &c, opts);
  // With false, only the stored bits are looked at and nothing is computed from the arcs.
  EXPECT_TRUE(c.Properties(fst::kError, false));
}

TEST(FstIoTest, VectorFstIsConvertedToConst) {
  std::unique_ptr<StdFst> read(ReadFstPeltoGeneric(FixturePath("graph.fst")));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Type(), "vector");
  // After release() nothing here deletes the vector FST, so ownership passes with the call.
  std::unique_ptr<fst::ConstFst<fst::StdArc>> c(CastOrConvertToConstFst(read.release()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Type(), "const");
  ExpectFixtureGraph(*c);
}

TEST(FstIoTest, ConstFstIsReturnedItself) {
  StdFst *read = ReadFstPeltoGeneric(FixturePath("graph_const.fst"));
  ASSERT_NE(read, nullptr);
  std::unique_ptr<fst::ConstFst<fst::StdArc>> c(CastOrConvertToConstFst(read));
  // Pointer identity shows that no copy was made. From here read is only an alias of what c owns,
  // and deleting it too would free it twice.
  EXPECT_EQ(static_cast<StdFst *>(c.get()), read);
  ExpectFixtureGraph(*c);
}

TEST(FstIoTest, ReadsFromPipeOffsetAndStandardInput) {
  // A trailing "|" runs a command and reads its output, and ":37" starts reading at byte 37.
  // ReadFailuresThrowOrGiveNull starts the same file one byte early, at 36, and expects a header
  // error.
  for (const std::string &name :
       {"cat " + FixturePath("graph.fst") + " |", "cat " + FixturePath("graph_const.fst") + " |",
        FixturePath("offset37.bin") + ":37", FixturePath("offset5000.bin") + ":5000"}) {
    std::unique_ptr<StdFst> read(ReadFstPeltoGeneric(name));
    ASSERT_NE(read, nullptr) << name;
    ExpectFixtureGraph(*read);
  }
  const std::string path = FixturePath("graph.fst");
  // The block runs in a child process, so redirecting stdin does not touch the other tests. Exit
  // code 2 means the redirection failed, 3 a null result or a wrong final weight, and 0 success.
  // _Exit leaves without running exit handlers.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "rb", stdin) == nullptr) std::_Exit(2);
        std::unique_ptr<StdFst> read(ReadFstPeltoGeneric(""));
        std::_Exit(read != nullptr && read->Final(2).Value() == 0.5f ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FstIoTest, ReadFailuresThrowOrGiveNull) {
  tovana::test::TempDir dir;
  const std::string missing = dir.path() + "/no such.fst";
  // The name "false |" opens, because the command starts, but it yields no bytes. Its failure
  // therefore belongs to the header stage, where the caller can ask for null instead of an
  // exception.
  struct Case {
    std::string name;
    std::string message;
    bool null_without_throw;  // false: the open itself throws
  } cases[] = {
      {missing, "[E] Error opening input stream '" + missing + "'", false},
      {"ark:" + FixturePath("graph.fst"), "[E] Error opening input stream ark:", false},
      {FixturePath("not_an_fst.fst"), "[E] Reading FST: error reading FST header from ", true},
      {FixturePath("graph_log.fst"), "[E] FST with arc type log is not supported.", true},
      {FixturePath("graph_truncated.fst"), "[E] Could not read fst from ", true},
      {"false |", "[E] Reading FST: error reading FST header from 'false |'", true},
      {FixturePath("offset37.bin") + ":36", "[E] Reading FST: error reading FST header", true},
  };
  for (const auto &c : cases) {
    // The delete matters only if a read unexpectedly succeeds: the FST is freed and the missing
    // message then fails the check.
    const std::string error = ErrorOf([&] { delete ReadFstPeltoGeneric(c.name); });
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << "\n" << error;
    if (c.null_without_throw) {
      StdFst *read = nullptr;
      // Since read starts as null, the null check below would also pass after an exception;
      // EXPECT_NO_THROW is what rules that out.
      EXPECT_NO_THROW(read = ReadFstPeltoGeneric(c.name, false)) << c.name;
      EXPECT_EQ(read, nullptr) << c.name;
    }
  }
}

TEST(FstIoTest, CastOrConvertRefusesOtherTypes) {
  fst::StdVectorFst v;
  v.AddState();
  v.SetStart(0);
  // A non-vector, non-const FST type: the delayed-composition wrapper.
  auto *other = new fst::ComposeFst<fst::StdArc>(v, v);
  const std::string error = ErrorOf([&] { delete CastOrConvertToConstFst(other); });
  // The message carries the source text of the failed condition, so renaming real_type or
  // reordering the comparison breaks this expectation.
  EXPECT_NE(error.find("[E] Check failed!\nx: real_type == \"vector\" || real_type == \"const\""),
            std::string::npos)
      << error;
}

TEST(FstIoTest, ReadGraphReadsVectorAndConst) {
  for (const char *name : {"graph.fst", "graph_const.fst"}) {
    std::unique_ptr<StdFst> g(ReadGraph(FixturePath(name)));
    ASSERT_NE(g, nullptr) << name;
    ExpectFixtureGraph(*g);
    // Input labels are 1, 2 and 3. An answer of 8 would mean that output labels had been read.
    EXPECT_EQ(MaxInputLabel(*g), 3);
  }
}

// A path that is a pipe (/dev/fd/N, as a shell's process substitution gives)
// is read by both readers.
TEST(FstIoTest, BothReadersReadAPipePath) {
  for (const char *name : {"graph.fst", "graph_const.fst"}) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // bytes.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (bool graph : {true, false}) {
      // Reading drains a pipe and it cannot be rewound, so each reader gets a new one. A reader
      // also cannot go back to the start after looking at the header.
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // The file fits in the pipe's buffer.
      ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      // The write end must be closed before reading, or a reader that reads on to the end of input
      // would wait forever.
      close(fds[1]);
      const std::string path = "/dev/fd/" + std::to_string(fds[0]);
      std::unique_ptr<StdFst> f(graph ? ReadGraph(path) : ReadFstPeltoGeneric(path));
      // The path names this descriptor by number, so it has to stay open until the reader has
      // returned.
      close(fds[0]);
      ASSERT_NE(f, nullptr) << name << (graph ? " ReadGraph" : " ReadFstPeltoGeneric");
      ExpectFixtureGraph(*f);
    }
  }
}

TEST(FstIoTest, ReadGraphLogsAndGivesNull) {
  tovana::test::TempDir dir;
  const std::string last = "Error reading FST (after reading header).";
  // A missing file is expected to log three lines but a directory only two: the directory can be
  // opened, and the failure comes when its header is read.
  struct Case {
    std::string path;
    std::vector<std::string> lines;  // ReadGraph's lines, all of them, in this order
  } cases[] = {
      // One line says what is wrong, and no step after it logs a name it
      // never read.
      {dir.path() + "/missing.fst",
       {"Could not open decoding-graph FST " + dir.path(), "Reading FST: error reading FST header.",
        last}},
      {FixturePath("not_an_fst.fst"), {"Reading FST: error reading FST header.", last}},
      {FixturePath("graph_log.fst"), {"FST with arc type log not supported", last}},
      {FixturePath("graph_truncated.fst"), {"Reading FST: more states than its bytes hold", last}},
      {dir.path(), {"Reading FST: error reading FST header.", last}},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    StdFst *g = ReadGraph(c.path);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g, nullptr) << c.path;
    size_t at = 0, count = 0;
    for (const std::string &line : c.lines) {
      // Finds the next log tag, then the expected text after it. Position at ends on the text,
      // past its own tag, so the next round cannot match the same log entry again and the order is
      // enforced.
      const size_t found = log.find("fst-io.cc:ReadGraph:", at);
      at = found == std::string::npos ? found : log.find(line, found);
      ASSERT_NE(at, std::string::npos) << c.path << ": no \"" << line << "\" in order\n" << log;
    }
    // The ordered search above ignores extra entries, so the tags are counted too: one unexpected
    // line makes count exceed the size of the list.
    for (size_t p = log.find("ReadGraph:"); p != std::string::npos; p = log.find("ReadGraph:", p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.lines.size()) << c.path << "\n" << log;
  }
}

TEST(FstIoTest, MaxInputLabel) {
  fst::StdVectorFst v;
  // An FST without states has no labels and gives 0.
  EXPECT_EQ(MaxInputLabel(v), 0);
  v.AddState();
  v.AddState();
  v.SetStart(0);
  v.AddArc(0, fst::StdArc(5, 0, 0, 1));
  // The largest label is neither on the first state nor on the last arc: 5 comes before it and 0
  // after it, so stopping early or keeping the latest value would fail.
  v.AddArc(1, fst::StdArc(900, 2, 0, 0));
  v.AddArc(1, fst::StdArc(0, 3, 0, 0));
  EXPECT_EQ(MaxInputLabel(v), 900);
}

// Crafted files (tests/fixtures/make_damaged_fsts.py) that lie about their
// states, lengths or counts. Every reader refuses them without crashing and
// without a single allocation the file's size does not justify.
TEST(FstIoTest, DamagedFilesAreRefusedByEveryReader) {
  // The boundary cases sit one step outside the valid range: with 2 states the valid numbers are 0
  // and 1, so an arc or a start at state 2 must be refused.
  struct Case {
    const char *name;
    const char *why;  // in the error of ReadFstPeltoGeneric
  } cases[] = {
      {"arc-beyond-states.fst", "an arc of state 0 leads to state 1000, beyond its 2 states"},
      {"start-beyond-states.fst", "start state 5 beyond its 2 states"},
      {"states-no-start.fst", "states but no start state"},
      {"const-arcs-past-end.fst", "state 0 has arcs past the end of the arc array"},
      {"const-arc-beyond-states.fst", "leads to state 7, beyond its 1 states"},
      {"type-length.fst", "error reading FST header from"},
      {"symbols-length.fst", "a damaged symbol table"},
      {"symbols-count.fst", "more symbols than its bytes hold"},
      {"many-states.fst", "more states than its bytes hold"},
      {"many-arcs.fst", "more arcs than its bytes hold"},
      {"many-state-arcs.fst", "more arcs than its bytes hold"},
      {"graph-negative-cycle.fst", "an epsilon cycle of negative cost"},
      {"rule-negative-cycle.fst", "an epsilon cycle of negative cost"},
      {"const-negative-cycle.fst", "an epsilon cycle of negative cost"},
      {"graph-negative-output-cycle.fst", "an epsilon cycle of negative cost"},
      // Exactly at the boundaries.
      {"arc-to-num-states.fst", "an arc of state 0 leads to state 2, beyond its 2 states"},
      {"const-arc-to-num-states.fst", "an arc of state 0 leads to state 1, beyond its 1 states"},
      {"start-at-num-states.fst", "start state 2 beyond its 2 states"},
      {"const-arcs-one-past-end.fst", "state 0 has arcs past the end of the arc array"},
      {"const-no-arcs-at-5.fst", "state 0 has arcs past the end of the arc array"},
      {"const-arc-at-600.fst", "state 0 has arcs past the end of the arc array"},
      {"const-wrong-oeps.fst", "wrong epsilon counts at state 0"},
      {"const-wrong-ieps.fst", "wrong epsilon counts at state 0"},
      {"symbols-cut-in-entry.fst", "a damaged symbol table"},
      // The only fault is a length or count in a symbol table.
      {"symbols-name-length.fst", "a damaged symbol table"},
      {"symbols-word-length.fst", "a damaged symbol table"},
      {"symbols-negative-count.fst", "more symbols than its bytes hold"},
      // Weights no search can add up.
      {"graph-nan-cycle.fst", "an arc of state 0 has a weight of NaN"},
      {"rule-neginf-cycle.fst", "an arc of state 0 has a weight of -inf"},
      {"const-neginf-arc.fst", "an arc of state 0 has a weight of -inf"},
      {"nan-final.fst", "state 0 has a final weight of NaN"},
      {"const-neginf-final.fst", "state 0 has a final weight of -inf"},
  };
  // A request above 64 MiB fails instead of taking the machine's memory when a file claims a huge
  // count. The check at the end of each round is tighter, at 1 MiB (1,048,576 bytes).
  tovana::test::ScopedAllocationCap cap(64 << 20);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(std::string("damaged/") + c.name);
    // Without an argument this only records allocations. It is made anew for each file, so the
    // largest one is charged to the file that caused it.
    tovana::test::ScopedAllocationFault allocations;
    testing::internal::CaptureStderr();
    StdFst *g = ReadGraph(path);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g, nullptr);
    EXPECT_NE(log.find("Error reading FST (after reading header)."), std::string::npos) << log;
    // A pipe has no length to look up, so a false count must be caught as the bytes arrive, with
    // the same message as for the plain file.
    for (const std::string &name : {path, "cat " + path + " |"}) {
      const std::string error = ErrorOf([&] { delete ReadFstPeltoGeneric(name); });
      EXPECT_NE(error.find(c.why), std::string::npos) << name << "\n" << error;
      StdFst *read = nullptr;
      EXPECT_NO_THROW(read = ReadFstPeltoGeneric(name, false));
      EXPECT_EQ(read, nullptr);
    }
    EXPECT_LT(allocations.Largest(), size_t{1} << 20);
  }
}

// Symbol tables, aligned sections, input-epsilon cycles of cost 0 and cycles
// on labels are all fine, also read through a pipe.
TEST(FstIoTest, ValidFilesPassTheChecks) {
  struct Case {
    const char *name;
    int num_states, num_arcs;
  } cases[] = {{"with-symbols.fst", 3, 2},
               {"with-symbols-aligned.fst", 3, 2},
               {"graph-zero-cycle.fst", 2, 8},
               {"rule-claims-acyclic.fst", 1, 256}};
  for (const auto &c : cases) {
    const std::string path = FixturePath(std::string("damaged/") + c.name);
    std::unique_ptr<StdFst> g(ReadGraph(path));
    std::unique_ptr<StdFst> piped(ReadFstPeltoGeneric("cat " + path + " |"));
    // The list holds plain pointers; g and piped keep ownership until the round ends.
    for (const StdFst *f : {g.get(), piped.get()}) {
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_EQ(fst::CountStates(*f), c.num_states) << c.name;
      EXPECT_EQ(fst::CountArcs(*f), c.num_arcs) << c.name;
    }
  }
  std::unique_ptr<StdFst> g(ReadGraph(FixturePath("damaged/with-symbols.fst")));
  ASSERT_NE(g->InputSymbols(), nullptr);
  // Looking up a symbol proves that the table was loaded with its contents, not merely skipped to
  // reach the states.
  EXPECT_EQ(g->InputSymbols()->Find(2), "b");
}

// Stored property bits are kept only where the FST has them. A rule FST keeps
// exactly what OpenFst's own reader gives; a graph keeps the claims one pass
// over its arcs settles and drops those it would take a search to verify.
TEST(FstIoTest, FalsePropertyBitsAreReplaced) {
  for (const char *name : {"claims-ilabel-sorted.fst", "const-claims-ilabel-sorted.fst"}) {
    std::unique_ptr<StdFst> g(ReadGraph(FixturePath(std::string("damaged/") + name)));
    ASSERT_NE(g, nullptr) << name;
    // Such properties come as a pair of bits, yes and no, with neither set meaning unknown. Asking
    // for both shows that the false claim was replaced by the right answer, not just dropped.
    EXPECT_EQ(g->Properties(fst::kILabelSorted | fst::kNotILabelSorted, false),
              fst::kNotILabelSorted)
        << name;
    EXPECT_EQ(g->Properties(fst::kILabelSorted, true), 0u) << name;
  }
  std::unique_ptr<StdFst> rule(ReadFstPeltoGeneric(FixturePath("damaged/rule-claims-acyclic.fst")));
  // ValidFilesPassTheChecks finds 1 state and 256 arcs in this file, so every arc is a self-loop
  // and the FST is cyclic whatever its header claims.
  EXPECT_EQ(rule->Properties(fst::kAcyclic | fst::kCyclic, false), fst::kCyclic);
  // True claims stay: tied input labels are sorted, a self-loop is not
  // topologically sorted, a final weight alone makes an FST weighted.
  const std::string true_claims = FixturePath("damaged/claims-kept.fst");
  const uint64_t claims = fst::kILabelSorted | fst::kNotTopSorted | fst::kWeighted;
  // Both readers run before the first round starts; each round then takes ownership of one result.
  for (StdFst *f : {ReadGraph(true_claims), ReadFstPeltoGeneric(true_claims)}) {
    std::unique_ptr<StdFst> owned(f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Properties(claims, false), claims);
  }
  // Whether an FST is mutable follows the type read, not the file.
  const std::string mutable_const = FixturePath("damaged/const-claims-mutable.fst");
  for (StdFst *f : {ReadGraph(mutable_const), ReadFstPeltoGeneric(mutable_const)}) {
    ASSERT_NE(f, nullptr);
    // The mask covers the expanded, mutable and error bits, so equality also requires that mutable
    // and error are off.
    EXPECT_EQ(f->Properties(fst::kBinaryProperties, false), fst::kExpanded);
    delete f;
  }
  // The bits a graph may keep from its file. Those for cycles, accessibility and determinism are
  // absent, so ReadGraph must leave them unknown even where the stored claim is true.
  const uint64_t kept = fst::kBinaryProperties | fst::kAcceptor | fst::kNotAcceptor |
                        fst::kEpsilons | fst::kNoEpsilons | fst::kIEpsilons | fst::kNoIEpsilons |
                        fst::kOEpsilons | fst::kNoOEpsilons | fst::kILabelSorted |
                        fst::kNotILabelSorted | fst::kOLabelSorted | fst::kNotOLabelSorted |
                        fst::kWeighted | fst::kUnweighted | fst::kTopSorted | fst::kNotTopSorted;
  for (const char *name : {"graph.fst", "graph_const.fst", "damaged/with-symbols.fst"}) {
    const std::string path = FixturePath(name);
    std::unique_ptr<StdFst> graph(ReadGraph(path));
    std::unique_ptr<StdFst> rule(ReadFstPeltoGeneric(path));
    ASSERT_NE(graph, nullptr) << name;
    ASSERT_NE(rule, nullptr) << name;
    std::unique_ptr<StdFst> openfst;
    // OpenFst's readers are tied to one FST type, so the reference has to be read with the class
    // that matches the file.
    if (graph->Type() == "const") {
      openfst.reset(fst::ConstFst<fst::StdArc>::Read(path));
    } else {
      openfst.reset(fst::StdVectorFst::Read(path));
    }
    ASSERT_NE(openfst, nullptr) << name;
    const uint64_t stored = openfst->Properties(fst::kFstProperties, false);
    // Without a stored acyclic claim, the masked comparison below could pass even if the graph
    // reader dropped nothing.
    EXPECT_NE(stored & fst::kAcyclic, 0u) << name;  // a claim the graph reader drops
    EXPECT_EQ(graph->Properties(fst::kFstProperties, false), stored & kept) << name;
    EXPECT_EQ(rule->Properties(fst::kFstProperties, false), stored) << name;
  }
}

}  // namespace
}  // namespace peltofst

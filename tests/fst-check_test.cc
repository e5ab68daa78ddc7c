#include "peltofst/csrc/fst-check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fst/const-fst.h"
#include "fst/equal.h"
#include "fst/symbol-table.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-io.h"
#include "tests/alloc-cap.h"
#include "tests/test_util.h"

namespace peltofst {
namespace {

using Arcs = std::vector<std::tuple<int, int, float, int>>;  // from, ilabel, weight, to

fst::StdVectorFst Build(int num_states, const Arcs &arcs) {
  fst::StdVectorFst f;
  for (int s = 0; s < num_states; ++s) f.AddState();
  f.SetStart(0);
  for (const auto &[from, ilabel, weight, to] : arcs) {
    f.AddArc(from, fst::StdArc(ilabel, 0, weight, to));
  }
  return f;
}

// Only cycles of input-epsilon arcs with a negative cost are refused, and
// they are found by their exact cost, whatever the size of the arcs beside
// them. H is 2^127: H + -0.5 rounds to H even in doubles, so a sum in
// floating point would lose the loop. Every weight is a power of two or the
// largest float, so every cycle's cost below is exact. Every checked reader
// gives the verdict of the check: ReadGraph (and the LODR FST),
// ReadFstPeltoGeneric (and the text normaliser), and the archive reader, each
// of the FST as a vector and as a constant FST.
TEST(FstCheckTest, OnlyNegativeInputEpsilonCyclesAreRefused) {
  const float h = std::ldexp(1.0f, 127), max = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::string negative = "an epsilon cycle of negative cost";
  struct Case {
    const char *what;
    int num_states;
    Arcs arcs;
    std::string why;
  } cases[] = {
      {"negative self-loop", 1, {{0, 0, -0.5f, 0}}, negative},
      {"negative pair", 2, {{0, 0, -1, 1}, {1, 0, 0.5f, 0}}, negative},
      {"zero-cost pair", 2, {{0, 0, -1, 1}, {1, 0, 1, 0}}, ""},
      {"negative cycle on a label", 2, {{0, 3, -1, 1}, {1, 0, -1, 0}}, ""},
      {"negative arcs without a cycle", 3, {{0, 0, -1, 1}, {1, 0, -1, 2}, {0, 0, -5, 2}}, ""},
      // Beside huge arcs.
      {"negative loop on the state a huge pair leaves", 2,
       {{0, 0, -0.5f, 0}, {0, 0, h, 1}, {1, 0, -h, 0}}, negative},
      {"the same beside the largest floats", 2,
       {{0, 0, -0.5f, 0}, {0, 0, max, 1}, {1, 0, -max, 0}}, negative},
      {"negative loop on the state a huge arc reaches", 2,
       {{0, 0, h, 1}, {1, 0, -h, 0}, {1, 0, -0.5f, 1}}, negative},
      {"the smallest negative loop", 2, {{0, 0, -tiny, 0}, {0, 0, h, 1}, {1, 0, -h, 0}}, negative},
      {"negative cycle through the huge arcs", 3,
       {{0, 0, h, 1}, {1, 0, -0.5f, 2}, {2, 0, -h, 0}}, negative},
      {"negative cycle a huge arc reaches", 3,
       {{0, 0, h, 1}, {1, 0, -0.5f, 2}, {2, 0, 0.25f, 1}, {1, 0, -h, 0}}, negative},
      // Cycles of cost zero or more.
      {"positive loop beside a huge pair", 2, {{0, 0, 0.5f, 0}, {0, 0, h, 1}, {1, 0, -h, 0}}, ""},
      {"the smallest positive loop", 2, {{0, 0, tiny, 0}, {0, 0, h, 1}, {1, 0, -h, 0}}, ""},
      {"zero loop beside the largest floats", 2,
       {{0, 0, 0.0f, 0}, {0, 0, -max, 1}, {1, 0, max, 0}}, ""},
      {"zero cycle through the huge arcs", 4,
       {{0, 0, h, 1}, {1, 0, -0.5f, 2}, {2, 0, 0.5f, 3}, {3, 0, -h, 0}}, ""},
      {"zero cycle a huge arc reaches", 3,
       {{0, 0, h, 1}, {1, 0, -0.5f, 2}, {2, 0, 0.5f, 1}, {1, 0, -h, 0}}, ""},
  };
  tovana::test::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fst::StdVectorFst f = Build(c.num_states, c.arcs);
    EXPECT_EQ(CheckEpsilonCycles(f), c.why);
    const std::string path = dir.path() + "/cycle.fst";
    for (bool as_const : {false, true}) {
      SCOPED_TRACE(as_const ? "const" : "vector");
      ASSERT_TRUE(as_const ? fst::StdConstFst(f).Write(path) : f.Write(path));
      testing::internal::CaptureStderr();
      std::unique_ptr<fst::StdFst> graph(ReadGraph(path));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(graph == nullptr, !c.why.empty());
      std::string error;
      try {
        delete ReadFstPeltoGeneric(path);
      } catch (const std::runtime_error &e) {
        error = e.what();
      }
      EXPECT_EQ(error.empty(), c.why.empty()) << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
      std::vector<std::unique_ptr<fst::StdFst>> fsts;
      EXPECT_EQ(ReadCheckedArchive(path, &fsts),
                c.why.empty() ? "" : "a damaged or truncated entry: " + c.why);
      EXPECT_EQ(fsts.size(), c.why.empty() ? 1u : 0u);
    }
  }
}

// The search for a negative cycle is bounded: a ring whose cost spreads one
// state per round over all its arcs is refused rather than checked for long.
TEST(FstCheckTest, CycleSearchIsBounded) {
  const int n = 20000;
  Arcs ring;
  for (int s = 0; s < n; ++s) {
    ring.emplace_back(s, 0, s == 1 ? -1.0f : s == 2 ? 1.0f : 0.0f, (s + n - 1) % n);
  }
  EXPECT_EQ(CheckEpsilonCycles(Build(n, ring)),
            "epsilon cycles too large to check for negative cost");
}

// Serves `first` until it has been read (or skipped) to its end and a seek
// goes back, then `second` (of the same length): a file rewritten between a
// pass that reads it through and the read that follows, or a stream that
// gives other bytes when read again.
class ChangingBuf : public std::streambuf {
 public:
  ChangingBuf(std::string first, std::string second)
      : first_(std::move(first)), second_(std::move(second)) {
    Serve(first_, 0);
  }

  bool changed() const { return changed_; }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type here = gptr() - eback();
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here
                                                                                      : size();
    // A skip to the end passes over the bytes as a read would.
    read_through_ = read_through_ || (dir == std::ios_base::cur && off > 0 && base + off == size());
    return seekpos(base + off, std::ios_base::in);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    const off_type here = gptr() - eback();
    // At the end by reading, not by a seek there (which measures the size).
    read_through_ = read_through_ || (here == size() && here != last_seek_);
    if (pos < 0 || pos > size()) return pos_type(off_type(-1));
    if (read_through_ && pos < size()) changed_ = true;
    Serve(changed_ ? second_ : first_, pos);
    last_seek_ = pos;
    return pos;
  }

 private:
  off_type size() const { return static_cast<off_type>(first_.size()); }

  void Serve(std::string &bytes, off_type pos) {
    setg(&bytes[0], &bytes[0] + pos, &bytes[0] + bytes.size());
  }

  std::string first_, second_;
  bool read_through_ = false, changed_ = false;
  off_type last_seek_ = 0;
};

// The bytes of `f` written as a vector or a constant FST file.
std::string FileBytes(const fst::StdVectorFst &f, bool as_const) {
  std::ostringstream os;
  if (as_const) {
    fst::StdConstFst(f).Write(os, fst::FstWriteOptions());
  } else {
    f.Write(os, fst::FstWriteOptions());
  }
  return os.str();
}

// A graph of 64 states whose every state has an arc, so that the file's last
// four bytes are the next state of its last arc.
std::string GraphBytes(bool as_const) {
  fst::StdVectorFst g;
  for (int s = 0; s < 64; ++s) g.AddState();
  g.SetStart(0);
  g.SetFinal(63, 0);
  for (int s = 0; s < 64; ++s) g.AddArc(s, fst::StdArc(1 + s % 5, 1, 0.5f, (s + 1) % 64));
  return FileBytes(g, as_const);
}

std::string WithLastNextState(std::string bytes, int32_t state) {
  std::memcpy(&bytes[bytes.size() - 4], &state, 4);
  return bytes;
}

// The bytes with another start state in the header.
std::string WithStart(std::string bytes, bool as_const, int64_t start) {
  // Magic number, FST type, arc type, version, flags, properties.
  const size_t at = 4 + (4 + (as_const ? 5 : 6)) + (4 + 8) + 4 + 4 + 8;
  std::memcpy(&bytes[at], &start, sizeof(start));
  return bytes;
}

// What is handed on is what was checked: when the bytes change between the
// checks and the read, the result is refused or is the FST that was read,
// never one with an arc past its states. The header is read once: a start
// state changed in the second bytes is not seen.
TEST(FstCheckTest, BytesThatChangeWhileReadingAreNeverHandedOnUnchecked) {
  struct Case {
    bool as_const;
    bool start;  // the second bytes change the start state, not the last arc
    int32_t value;  // the new start state or the last arc's next state
    const char *why;  // empty when what is read is a sound FST
  } cases[] = {
      {true, false, 5000000, "an arc of state 63 leads to state 5000000, beyond its 64 states"},
      {false, false, 5000000, "an arc of state 63 leads to state 5000000, beyond its 64 states"},
      {true, false, -7, "an arc of state 63 leads to state -7, beyond its 64 states"},
      {true, false, 17, ""},
      {false, false, 17, ""},
      {true, true, 5000000, ""},
      {false, true, 5000000, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.as_const ? "const " : "vector ") + (c.start ? "start " : "") +
                 std::to_string(c.value));
    const std::string bytes = GraphBytes(c.as_const);
    const std::string second = c.start ? WithStart(bytes, c.as_const, c.value)
                                        : WithLastNextState(bytes, c.value);
    for (StoredProperties mode : {StoredProperties::kVerifyInOnePass,
                                  StoredProperties::kRecomputeAll}) {
      ChangingBuf buf(bytes, second);
      std::istream is(&buf);
      const CheckedFst read = ReadCheckedFst(is, mode);
      EXPECT_TRUE(buf.changed());
      EXPECT_EQ(read.why, c.why);
      if (*c.why != '\0') {
        EXPECT_EQ(read.fst, nullptr);
        EXPECT_EQ(read.failure, CheckedFst::kBody);
        continue;
      }
      ASSERT_NE(read.fst, nullptr);
      EXPECT_EQ(read.fst->Start(), 0);
      fst::ArcIterator<fst::StdFst> last(*read.fst, 63);
      EXPECT_EQ(last.Value().nextstate, c.start ? 0 : c.value);
    }
  }
}

// A graph of 3000 states with 0 to 6 arcs each, so that arc counts fall
// anywhere in a buffer of the reader, and symbol tables of 1000 and 3 words.
struct LabelledGraph {
  fst::StdVectorFst fst;
  fst::SymbolTable isymbols{"input words"}, osymbols{"output words"};

  LabelledGraph() {
    for (int k = 0; k < 1000; ++k) isymbols.AddSymbol("w" + std::to_string(k));
    for (const char *word : {"<eps>", "a", "b"}) osymbols.AddSymbol(word);
    for (int s = 0; s < 3000; ++s) fst.AddState();
    fst.SetStart(0);
    fst.SetFinal(2999, 0);
    for (int s = 0; s < 3000; ++s) {
      for (int k = 0; k < s % 7; ++k) {
        fst.AddArc(s, fst::StdArc(1 + (s + k) % 999, k % 3, 0.25f * k, (s + k + 1) % 3000));
      }
    }
    fst.SetInputSymbols(&isymbols);
    fst.SetOutputSymbols(&osymbols);
  }

  std::string Bytes(bool as_const) const { return FileBytes(fst, as_const); }
};

// The parts of LabelledGraph's file that a second read may find changed.
enum class Changed { kInputName, kInputWord, kOutputWord, kArcCount, kNothing };

// Where the length or count lies in the file.
size_t OffsetOf(Changed what, const LabelledGraph &graph, bool as_const) {
  // Magic number, FST type, arc type, version, flags, properties, start,
  // state and arc counts.
  const size_t header = 4 + (4 + (as_const ? 5 : 6)) + (4 + 8) + 4 + 4 + 8 + 8 + 8 + 8;
  // A symbol table: magic number, name, next key, size, then words and keys.
  auto words_at = [](const fst::SymbolTable &table, size_t at) {
    return at + 4 + 4 + table.Name().size() + 8 + 8;
  };
  auto table_bytes = [&](const fst::SymbolTable &table) {
    size_t n = words_at(table, 0);
    for (int64_t k = 0; k < static_cast<int64_t>(table.NumSymbols()); ++k) {
      n += 4 + table.Find(k).size() + 8;
    }
    return n;
  };
  const size_t osymbols = header + table_bytes(graph.isymbols);
  const size_t body = osymbols + table_bytes(graph.osymbols);
  switch (what) {
    case Changed::kInputName:
      return header + 4;
    case Changed::kInputWord:
      return words_at(graph.isymbols, header);
    case Changed::kOutputWord:  // "a", after "<eps>"
      return words_at(graph.osymbols, osymbols) + 4 + 5 + 8;
    case Changed::kArcCount:  // state 1's: state 0 has no arcs
      return body + 4 + 8 + 4;
    case Changed::kNothing:
      break;
  }
  return 0;
}

// The symbol tables OpenFst turns into words, and the arc counts by which it
// reserves memory, are those the checks measured, whatever the stream gives
// when it is read again: a length of 2^31 - 1 that OpenFst itself would
// follow byte by byte for minutes and gigabytes, or an arc count it would
// reserve terabytes for, is never seen, and the load ends at once. Under a
// cap on single allocations, and none larger than the graph needs.
TEST(FstCheckTest, SymbolTablesAndArcCountsAreTheMeasuredOnes) {
  const LabelledGraph graph;
  struct Case {
    const char *what;
    bool as_const;
    Changed changed;
    int64_t value;  // the new length (4 bytes) or arc count (8 bytes)
    bool refused;  // otherwise the FST with the measured tables is read
  } cases[] = {
      {"input table name, vector", false, Changed::kInputName, 0x7fffffff, false},
      {"input table name, const", true, Changed::kInputName, 0x7fffffff, false},
      {"first input word, vector", false, Changed::kInputWord, 0x7fffffff, false},
      {"first input word, const", true, Changed::kInputWord, 0x7fffffff, false},
      {"an output word, vector", false, Changed::kOutputWord, 100000000, false},
      {"an output word, const", true, Changed::kOutputWord, 100000000, false},
      {"arc count, vector", false, Changed::kArcCount, int64_t{1} << 40, true},
      {"nothing, vector", false, Changed::kNothing, 0, false},
      {"nothing, const", true, Changed::kNothing, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = graph.Bytes(c.as_const);
    std::string second = bytes;
    if (c.changed != Changed::kNothing) {
      std::memcpy(&second[OffsetOf(c.changed, graph, c.as_const)], &c.value,
                  c.changed == Changed::kArcCount ? 8 : 4);
    }
    for (StoredProperties mode :
         {StoredProperties::kVerifyInOnePass, StoredProperties::kRecomputeAll}) {
      ChangingBuf buf(bytes, second);
      std::istream is(&buf);
      tovana::test::ScopedAllocationCap cap(64 << 20);
      tovana::test::ScopedAllocationFault allocations;
      const CheckedFst read = ReadCheckedFst(is, mode);
      EXPECT_LT(allocations.Largest(), size_t{1} << 20);
      EXPECT_TRUE(buf.changed());
      if (c.refused) {
        EXPECT_EQ(read.why, "its states and arcs cannot be read");
        EXPECT_EQ(read.fst, nullptr);
        continue;
      }
      if (read.fst == nullptr) {
        ADD_FAILURE() << read.why;
        continue;
      }
      ASSERT_NE(read.fst->InputSymbols(), nullptr);
      ASSERT_NE(read.fst->OutputSymbols(), nullptr);
      EXPECT_EQ(read.fst->InputSymbols()->Name(), graph.isymbols.Name());
      EXPECT_EQ(read.fst->InputSymbols()->LabeledCheckSum(), graph.isymbols.LabeledCheckSum());
      EXPECT_EQ(read.fst->OutputSymbols()->LabeledCheckSum(), graph.osymbols.LabeledCheckSum());
      EXPECT_TRUE(fst::Equal(*read.fst, graph.fst));
    }
  }
}

// Appends a number, or a string after its length, as OpenFst writes them.
template <typename T>
void Put(std::string *bytes, const T &value) {
  bytes->append(reinterpret_cast<const char *>(&value), sizeof(value));
}
void PutString(std::string *bytes, const std::string &text) {
  Put(bytes, static_cast<int32_t>(text.size()));
  *bytes += text;
}

// The bytes of a symbol table as OpenFst lays it out, with any name, next
// free key and (word, key) list, sound or not.
std::string SymbolTableBytes(const std::string &name, int64_t available_key,
                             const std::vector<std::pair<std::string, int64_t>> &words) {
  std::string bytes;
  Put(&bytes, int32_t{2125658996});
  PutString(&bytes, name);
  Put(&bytes, available_key);
  Put(&bytes, static_cast<int64_t>(words.size()));
  for (const auto &[word, key] : words) {
    PutString(&bytes, word);
    Put(&bytes, key);
  }
  return bytes;
}

// Symbol tables are built as OpenFst's own reader builds them, whatever
// their shape: a vector FST of one final state with the input table (and,
// in one case, the same table for output), read by both.
TEST(FstCheckTest, SymbolTablesAreReadAsOpenFstReadsThem) {
  using Words = std::vector<std::pair<std::string, int64_t>>;
  struct Case {
    const char *what;
    int64_t available_key;
    Words words;
    bool both = false;
  } cases[] = {
      {"dense", 3, {{"<eps>", 0}, {"a", 1}, {"b", 2}}},
      {"sparse keys", 0, {{"x", 100}, {"y", 5}, {"z", 7}}},
      {"next key above every key", 1000, {{"<eps>", 0}, {"a", 1}}},
      {"a word twice", 0, {{"a", 1}, {"a", 2}, {"b", 3}}},
      {"a key twice", 0, {{"a", 1}, {"b", 1}}},
      {"no key and a negative key", 0, {{"a", -1}, {"b", -5}, {"c", 0}}},
      {"empty word and NUL bytes", 0, {{"", 0}, {std::string("a\0b", 3), 1}}},
      {"a 300 KB word", 0, {{std::string(300000, 'w'), 4}}},
      {"no words", 42, {}},
      {"both tables the same", 2, {{"<eps>", 0}, {"a", 1}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = SymbolTableBytes(std::string("name\0", 5) + c.what, c.available_key,
                                               c.words);
    std::string bytes;
    Put(&bytes, int32_t{2125659606});
    PutString(&bytes, "vector");
    PutString(&bytes, "standard");
    Put(&bytes, int32_t{2});  // version
    Put(&bytes, static_cast<int32_t>(fst::FstHeader::HAS_ISYMBOLS |
                                     (c.both ? fst::FstHeader::HAS_OSYMBOLS : 0)));
    Put(&bytes, uint64_t{fst::kExpanded | fst::kMutable});
    Put(&bytes, int64_t{0});  // start
    Put(&bytes, int64_t{1});  // states
    Put(&bytes, int64_t{0});  // arcs
    bytes += table;
    if (c.both) bytes += table;
    Put(&bytes, 0.0f);  // final weight
    Put(&bytes, int64_t{0});  // arcs of the state

    std::istringstream plain(bytes), checked(bytes);
    std::unique_ptr<fst::StdVectorFst> expected(
        fst::StdVectorFst::Read(plain, fst::FstReadOptions("<unspecified>")));
    ASSERT_NE(expected, nullptr);
    const CheckedFst read = ReadCheckedFst(checked, StoredProperties::kRecomputeAll);
    ASSERT_NE(read.fst, nullptr) << read.why;
    EXPECT_EQ(read.fst->OutputSymbols() != nullptr, c.both);
    for (auto [want, got] : {std::make_pair(expected->InputSymbols(), read.fst->InputSymbols()),
                             std::make_pair(expected->OutputSymbols(), read.fst->OutputSymbols())}) {
      if (want == nullptr) continue;
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->Name(), want->Name());
      EXPECT_EQ(got->AvailableKey(), want->AvailableKey());
      EXPECT_EQ(got->NumSymbols(), want->NumSymbols());
      EXPECT_EQ(got->CheckSum(), want->CheckSum());
      EXPECT_EQ(got->LabeledCheckSum(), want->LabeledCheckSum());
      for (size_t i = 0; i < want->NumSymbols(); ++i) {
        const int64_t key = want->GetNthKey(i);
        EXPECT_EQ(got->GetNthKey(i), key);
        EXPECT_EQ(got->Find(key), want->Find(key));
        EXPECT_EQ(got->Find(want->Find(key)), key);
      }
    }
  }
}

}  // namespace
}  // namespace peltofst

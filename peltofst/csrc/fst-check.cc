#include "peltofst/csrc/fst-check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "fst/arcfilter.h"
#include "fst/const-fst.h"
#include "fst/dfs-visit.h"
#include "fst/extensions/far/far.h"
#include "fst/properties.h"
#include "fst/test-properties.h"
#include "fst/vector-fst.h"

namespace peltofst {

namespace {

using fst::StdArc;
using StdExpandedFst = fst::ExpandedFst<StdArc>;
using StdConstFst = fst::ConstFst<StdArc>;

// Bytes from the read position of `is` to its end; -1 when the stream cannot
// tell (a pipe). The read position is left where it was.
int64_t BytesLeft(std::istream &is);

constexpr int32_t kFstMagic = 2125659606;
constexpr int32_t kSymbolTableMagic = 2125658996;
// Type names are a few letters; anything longer is not a type.
constexpr int64_t kMaxTypeLength = 256;
// version, flags (int32); properties, start, states, arcs (64 bits).
constexpr int64_t kHeaderFieldBytes = 4 + 4 + 8 + 8 + 8 + 8;
constexpr int64_t kVectorStateBytes = 4 + 8;  // final weight, arc count
constexpr int64_t kConstStateBytes = 4 + 4 * 4;  // final weight, position, three counts
constexpr int64_t kArcBytes = 16;  // labels, weight, next state
constexpr int64_t kAlignment = 16;  // OpenFst's section alignment
constexpr int64_t kMaxStates = std::numeric_limits<int32_t>::max();
// The oldest file versions OpenFst reads.
constexpr int32_t kMinVectorVersion = 2;
constexpr int32_t kMinConstVersion = 1;
// Relaxations spent looking for a negative epsilon cycle before giving up.
constexpr int64_t kMaxCycleWork = int64_t{1} << 27;
// Skips shorter than this read through the stream's buffer; longer ones seek.
constexpr int64_t kSeekThreshold = 1 << 16;
// States of a constant FST's state table checked per read.
constexpr int64_t kStatesPerChunk = 1 << 16;

// The trinary properties one pass over the states and arcs settles exactly,
// the same way OpenFst computes them.
constexpr uint64_t kOnePassProperties =
    fst::kAcceptor | fst::kNotAcceptor | fst::kEpsilons | fst::kNoEpsilons | fst::kIEpsilons |
    fst::kNoIEpsilons | fst::kOEpsilons | fst::kNoOEpsilons | fst::kILabelSorted |
    fst::kNotILabelSorted | fst::kOLabelSorted | fst::kNotOLabelSorted | fst::kWeighted |
    fst::kUnweighted | fst::kTopSorted | fst::kNotTopSorted;

// Reads from a stream while counting the bytes left, so that no length or
// count read from it can ask for more than there is.
class BoundedReader {
 public:
  explicit BoundedReader(std::istream &is) : is_(is), left_(BytesLeft(is)) {}

  int64_t Left() const { return left_; }

  template <typename T>
  bool Read(T *value) {
    return ReadBytes(reinterpret_cast<char *>(value), sizeof(T));
  }

  bool ReadBytes(char *data, int64_t n) {
    if (n < 0 || left_ < n) return false;
    left_ -= n;
    return static_cast<bool>(is_.read(data, n));
  }

  bool ReadString(int64_t max_length, std::string *s) {
    int32_t length = 0;
    if (!Read(&length) || length < 0 || length > max_length || length > left_) return false;
    s->resize(length);
    left_ -= length;
    return static_cast<bool>(is_.read(&(*s)[0], length));
  }

  // The streams measured here can seek (BytesLeft told their size); a long
  // skip seeks rather than reading what it passes over.
  bool Skip(int64_t n) {
    if (n < 0 || n > left_) return false;
    left_ -= n;
    if (n < kSeekThreshold) return static_cast<bool>(is_.ignore(n));
    return static_cast<bool>(is_.seekg(n, std::ios_base::cur));
  }

  // Skips the padding OpenFst puts before an aligned section.
  bool SkipAlignment() {
    const int64_t pos = is_.tellg();
    return pos >= 0 && Skip((kAlignment - pos % kAlignment) % kAlignment);
  }

 private:
  std::istream &is_;
  int64_t left_;
};

std::string CheckSymbolTable(BoundedReader *in) {
  const char *damaged = "a damaged symbol table";
  int32_t magic = 0;
  std::string text;
  int64_t available_key = 0, size = 0;
  if (!in->Read(&magic) || magic != kSymbolTableMagic || !in->ReadString(in->Left(), &text) ||
      !in->Read(&available_key) || !in->Read(&size)) {
    return damaged;
  }
  if (size < 0 || size > in->Left() / (4 + 8)) return "more symbols than its bytes hold";
  for (int64_t i = 0; i < size; ++i) {
    int64_t key = 0;
    if (!in->ReadString(in->Left(), &text) || !in->Read(&key)) return damaged;
  }
  return "";
}

// OpenFst reads a vector FST state by state, reserving what each count asks
// for; with the states stated as -1 it reads to the end of the stream.
std::string CheckVectorBody(BoundedReader *in, const fst::FstHeader &hdr) {
  const int64_t num_states = hdr.NumStates();
  const char *too_many = "more states than its bytes hold";
  if (num_states < -1 || num_states > kMaxStates || num_states > in->Left() / kVectorStateBytes) {
    return too_many;
  }
  for (int64_t s = 0; num_states < 0 || s < num_states; ++s) {
    if (num_states < 0 && in->Left() < 4) break;
    float final_weight = 0;
    int64_t num_arcs = 0;
    if (s >= kMaxStates || !in->Read(&final_weight) || !in->Read(&num_arcs)) return too_many;
    if (num_arcs < 0 || num_arcs > in->Left() / kArcBytes || !in->Skip(num_arcs * kArcBytes)) {
      return "more arcs than its bytes hold";
    }
  }
  return "";
}

// What one pass over the states and arcs finds.
struct Scan {
  std::string why;  // empty when the FST is sound
  uint64_t properties = 0;  // kOnePassProperties as they are
  bool negative_epsilon = false;  // an input-epsilon arc of negative cost
  // Set by the pass over a constant FST's bytes: it saw every state and arc,
  // and (with negative_epsilon) whether the epsilon arcs are free of cycles.
  bool complete = false;
  bool epsilon_acyclic = false;
};

// A weight no search can add up: NaN is never less than anything, and minus
// infinity makes every path through it equally good. Plus infinity is the
// tropical zero (no arc, not final) and fine.
bool UnusableWeight(const StdArc::Weight &w) {
  // One comparison: NaN compares false.
  return !(w.Value() > -std::numeric_limits<float>::infinity());
}

std::string WeightText(const StdArc::Weight &w) {
  return std::isnan(w.Value()) ? "NaN" : "-inf";
}

std::string CheckStart(int64_t start, int64_t num_states) {
  if (num_states > 0 && start == fst::kNoStateId) return "states but no start state";
  if (start != fst::kNoStateId && (start < 0 || start >= num_states)) {
    return "start state " + std::to_string(start) + " beyond its " +
           std::to_string(num_states) + " states";
  }
  return "";
}

// The checks of one pass over the states, in order, and their arcs: every
// next state inside the FST, usable weights, epsilon counts that agree with
// the arcs (a constant FST stores them), and the properties of
// kOnePassProperties, found the way OpenFst's ComputeProperties finds them.
// The states and arcs may come from an FST or from a file's bytes.
class Scanner {
 public:
  explicit Scanner(int64_t num_states) : num_states_(num_states) {}

  bool BeginState(int64_t s, StdArc::Weight final_weight) {
    state_ = s;
    input_eps_ = output_eps_ = 0;
    first_ = true;
    if (UnusableWeight(final_weight)) {
      return Fail("state " + std::to_string(s) + " has a final weight of " +
                  WeightText(final_weight));
    }
    if (final_weight != StdArc::Weight::Zero() && final_weight != StdArc::Weight::One()) {
      weighted_ = true;
    }
    return true;
  }

  bool AddArc(const StdArc &arc) {
    if (arc.nextstate < 0 || arc.nextstate >= num_states_) {
      return Fail("an arc of state " + std::to_string(state_) + " leads to state " +
                  std::to_string(arc.nextstate) + ", beyond its " +
                  std::to_string(num_states_) + " states");
    }
    if (UnusableWeight(arc.weight)) {
      return Fail("an arc of state " + std::to_string(state_) + " has a weight of " +
                  WeightText(arc.weight));
    }
    acceptor_ = acceptor_ && arc.ilabel == arc.olabel;
    input_eps_ += arc.ilabel == 0;
    output_eps_ += arc.olabel == 0;
    epsilons_ = epsilons_ || (arc.ilabel == 0 && arc.olabel == 0);
    if (!first_) {
      isorted_ = isorted_ && arc.ilabel >= prev_ilabel_;
      osorted_ = osorted_ && arc.olabel >= prev_olabel_;
    }
    if (arc.weight != StdArc::Weight::One() && arc.weight != StdArc::Weight::Zero()) {
      weighted_ = true;
    }
    top_sorted_ = top_sorted_ && arc.nextstate > state_;
    if (arc.ilabel == 0 && arc.weight.Value() < 0) negative_epsilon_ = true;
    prev_ilabel_ = arc.ilabel;
    prev_olabel_ = arc.olabel;
    first_ = false;
    return true;
  }

  bool EndState(size_t stored_input_eps, size_t stored_output_eps) {
    if (input_eps_ != stored_input_eps || output_eps_ != stored_output_eps) {
      return Fail("wrong epsilon counts at state " + std::to_string(state_));
    }
    any_input_eps_ = any_input_eps_ || input_eps_ > 0;
    any_output_eps_ = any_output_eps_ || output_eps_ > 0;
    return true;
  }

  const std::string &why() const { return why_; }

  Scan Finish() const {
    Scan scan;
    scan.why = why_;
    scan.negative_epsilon = negative_epsilon_;
    scan.properties = (acceptor_ ? fst::kAcceptor : fst::kNotAcceptor) |
                      (epsilons_ ? fst::kEpsilons : fst::kNoEpsilons) |
                      (any_input_eps_ ? fst::kIEpsilons : fst::kNoIEpsilons) |
                      (any_output_eps_ ? fst::kOEpsilons : fst::kNoOEpsilons) |
                      (isorted_ ? fst::kILabelSorted : fst::kNotILabelSorted) |
                      (osorted_ ? fst::kOLabelSorted : fst::kNotOLabelSorted) |
                      (weighted_ ? fst::kWeighted : fst::kUnweighted) |
                      (top_sorted_ ? fst::kTopSorted : fst::kNotTopSorted);
    return scan;
  }

 private:
  bool Fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  const int64_t num_states_;
  std::string why_;
  int64_t state_ = 0;
  size_t input_eps_ = 0, output_eps_ = 0;
  StdArc::Label prev_ilabel_ = 0, prev_olabel_ = 0;
  bool first_ = true;
  bool acceptor_ = true, epsilons_ = false, any_input_eps_ = false, any_output_eps_ = false;
  bool isorted_ = true, osorted_ = true, weighted_ = false, top_sorted_ = true;
  bool negative_epsilon_ = false;
};

// The input-epsilon arcs of an FST, kept compactly: most states have at most
// one (a back-off arc), so one next state per state, and a side list for the
// states with more. Arcs are added state after state.
class EpsilonGraph {
 public:
  explicit EpsilonGraph(int64_t num_states) : first_(num_states, kNone) {}

  void Add(int32_t from, int32_t to) {
    int32_t &first = first_[from];
    if (first == kNone) {
      first = to;
      return;
    }
    if (first >= 0) {  // a second arc: the state moves to the side list
      more_begin_.push_back(more_.size());
      more_.push_back(first);
      first = -2 - static_cast<int32_t>(more_begin_.size() - 1);
    }
    more_.push_back(to);
  }

  // Whether the arcs form no cycle: a depth-first search that never meets a
  // state still on its path. A byte per state, which stays in the cache
  // where counts of entering arcs would not.
  bool Acyclic() const {
    enum : uint8_t { kNew, kOnPath, kDone };
    const int32_t num_states = static_cast<int32_t>(first_.size());
    std::vector<uint8_t> colour(num_states, kNew);
    std::vector<std::pair<int32_t, size_t>> path;  // state, targets taken
    for (int32_t root = 0; root < num_states; ++root) {
      if (colour[root] != kNew) continue;
      colour[root] = kOnPath;
      path.emplace_back(root, 0);
      while (!path.empty()) {
        const int32_t u = path.back().first;
        const int32_t t = Target(u, path.back().second++);
        if (t == kNone) {
          colour[u] = kDone;
          path.pop_back();
        } else if (colour[t] == kOnPath) {
          return false;
        } else if (colour[t] == kNew) {
          colour[t] = kOnPath;
          path.emplace_back(t, 0);
        }
      }
    }
    return true;
  }

 private:
  static constexpr int32_t kNone = -1;

  // The k-th next state of `s`, or kNone past the last.
  int32_t Target(int32_t s, size_t k) const {
    const int32_t first = first_[s];
    if (first >= 0) return k == 0 ? first : kNone;
    if (first == kNone) return kNone;
    const size_t i = -2 - first;
    const size_t begin = more_begin_[i];
    const size_t end = i + 1 < more_begin_.size() ? more_begin_[i + 1] : more_.size();
    return begin + k < end ? more_[begin + k] : kNone;
  }

  std::vector<int32_t> first_;  // next state, kNone, or -2 - index into more_begin_
  std::vector<size_t> more_begin_;
  std::vector<int32_t> more_;
};

// Fixed-size records of one section of a seekable stream, read a chunk at a
// time: a pass over millions of them makes no call per record, and the
// chunk, reused, stays in the cache.
class RecordCursor {
 public:
  RecordCursor(std::istream &is, int64_t offset, int64_t count, int64_t size)
      : is_(is),
        offset_(offset),
        left_(count),
        size_(size),
        buffer_(std::min<int64_t>(count, kChunkBytes / size) * size) {}

  // The next record's bytes; nullptr when the stream fails.
  const char *Next() {
    if (at_ == filled_) {
      const int64_t n = std::min<int64_t>(left_, buffer_.size() / size_);
      if (n <= 0 || !is_.seekg(offset_) || !is_.read(buffer_.data(), n * size_)) return nullptr;
      offset_ += n * size_;
      left_ -= n;
      at_ = 0;
      filled_ = n * size_;
    }
    const char *record = &buffer_[at_];
    at_ += size_;
    return record;
  }

  void Skip(int64_t count) {
    const int64_t buffered = (filled_ - at_) / size_;
    if (count <= buffered) {
      at_ += count * size_;
      return;
    }
    count -= buffered;
    at_ = filled_;
    count = std::min(count, left_);
    offset_ += count * size_;
    left_ -= count;
  }

 private:
  static constexpr int64_t kChunkBytes = 1 << 20;

  std::istream &is_;
  int64_t offset_, left_, size_;
  std::vector<char> buffer_;
  int64_t at_ = 0, filled_ = 0;
};

struct ConstState {
  StdArc::Weight final_weight;
  uint32_t pos, num_arcs, input_eps, output_eps;
};

ConstState DecodeState(const char *p) {
  float final_weight = 0;
  ConstState state{};
  std::memcpy(&final_weight, p, 4);
  std::memcpy(&state.pos, p + 4, 4);
  std::memcpy(&state.num_arcs, p + 8, 4);
  std::memcpy(&state.input_eps, p + 12, 4);
  std::memcpy(&state.output_eps, p + 16, 4);
  state.final_weight = StdArc::Weight(final_weight);
  return state;
}

StdArc DecodeArc(const char *p) {
  StdArc::Label ilabel = 0, olabel = 0;
  float weight = 0;
  StdArc::StateId nextstate = 0;
  std::memcpy(&ilabel, p, 4);
  std::memcpy(&olabel, p + 4, 4);
  std::memcpy(&weight, p + 8, 4);
  std::memcpy(&nextstate, p + 12, 4);
  return StdArc(ilabel, olabel, StdArc::Weight(weight), nextstate);
}

// Walks the state table and arc array of a constant FST in the file: every
// state's arc range must lie inside the arc array. When `scan` is given and
// the arcs lie state after state, as OpenFst writes them, the walk also does
// the checks of Scanner and of the epsilon cycles, here on the file's bytes:
// a check of the FST once read would touch all its memory a second time, on
// a graph of gigabytes. Empty unless the file is refused.
std::string WalkConstFst(std::istream &is, const fst::FstHeader &hdr, int64_t states_at,
                         int64_t arcs_at, Scan *scan) {
  const int64_t num_states = hdr.NumStates();
  const int64_t num_arcs = hdr.NumArcs();
  bool in_order = scan != nullptr;
  if (in_order) {
    std::string why = CheckStart(hdr.Start(), num_states);
    if (!why.empty()) return why;
  }
  RecordCursor states(is, states_at, num_states, kConstStateBytes);
  RecordCursor arcs(is, arcs_at, num_arcs, kArcBytes);
  Scanner scanner(num_states);
  int64_t next_pos = 0;
  // The epsilon arcs are collected from the state of the first negative one
  // on (only a negative arc can close a negative cycle); those of the states
  // before it are walked again afterwards.
  std::unique_ptr<EpsilonGraph> epsilons;
  int64_t collected_from = num_states, arcs_before = 0;
  for (int64_t s = 0; s < num_states; ++s) {
    const char *record = states.Next();
    if (record == nullptr) return "a truncated state table";
    const ConstState state = DecodeState(record);
    if (uint64_t{state.pos} + state.num_arcs > static_cast<uint64_t>(num_arcs)) {
      return "state " + std::to_string(s) + " has arcs past the end of the arc array";
    }
    if (!in_order) continue;
    if (state.pos != next_pos) {
      in_order = false;  // left to the check of the FST once read
      continue;
    }
    if (!scanner.BeginState(s, state.final_weight)) return scanner.why();
    for (uint32_t i = 0; i < state.num_arcs; ++i) {
      const char *bytes = arcs.Next();
      if (bytes == nullptr) return "a truncated arc array";
      const StdArc arc = DecodeArc(bytes);
      if (!scanner.AddArc(arc)) return scanner.why();
      if (arc.ilabel != 0) continue;
      if (!epsilons && arc.weight.Value() < 0) {
        epsilons = std::make_unique<EpsilonGraph>(num_states);
        collected_from = s;
        arcs_before = next_pos;
        // This state's earlier epsilon arcs.
        RecordCursor again(is, arcs_at + next_pos * kArcBytes, i, kArcBytes);
        for (uint32_t k = 0; k < i; ++k) {
          const char *earlier = again.Next();
          if (earlier == nullptr) return "a truncated arc array";
          const StdArc e = DecodeArc(earlier);
          if (e.ilabel == 0) epsilons->Add(static_cast<int32_t>(s), e.nextstate);
        }
      }
      if (epsilons) epsilons->Add(static_cast<int32_t>(s), arc.nextstate);
    }
    if (!scanner.EndState(state.input_eps, state.output_eps)) return scanner.why();
    next_pos += state.num_arcs;
  }
  if (!in_order) return "";
  *scan = scanner.Finish();
  scan->complete = true;
  if (!epsilons) return "";
  RecordCursor states2(is, states_at, collected_from, kConstStateBytes);
  RecordCursor arcs2(is, arcs_at, arcs_before, kArcBytes);
  for (int64_t s = 0; s < collected_from; ++s) {
    const char *record = states2.Next();
    if (record == nullptr) return "a truncated state table";
    const ConstState state = DecodeState(record);
    uint32_t left = state.input_eps, i = 0;
    for (; i < state.num_arcs && left > 0; ++i) {
      const char *bytes = arcs2.Next();
      if (bytes == nullptr) return "a truncated arc array";
      const StdArc arc = DecodeArc(bytes);
      if (arc.ilabel == 0) {
        epsilons->Add(static_cast<int32_t>(s), arc.nextstate);
        --left;
      }
    }
    arcs2.Skip(state.num_arcs - i);
  }
  scan->epsilon_acyclic = epsilons->Acyclic();
  return "";
}

// A constant FST is a state table and an arc array whose sizes the header
// gives; each state names a range of the arc array.
std::string CheckConstBody(BoundedReader *in, std::istream &is, const fst::FstHeader &hdr,
                           Scan *scan) {
  const int64_t num_states = hdr.NumStates();
  const int64_t num_arcs = hdr.NumArcs();
  const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) || hdr.Version() == 1;
  if (aligned && !in->SkipAlignment()) return "a truncated state table";
  if (num_states < 0 || num_states > kMaxStates ||
      num_states > in->Left() / kConstStateBytes) {
    return "more states than its bytes hold";
  }
  const int64_t states_at = is.tellg();
  if (!in->Skip(num_states * kConstStateBytes)) return "a truncated state table";
  if (aligned && !in->SkipAlignment()) return "a truncated arc array";
  if (num_arcs < 0 || num_arcs > in->Left() / kArcBytes) return "more arcs than its bytes hold";
  const int64_t arcs_at = is.tellg();
  const std::string why = WalkConstFst(is, hdr, states_at, arcs_at, scan);
  if (!why.empty()) return why;
  is.clear();
  is.seekg(arcs_at);
  if (!in->Skip(num_arcs * kArcBytes)) return "more arcs than its bytes hold";
  return "";
}

// Everything OpenFst reads after the header, measured against the bytes
// left, before it reads anything. Leaves `is` after the body. A constant
// FST's states and arcs are also checked as Scanner does, into `scan`, when
// it is given and the file allows (see WalkConstFst).
std::string CheckBodyBytes(std::istream &is, const fst::FstHeader &hdr, Scan *scan = nullptr) {
  if (hdr.ArcType() != StdArc::Type()) return "arc type " + hdr.ArcType() + " is not supported";
  if (hdr.FstType() != "vector" && hdr.FstType() != "const") {
    return "FST type " + hdr.FstType() + " is not supported";
  }
  if (hdr.Start() < fst::kNoStateId || hdr.Start() >= kMaxStates) {
    return "start state " + std::to_string(hdr.Start()) + " beyond its states";
  }
  BoundedReader in(is);
  for (int32_t flag : {fst::FstHeader::HAS_ISYMBOLS, fst::FstHeader::HAS_OSYMBOLS}) {
    if (hdr.GetFlags() & flag) {
      std::string why = CheckSymbolTable(&in);
      if (!why.empty()) return why;
    }
  }
  return hdr.FstType() == "vector" ? CheckVectorBody(&in, hdr)
                                   : CheckConstBody(&in, is, hdr, scan);
}

// Scanner over an FST once read. `F` is the concrete type, whose arc
// iterator reads its arrays directly.
template <class F>
Scan ScanStatesAndArcs(const F &f) {
  Scanner scanner(f.NumStates());
  for (StdArc::StateId s = 0; s < f.NumStates(); ++s) {
    if (!scanner.BeginState(s, f.Final(s))) break;
    bool ok = true;
    for (fst::ArcIterator<F> aiter(f, s); ok && !aiter.Done(); aiter.Next()) {
      ok = scanner.AddArc(aiter.Value());
    }
    if (!ok || !scanner.EndState(f.NumInputEpsilons(s), f.NumOutputEpsilons(s))) break;
  }
  return scanner.Finish();
}

// A constant FST keeps its properties in its implementation and offers no
// setter of its own; the implementation has one. Naming the protected
// accessor through a derived class is what reaches it, without a copy of the
// FST.
class ConstFstProperties : public StdConstFst {
 public:
  static void Set(StdConstFst *f, uint64_t properties) {
    const auto impl = &ConstFstProperties::GetMutableImpl;
    (f->*impl)()->SetProperties(properties, fst::kFstProperties);
  }
};

void SetStoredProperties(fst::Fst<StdArc> *f, uint64_t properties) {
  if (f->Type() == "vector") {
    static_cast<fst::StdVectorFst *>(f)->SetProperties(properties, fst::kFstProperties);
  } else {
    ConstFstProperties::Set(static_cast<StdConstFst *>(f), properties);
  }
}

// The stored claims (each a pair of bits, set or clear) that `scan` settles
// become what it found; with kVerifyInOnePass every other claim is dropped,
// with kRecomputeAll it is recomputed. A false claim (sorted labels, acyclic)
// would make searches skip arcs or take the wrong algorithm; true claims
// stay as stored, so valid files behave as before.
void FixProperties(fst::Fst<StdArc> *f, const Scan &scan, StoredProperties mode) {
  const uint64_t stored = f->Properties(fst::kFstProperties, false);
  const uint64_t claimed = fst::internal::KnownProperties(stored) & fst::kTrinaryProperties;
  uint64_t fixed = (stored & fst::kBinaryProperties) |
                   (scan.properties & claimed & kOnePassProperties);
  const uint64_t others = claimed & ~kOnePassProperties;
  if (mode == StoredProperties::kRecomputeAll && others != 0) {
    uint64_t known = 0;
    const uint64_t computed = fst::internal::ComputeProperties(*f, others, &known);
    fixed |= computed & others & known;
  }
  if (fixed != stored) SetStoredProperties(f, fixed);
}

int64_t BytesLeft(std::istream &is) {
  const std::istream::pos_type here = is.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  if (!is.seekg(0, std::ios_base::end)) {
    is.clear();  // a stream that cannot seek has not moved
    return -1;
  }
  const std::istream::pos_type end = is.tellg();
  is.seekg(here);
  return static_cast<int64_t>(end - here);
}

// Reads a string written as an int32 length and its bytes, refusing a length
// that is negative, above `max_length` or longer than the bytes left.
bool ReadCheckedString(std::istream &is, int64_t max_length, std::string *s) {
  return BoundedReader(is).ReadString(max_length, s);
}

// Reads the FST header at the read position of `is` once its type strings and
// fields are known to fit in the bytes left. False for anything that is no
// header: a bad magic number, a type string that cannot be, too few bytes.
bool ReadFstHeaderChecked(std::istream &is, const std::string &source, fst::FstHeader *hdr) {
  const std::istream::pos_type start = is.tellg();
  BoundedReader in(is);
  int32_t magic = 0;
  std::string type;
  if (start == std::istream::pos_type(-1) || !in.Read(&magic) || magic != kFstMagic ||
      !in.ReadString(kMaxTypeLength, &type) || !in.ReadString(kMaxTypeLength, &type) ||
      in.Left() < kHeaderFieldBytes) {
    return false;
  }
  is.seekg(start);
  return hdr->Read(is, source);
}

// CheckReadFst, given what the walk over a constant FST's bytes found.
std::unique_ptr<fst::Fst<StdArc>> CheckReadFst(std::unique_ptr<fst::Fst<StdArc>> f,
                                               StoredProperties properties, const Scan &walked,
                                               std::string *why) {
  if (!f) {
    *why = "its states and arcs cannot be read";
    return nullptr;
  }
  const bool is_vector = f->Type() == "vector";
  if (!is_vector && f->Type() != "const") {
    *why = "FST type " + f->Type() + " is not supported";
    return nullptr;
  }
  if (f->Properties(fst::kError, false)) {
    *why = "it is marked as failed";
    return nullptr;
  }
  const auto &expanded = static_cast<const StdExpandedFst &>(*f);
  *why = CheckStart(f->Start(), expanded.NumStates());
  if (!why->empty()) return nullptr;
  const Scan scan = walked.complete ? walked
                    : is_vector     ? ScanStatesAndArcs(static_cast<const fst::StdVectorFst &>(*f))
                                    : ScanStatesAndArcs(static_cast<const StdConstFst &>(*f));
  *why = scan.why;
  // Only a negative arc can close a negative cycle: most FSTs stop here.
  if (why->empty() && scan.negative_epsilon && !scan.epsilon_acyclic) {
    *why = CheckEpsilonCycles(expanded);
  }
  if (!why->empty()) return nullptr;
  FixProperties(f.get(), scan, properties);
  return f;
}

}  // namespace

std::unique_ptr<fst::Fst<StdArc>> CheckReadFst(std::unique_ptr<fst::Fst<StdArc>> f,
                                               StoredProperties properties, std::string *why) {
  return CheckReadFst(std::move(f), properties, Scan(), why);
}

CheckedFst ReadCheckedFst(std::istream &stream, const std::string &source,
                          StoredProperties properties) {
  CheckedFst result;
  std::istream *is = &stream;
  // The checks measure every length against the bytes left: a pipe cannot
  // say how many that is, so its bytes are taken in first.
  std::stringstream buffered;
  if (BytesLeft(*is) < 0) {
    buffered << is->rdbuf();
    buffered.clear();
    is = &buffered;
  }
  if (!ReadFstHeaderChecked(*is, source, &result.header)) {
    result.header = fst::FstHeader();
    result.failure = CheckedFst::kHeader;
    return result;
  }
  const fst::FstHeader &hdr = result.header;
  const std::istream::pos_type body = is->tellg();
  Scan walked;
  result.why = CheckBodyBytes(*is, hdr, &walked);
  if (!result.why.empty()) {
    result.failure = hdr.ArcType() != StdArc::Type() ? CheckedFst::kArcType : CheckedFst::kBody;
    return result;
  }
  is->clear();
  is->seekg(body);

  fst::FstReadOptions ropts("<unspecified>", &hdr);
  std::unique_ptr<fst::Fst<StdArc>> f;
  if (hdr.FstType() == "vector") {
    f.reset(fst::StdVectorFst::Read(*is, ropts));
  } else {
    f.reset(StdConstFst::Read(*is, ropts));
  }
  result.fst = CheckReadFst(std::move(f), properties, walked, &result.why);
  if (!result.fst) result.failure = CheckedFst::kBody;
  return result;
}

namespace {

// Checks the FST at the read position of `is` as OpenFst will read it, without
// building it: its header, then its symbol tables and body measured against
// the bytes left. Leaves `is` after the FST. Empty when it can be read;
// otherwise why not.
std::string CheckFstBytes(std::istream &is, const std::string &source) {
  fst::FstHeader hdr;
  if (!ReadFstHeaderChecked(is, source, &hdr)) return "no FST header";
  std::string why = CheckBodyBytes(is, hdr);
  // OpenFst refuses an older version only once it reads the FST.
  const int min_version = hdr.FstType() == "vector" ? kMinVectorVersion : kMinConstVersion;
  if (why.empty() && hdr.Version() < min_version) {
    why = "obsolete " + hdr.FstType() + " FST version " + std::to_string(hdr.Version());
  }
  return why;
}

const char *const kNotAnArchive = "not an FST archive, or it cannot be opened";
const char *const kDamagedEntry = "a damaged or truncated entry";
const char *const kNoFsts = "it holds no FSTs";

std::string CheckKey(std::istream &is) {
  std::string key;
  return ReadCheckedString(is, BytesLeft(is), &key) ? "" : "a damaged or truncated entry key";
}

std::string CheckEntry(std::istream &is, const std::string &far) {
  const std::string why = CheckFstBytes(is, far);
  return why.empty() ? "" : std::string(kDamagedEntry) + ": " + why;
}

// STList: key, FST, key, FST, ..., then an empty key.
std::string CheckSTList(std::istream &is, const std::string &far) {
  int64_t entries = 0;
  for (;; ++entries) {
    std::string key;
    if (!ReadCheckedString(is, BytesLeft(is), &key)) return "a damaged or truncated entry key";
    if (key.empty()) break;
    const std::string why = CheckEntry(is, far);
    if (!why.empty()) return why;
  }
  return entries == 0 ? kNoFsts : "";
}

// STTable: the entries, then their positions, then (the last 8 bytes) their
// count. OpenFst reads the entries one after another from the first position,
// so each must end where the next begins, and the last where the index
// begins.
std::string CheckSTTable(std::istream &is, const std::string &far, int64_t size) {
  const int64_t kHeader = 8;  // magic number and version
  const int64_t kWord = sizeof(int64_t);
  int64_t n = -1;
  if (size < kHeader + kWord || !is.seekg(size - kWord) ||
      !is.read(reinterpret_cast<char *>(&n), kWord) || n < 0 ||
      n > (size - kHeader - kWord) / kWord) {
    return "truncated archive";
  }
  const int64_t index_start = size - kWord - n * kWord;
  std::vector<int64_t> positions(n);
  is.seekg(index_start);
  for (int64_t &pos : positions) {
    if (!is.read(reinterpret_cast<char *>(&pos), kWord) || pos < kHeader || pos >= index_start) {
      return "truncated archive";
    }
  }
  // No entries: the index starts right after the header, or the bytes
  // between belong to nothing (a damaged or cut archive).
  if (n == 0) return index_start == kHeader ? kNoFsts : "truncated archive";
  positions.push_back(index_start);  // where the last entry must end
  is.seekg(positions[0]);
  for (size_t i = 0; i + 1 < positions.size(); ++i) {
    std::string why = CheckKey(is);
    if (why.empty()) why = CheckEntry(is, far);
    if (!why.empty()) return why;
    // The last entry may be followed by padding before the index.
    const int64_t end = is.tellg();
    if (i + 2 < positions.size() ? end != positions[i + 1] : end > positions[i + 1]) {
      return kDamagedEntry;
    }
  }
  return "";
}

}  // namespace

std::string CheckArchiveBytes(const std::string &far) {
  std::ifstream is(far, std::ios_base::in | std::ios_base::binary);
  const int64_t size = BytesLeft(is);
  int32_t magic = 0, version = 0;
  if (size < 0 || !is.read(reinterpret_cast<char *>(&magic), sizeof(magic))) {
    return kNotAnArchive;
  }
  if (magic != fst::kSTTableMagicNumber && magic != fst::kSTListMagicNumber) {
    is.seekg(0);
    fst::FstHeader hdr;
    if (!ReadFstHeaderChecked(is, far, &hdr)) return kNotAnArchive;
    is.seekg(0);
    return CheckEntry(is, far);
  }
  if (!is.read(reinterpret_cast<char *>(&version), sizeof(version)) ||
      version != (magic == fst::kSTListMagicNumber ? fst::kSTListFileVersion
                                                   : fst::kSTTableFileVersion)) {
    return "unsupported archive version";
  }
  return magic == fst::kSTListMagicNumber ? CheckSTList(is, far) : CheckSTTable(is, far, size);
}

std::string CheckEpsilonCycles(const StdExpandedFst &f) {
  // Only a negative arc can close a negative cycle: most FSTs stop here.
  bool negative = false;
  for (StdArc::StateId s = 0; s < f.NumStates() && !negative; ++s) {
    for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      const StdArc &arc = aiter.Value();
      if (arc.ilabel == 0 && arc.weight.Value() < 0) {
        negative = true;
        break;
      }
    }
  }
  if (!negative) return "";

  // The epsilon arcs of a decoding graph (back-off arcs) form no cycle at
  // all, which needs far less than the search below to see.
  const StdArc::StateId num_states = f.NumStates();
  {
    EpsilonGraph epsilons(num_states);
    for (StdArc::StateId s = 0; s < num_states; ++s) {
      for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
        if (aiter.Value().ilabel == 0) epsilons.Add(s, aiter.Value().nextstate);
      }
    }
    if (epsilons.Acyclic()) return "";
  }

  // A cycle lies inside one strongly connected component of the epsilon arcs.
  std::vector<StdArc::StateId> scc;
  uint64_t props = 0;
  fst::SccVisitor<StdArc> visitor(&scc, nullptr, nullptr, &props);
  fst::DfsVisit(f, &visitor, fst::InputEpsilonArcFilter<StdArc>());
  struct Edge {
    StdArc::StateId from, to;
    double weight;
  };
  std::vector<Edge> edges;
  std::vector<int64_t> component_size;
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    if (static_cast<size_t>(scc[s]) >= component_size.size()) component_size.resize(scc[s] + 1);
    ++component_size[scc[s]];
    for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      const StdArc &arc = aiter.Value();
      if (arc.ilabel == 0 && scc[arc.nextstate] == scc[s]) {
        edges.push_back({s, arc.nextstate, arc.weight.Value()});
      }
    }
  }
  if (edges.empty()) return "";
  int64_t passes = 0;
  for (const Edge &e : edges) passes = std::max(passes, component_size[scc[e.from]]);

  // Bellman-Ford from a virtual source joined to every state: without a
  // negative cycle nothing improves any more after `passes` - 1 rounds.
  std::vector<double> dist(num_states, 0.0);
  int64_t work = 0;
  for (int64_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (const Edge &e : edges) {
      if (dist[e.from] + e.weight < dist[e.to]) {
        dist[e.to] = dist[e.from] + e.weight;
        changed = true;
      }
    }
    if (!changed) return "";
    work += static_cast<int64_t>(edges.size());
    if (work > kMaxCycleWork) return "epsilon cycles too large to check for negative cost";
  }
  return "an epsilon cycle of negative cost";
}

}  // namespace peltofst

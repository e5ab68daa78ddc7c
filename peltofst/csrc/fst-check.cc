#include "peltofst/csrc/fst-check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <utility>
#include <vector>

#include "fst/arcfilter.h"
#include "fst/const-fst.h"
#include "fst/dfs-visit.h"
#include "fst/extensions/far/stlist.h"
#include "fst/extensions/far/sttable.h"
#include "fst/properties.h"
#include "fst/symbol-table.h"
#include "fst/test-properties.h"
#include "fst/vector-fst.h"

namespace peltofst {

namespace {

using fst::StdArc;
using StdExpandedFst = fst::ExpandedFst<StdArc>;
using StdConstFst = fst::ConstFst<StdArc>;
using ConstImpl = fst::internal::ConstFstImpl<StdArc, uint32_t>;

constexpr int32_t kFstMagic = 2125659606;
constexpr int32_t kSymbolTableMagic = 2125658996;
// Type names are a few letters; anything longer is not a type.
constexpr int64_t kMaxTypeLength = 256;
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

// The trinary properties one pass over the states and arcs settles exactly,
// the same way OpenFst computes them.
constexpr uint64_t kOnePassProperties =
    fst::kAcceptor | fst::kNotAcceptor | fst::kEpsilons | fst::kNoEpsilons | fst::kIEpsilons |
    fst::kNoIEpsilons | fst::kOEpsilons | fst::kNoOEpsilons | fst::kILabelSorted |
    fst::kNotILabelSorted | fst::kOLabelSorted | fst::kNotOLabelSorted | fst::kWeighted |
    fst::kUnweighted | fst::kTopSorted | fst::kNotTopSorted;

const char *const kNotAnArchive = "not an FST archive, or it cannot be opened";
const char *const kDamagedEntry = "a damaged or truncated entry";
const char *const kNoFsts = "it holds no FSTs";

// Bytes from the read position of `is` to its end; -1 when the stream cannot
// tell (a pipe). The read position is left where it was.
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

// Reads from a stream while counting the bytes left before the stream's
// end, so that no length or count read from it can ask for more than there
// is.
class BoundedReader {
 public:
  explicit BoundedReader(std::istream &is) : is_(is), left_(BytesLeft(is)) {}

  int64_t Left() const { return left_; }

  // From here on, every byte read or skipped is also appended to `copy`
  // (null: no longer), so that what was measured can be parsed again from
  // memory rather than from the stream, whose bytes may have changed.
  void CopyTo(std::string *copy) { copy_ = copy; }

  template <typename T>
  bool Read(T *value) {
    if (left_ < static_cast<int64_t>(sizeof(T))) return false;
    left_ -= sizeof(T);
    if (!is_.read(reinterpret_cast<char *>(value), sizeof(T))) return false;
    if (copy_ != nullptr) copy_->append(reinterpret_cast<const char *>(value), sizeof(T));
    return true;
  }

  bool ReadString(int64_t max_length, std::string *s) {
    int32_t length = 0;
    if (!Read(&length) || length < 0 || length > max_length || length > left_) return false;
    s->resize(length);
    left_ -= length;
    if (!is_.read(&(*s)[0], length)) return false;
    if (copy_ != nullptr) copy_->append(*s);
    return true;
  }

  // Passes over a length-prefixed string that is only measured (keys,
  // symbols), so that no length a file states is ever allocated.
  bool SkipString(int32_t *length) { return Read(length) && *length >= 0 && Skip(*length); }

  // The streams measured here can seek (BytesLeft told their size); a long
  // skip seeks rather than reading what it passes over.
  bool Skip(int64_t n) {
    if (n < 0 || n > left_) return false;
    left_ -= n;
    if (copy_ != nullptr) {
      const size_t at = copy_->size();
      copy_->resize(at + n);
      return static_cast<bool>(is_.read(&(*copy_)[at], n));
    }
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
  std::string *copy_ = nullptr;
};

// Reads the FST header field by field, as OpenFst lays it out, once: OpenFst
// is then handed this header and reads none of its own. False for anything
// that is no header: a bad magic number, a type string that cannot be, too
// few bytes.
bool ReadHeader(BoundedReader *in, fst::FstHeader *hdr) {
  int32_t magic = 0, version = 0, flags = 0;
  uint64_t properties = 0;
  int64_t start = 0, num_states = 0, num_arcs = 0;
  std::string fst_type, arc_type;
  if (!in->Read(&magic) || magic != kFstMagic || !in->ReadString(kMaxTypeLength, &fst_type) ||
      !in->ReadString(kMaxTypeLength, &arc_type) || !in->Read(&version) || !in->Read(&flags) ||
      !in->Read(&properties) || !in->Read(&start) || !in->Read(&num_states) ||
      !in->Read(&num_arcs)) {
    return false;
  }
  hdr->SetFstType(fst_type);
  hdr->SetArcType(arc_type);
  hdr->SetVersion(version);
  hdr->SetFlags(flags);
  hdr->SetProperties(properties);
  hdr->SetStart(start);
  hdr->SetNumStates(num_states);
  hdr->SetNumArcs(num_arcs);
  return true;
}

std::string CheckSymbolTable(BoundedReader *in) {
  const char *damaged = "a damaged symbol table";
  int32_t magic = 0, length = 0;
  int64_t available_key = 0, size = 0;
  if (!in->Read(&magic) || magic != kSymbolTableMagic || !in->SkipString(&length) ||
      !in->Read(&available_key) || !in->Read(&size)) {
    return damaged;
  }
  if (size < 0 || size > in->Left() / (4 + 8)) return "more symbols than its bytes hold";
  for (int64_t i = 0; i < size; ++i) {
    int64_t key = 0;
    if (!in->SkipString(&length) || !in->Read(&key)) return damaged;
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

// A constant FST is a state table and an arc array whose sizes the header
// gives; OpenFst reads each in one piece.
std::string CheckConstBody(BoundedReader *in, const fst::FstHeader &hdr) {
  const int64_t num_states = hdr.NumStates();
  const int64_t num_arcs = hdr.NumArcs();
  const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) || hdr.Version() == 1;
  if (aligned && !in->SkipAlignment()) return "a truncated state table";
  if (num_states < 0 || num_states > kMaxStates ||
      num_states > in->Left() / kConstStateBytes) {
    return "more states than its bytes hold";
  }
  if (!in->Skip(num_states * kConstStateBytes)) return "a truncated state table";
  if (aligned && !in->SkipAlignment()) return "a truncated arc array";
  if (num_arcs < 0 || num_arcs > in->Left() / kArcBytes || !in->Skip(num_arcs * kArcBytes)) {
    return "more arcs than its bytes hold";
  }
  return "";
}

std::string CheckTypes(const fst::FstHeader &hdr) {
  if (hdr.ArcType() != StdArc::Type()) return "arc type " + hdr.ArcType() + " is not supported";
  if (hdr.FstType() != "vector" && hdr.FstType() != "const") {
    return "FST type " + hdr.FstType() + " is not supported";
  }
  return "";
}

// Everything OpenFst reads after the header `hdr` (of supported types),
// measured by `in`, which read the header, before it reads anything. The
// bytes of the symbol tables go to `symbols`. Leaves the stream after the
// body.
std::string CheckBodyBytes(BoundedReader *in, const fst::FstHeader &hdr, std::string *symbols) {
  if (hdr.Start() < fst::kNoStateId || hdr.Start() >= kMaxStates) {
    return "start state " + std::to_string(hdr.Start()) + " beyond its states";
  }
  in->CopyTo(symbols);
  for (int32_t flag : {fst::FstHeader::HAS_ISYMBOLS, fst::FstHeader::HAS_OSYMBOLS}) {
    if (hdr.GetFlags() & flag) {
      const std::string why = CheckSymbolTable(in);
      if (!why.empty()) return why;
    }
  }
  in->CopyTo(nullptr);
  return hdr.FstType() == "vector" ? CheckVectorBody(in, hdr) : CheckConstBody(in, hdr);
}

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

// What one pass over the states and arcs finds.
struct Scan {
  std::string why;  // empty when the FST is sound
  uint64_t properties = 0;  // kOnePassProperties as they are
  bool negative_epsilon = false;  // an input-epsilon arc of negative cost
  // Every input-epsilon arc; null when there is none.
  std::unique_ptr<EpsilonGraph> epsilons;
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
// the arcs (both FST types keep them per state), and the properties of
// kOnePassProperties, found the way OpenFst's ComputeProperties finds them.
class Scanner {
 public:
  explicit Scanner(int64_t num_states) : num_states_(static_cast<uint64_t>(num_states)) {}

  bool BeginState(int64_t s, StdArc::Weight final_weight) {
    state_ = s;
    input_eps_ = output_eps_ = 0;
    // Below every label, so the first arc is always in order.
    prev_ilabel_ = prev_olabel_ = std::numeric_limits<StdArc::Label>::min();
    if (UnusableWeight(final_weight)) {
      return Fail("state " + std::to_string(s) + " has a final weight of " +
                  WeightText(final_weight));
    }
    weighted_ |= final_weight != StdArc::Weight::Zero() && final_weight != StdArc::Weight::One();
    return true;
  }

  // Runs for every arc of a graph of millions: the flags are updated without
  // branches, and only a refused arc leaves the inlined path.
  bool AddArc(const StdArc &arc) {
    if (static_cast<uint64_t>(static_cast<uint32_t>(arc.nextstate)) >= num_states_ ||
        UnusableWeight(arc.weight)) {
      return FailArc(arc);
    }
    const bool ieps = arc.ilabel == 0, oeps = arc.olabel == 0;
    // Collected from the first on (no state before has any), for the check
    // of epsilon cycles, while the arc is in the cache.
    if (ieps) AddEpsilon(arc);
    acceptor_ &= arc.ilabel == arc.olabel;
    input_eps_ += ieps;
    output_eps_ += oeps;
    epsilons_ |= ieps & oeps;
    isorted_ &= arc.ilabel >= prev_ilabel_;
    osorted_ &= arc.olabel >= prev_olabel_;
    weighted_ |= arc.weight != StdArc::Weight::One() && arc.weight != StdArc::Weight::Zero();
    top_sorted_ &= arc.nextstate > state_;
    negative_epsilon_ |= ieps & (arc.weight.Value() < 0);
    prev_ilabel_ = arc.ilabel;
    prev_olabel_ = arc.olabel;
    return true;
  }

  bool EndState(size_t stored_input_eps, size_t stored_output_eps) {
    if (input_eps_ != stored_input_eps || output_eps_ != stored_output_eps) {
      return Fail("wrong epsilon counts at state " + std::to_string(state_));
    }
    any_input_eps_ |= input_eps_ > 0;
    any_output_eps_ |= output_eps_ > 0;
    return true;
  }

  bool Fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  Scan Finish() {
    Scan scan;
    scan.why = why_;
    scan.negative_epsilon = negative_epsilon_;
    scan.epsilons = std::move(epsilon_arcs_);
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
  void AddEpsilon(const StdArc &arc) {
    if (!epsilon_arcs_) epsilon_arcs_ = std::make_unique<EpsilonGraph>(num_states_);
    epsilon_arcs_->Add(static_cast<int32_t>(state_), arc.nextstate);
  }

  __attribute__((noinline, cold)) bool FailArc(const StdArc &arc) {
    if (arc.nextstate < 0 || static_cast<uint64_t>(arc.nextstate) >= num_states_) {
      return Fail("an arc of state " + std::to_string(state_) + " leads to state " +
                  std::to_string(arc.nextstate) + ", beyond its " +
                  std::to_string(num_states_) + " states");
    }
    return Fail("an arc of state " + std::to_string(state_) + " has a weight of " +
                WeightText(arc.weight));
  }

  const uint64_t num_states_;
  std::string why_;
  int64_t state_ = 0;
  size_t input_eps_ = 0, output_eps_ = 0;
  StdArc::Label prev_ilabel_ = 0, prev_olabel_ = 0;
  bool acceptor_ = true, epsilons_ = false, any_input_eps_ = false, any_output_eps_ = false;
  bool isorted_ = true, osorted_ = true, weighted_ = false, top_sorted_ = true;
  bool negative_epsilon_ = false;
  std::unique_ptr<EpsilonGraph> epsilon_arcs_;
};

// A constant FST keeps its arc array, and the position in it each state
// names, private: OpenFst trusts the positions the file gave. Checking them
// needs the array's start and length and each state's stored position, as a
// number: OpenFst's own accessor adds it to the array, which is undefined
// before it is known to lie inside. Access checking does not apply to the
// arguments of an explicit instantiation, which is how these three members
// are named; nothing else of the implementation is reached.
using ArcArrayMember = StdArc *ConstImpl::*;
using ArcCountMember = size_t ConstImpl::*;
ArcArrayMember ConstArcArray();
ArcCountMember ConstArcCount();
uint64_t ConstArcPosition(const ConstImpl &impl, StdArc::StateId s);
template <ArcArrayMember kArray, ArcCountMember kCount, auto kStates>
struct ConstArcMembers {
  friend ArcArrayMember ConstArcArray() { return kArray; }
  friend ArcCountMember ConstArcCount() { return kCount; }
  friend uint64_t ConstArcPosition(const ConstImpl &impl, StdArc::StateId s) {
    return (impl.*kStates)[s].pos;
  }
};
template struct ConstArcMembers<&ConstImpl::arcs_, &ConstImpl::narcs_, &ConstImpl::states_>;

// The implementation behind a constant FST, and its property setter (it has
// no setter of its own): naming the protected accessor through a derived
// class reaches them without a copy of the FST.
class ConstFstAccess : public StdConstFst {
 public:
  // The read-only accessor is private to ConstFst; the other one only hands
  // out the pointer, and nothing is changed through it here.
  static const ConstImpl &Impl(const StdConstFst &f) {
    const auto impl = &ConstFstAccess::GetMutableImpl;
    return *(const_cast<StdConstFst &>(f).*impl)();
  }
  static void SetProperties(StdConstFst *f, uint64_t properties) {
    const auto impl = &ConstFstAccess::GetMutableImpl;
    (f->*impl)()->SetProperties(properties, fst::kFstProperties);
  }
};

// Scanner over a vector FST.
Scan ScanStatesAndArcs(const fst::StdVectorFst &f) {
  Scanner scanner(f.NumStates());
  for (StdArc::StateId s = 0; s < f.NumStates(); ++s) {
    if (!scanner.BeginState(s, f.Final(s))) break;
    bool ok = true;
    for (fst::ArcIterator<fst::StdVectorFst> aiter(f, s); ok && !aiter.Done(); aiter.Next()) {
      ok = scanner.AddArc(aiter.Value());
    }
    if (!ok || !scanner.EndState(f.NumInputEpsilons(s), f.NumOutputEpsilons(s))) break;
  }
  return scanner.Finish();
}

// Scanner over a constant FST, reading its arrays directly; each state's arc
// range must first lie inside the arc array (which is null when it is empty).
Scan ScanStatesAndArcs(const StdConstFst &f) {
  const ConstImpl &impl = ConstFstAccess::Impl(f);
  const StdArc *array = impl.*ConstArcArray();
  const uint64_t num_arcs = impl.*ConstArcCount();
  const StdArc::StateId num_states = impl.NumStates();
  Scanner scanner(num_states);
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    const uint64_t pos = ConstArcPosition(impl, s);
    const uint64_t n = impl.NumArcs(s);
    if (pos > num_arcs || n > num_arcs - pos) {
      scanner.Fail("state " + std::to_string(s) + " has arcs past the end of the arc array");
      break;
    }
    if (!scanner.BeginState(s, impl.Final(s))) break;
    bool ok = true;
    for (uint64_t i = 0; ok && i < n; ++i) ok = scanner.AddArc(array[pos + i]);
    if (!ok || !scanner.EndState(impl.NumInputEpsilons(s), impl.NumOutputEpsilons(s))) break;
  }
  return scanner.Finish();
}

// A sum of single-precision weights, kept exactly. Every finite float is a
// whole multiple of 2^-149 below 2^128 in magnitude, so a sum of fewer than
// 2^40 of them is a whole number of 2^-149 units below 2^317: five 64-bit
// words hold it as a two's complement integer. Sums in doubles round: next
// to an arc of 3e38, adding -0.5 changes nothing, and a negative cycle
// beside it would never show.
class ExactSum {
 public:
  ExactSum() = default;

  // `w` must be finite.
  explicit ExactSum(float w) {
    uint32_t bits = 0;
    std::memcpy(&bits, &w, sizeof(bits));
    const uint32_t exponent = (bits >> 23) & 0xff;
    const uint64_t mantissa = exponent == 0 ? bits & 0x7fffff : (bits & 0x7fffff) | 0x800000;
    // Normal numbers are mantissa * 2^(exponent - 150), subnormal ones
    // mantissa * 2^-149: in units of 2^-149, a shift of exponent - 1 or 0.
    const uint32_t shift = exponent == 0 ? 0 : exponent - 1;
    const uint32_t word = shift / 64, bit = shift % 64;
    words_[word] = mantissa << bit;
    if (bit + 24 > 64) words_[word + 1] = mantissa >> (64 - bit);
    if (bits >> 31) Negate();
  }

  ExactSum operator+(const ExactSum &other) const {
    ExactSum sum;
    uint64_t carry = 0;
    for (size_t i = 0; i < kWords; ++i) {
      const uint64_t partial = words_[i] + other.words_[i];
      sum.words_[i] = partial + carry;
      carry = (partial < words_[i]) | (sum.words_[i] < partial);
    }
    return sum;
  }

  bool operator<(const ExactSum &other) const {
    const auto top = static_cast<int64_t>(words_[kWords - 1]);
    const auto other_top = static_cast<int64_t>(other.words_[kWords - 1]);
    if (top != other_top) return top < other_top;
    for (size_t i = kWords - 1; i-- > 0;) {
      if (words_[i] != other.words_[i]) return words_[i] < other.words_[i];
    }
    return false;
  }

 private:
  static constexpr size_t kWords = 5;

  void Negate() {
    uint64_t carry = 1;
    for (uint64_t &w : words_) {
      w = ~w + carry;
      carry &= w == 0;
    }
  }

  std::array<uint64_t, kWords> words_{};  // least significant first
};

// CheckEpsilonCycles, given the FST's input-epsilon arcs.
std::string CheckEpsilonGraph(const StdExpandedFst &f, const EpsilonGraph &epsilons) {
  // The epsilon arcs of a decoding graph (back-off arcs) form no cycle at
  // all, which needs far less than the search below to see.
  if (epsilons.Acyclic()) return "";
  const StdArc::StateId num_states = f.NumStates();

  // A cycle lies inside one strongly connected component of the epsilon
  // arcs. Only the states of such cycles take part below, numbered afresh.
  std::vector<StdArc::StateId> scc;
  uint64_t props = 0;
  fst::SccVisitor<StdArc> visitor(&scc, nullptr, nullptr, &props);
  fst::DfsVisit(f, &visitor, fst::InputEpsilonArcFilter<StdArc>());
  struct Edge {
    int32_t from, to;
    ExactSum weight;
  };
  std::vector<Edge> edges;
  std::vector<int64_t> component_size;
  std::vector<int32_t> index(num_states, -1);
  int32_t num_indexed = 0;
  auto indexed = [&](StdArc::StateId s) {
    if (index[s] < 0) index[s] = num_indexed++;
    return index[s];
  };
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    if (static_cast<size_t>(scc[s]) >= component_size.size()) component_size.resize(scc[s] + 1);
    ++component_size[scc[s]];
    for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      const StdArc &arc = aiter.Value();
      if (arc.ilabel != 0 || scc[arc.nextstate] != scc[s]) continue;
      const float w = arc.weight.Value();
      // Plus infinity is no arc at all. The readers refuse NaN and minus
      // infinity before this; on a cycle, minus infinity is as negative as
      // a cost can be.
      if (w == -std::numeric_limits<float>::infinity()) return "an epsilon cycle of negative cost";
      if (!std::isfinite(w)) continue;
      edges.push_back({indexed(s), indexed(arc.nextstate), ExactSum(w)});
    }
  }
  if (edges.empty()) return "";
  int64_t passes = 0;
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    if (index[s] >= 0) passes = std::max(passes, component_size[scc[s]]);
  }

  // Bellman-Ford from a virtual source joined to every state: without a
  // negative cycle nothing improves any more after `passes` - 1 rounds.
  std::vector<ExactSum> dist(num_indexed);
  int64_t work = 0;
  for (int64_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (const Edge &e : edges) {
      const ExactSum through = dist[e.from] + e.weight;
      if (through < dist[e.to]) {
        dist[e.to] = through;
        changed = true;
      }
    }
    if (!changed) return "";
    work += static_cast<int64_t>(edges.size());
    if (work > kMaxCycleWork) return "epsilon cycles too large to check for negative cost";
  }
  return "an epsilon cycle of negative cost";
}

// The stored claims (each a pair of bits, set or clear) that `scan` settles
// become what it found; with kVerifyInOnePass every other claim is dropped,
// with kRecomputeAll it is recomputed, and the binary bits (expanded,
// mutable) follow the FST's type. A false claim (sorted labels, acyclic)
// would make searches skip arcs or take the wrong algorithm.
void FixProperties(fst::Fst<StdArc> *f, const Scan &scan, StoredProperties mode) {
  const bool is_vector = f->Type() == "vector";
  const uint64_t stored = f->Properties(fst::kFstProperties, false);
  const uint64_t claimed = fst::internal::KnownProperties(stored) & fst::kTrinaryProperties;
  uint64_t fixed = fst::kExpanded | (is_vector ? fst::kMutable : 0) |
                   (scan.properties & claimed & kOnePassProperties);
  const uint64_t others = claimed & ~kOnePassProperties;
  if (mode == StoredProperties::kRecomputeAll && others != 0) {
    uint64_t known = 0;
    const uint64_t computed = fst::internal::ComputeProperties(*f, others, &known);
    fixed |= computed & others & known;
  }
  if (fixed == stored) return;
  if (is_vector) {
    static_cast<fst::StdVectorFst *>(f)->SetProperties(fixed, fst::kFstProperties);
  } else {
    ConstFstAccess::SetProperties(static_cast<StdConstFst *>(f), fixed);
  }
}

// The checks of an FST that OpenFst has built, the one that is handed on:
// its type, a start state and arcs inside it, usable weights, true epsilon
// counts, no negative input-epsilon cycle. Then its stored properties are
// handled as `mode` says. Empty when it passes; otherwise why not.
std::string CheckFstInMemory(fst::Fst<StdArc> *f, StoredProperties mode) {
  const bool is_vector = f->Type() == "vector";
  if (!is_vector && f->Type() != "const") return "FST type " + f->Type() + " is not supported";
  if (f->Properties(fst::kError, false)) return "it is marked as failed";
  const auto &expanded = static_cast<const StdExpandedFst &>(*f);
  std::string why = CheckStart(f->Start(), expanded.NumStates());
  if (!why.empty()) return why;
  const Scan scan = is_vector ? ScanStatesAndArcs(static_cast<const fst::StdVectorFst &>(*f))
                              : ScanStatesAndArcs(static_cast<const StdConstFst &>(*f));
  if (!scan.why.empty()) return scan.why;
  // Only a negative arc can close a negative cycle: most FSTs stop here.
  if (scan.negative_epsilon) {
    why = CheckEpsilonGraph(expanded, *scan.epsilons);
    if (!why.empty()) return why;
  }
  FixProperties(f, scan, mode);
  return "";
}

// Serves the body of a vector FST, `length` bytes as measured, to OpenFst
// from `source`, each state's arc count only once it is known to fit in what
// is left of them. OpenFst reserves room for a state's arcs before it reads
// one, and the bytes it reads now need not be the bytes that were measured.
// Every other count it reads there, it stops at a failed read.
class VectorBodyBuf : public std::streambuf {
 public:
  VectorBodyBuf(std::streambuf *source, int64_t length) : source_(*source), length_(length) {
    setg(buffer_, buffer_, buffer_);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // What was served is read: keep the rest, take more.
    const int64_t served = egptr() - eback();
    std::memmove(buffer_, buffer_ + served, filled_ - served);
    base_ += served;
    filled_ -= served;
    const int64_t want = std::min<int64_t>(kBufferSize - filled_, length_ - (base_ + filled_));
    if (!refused_ && want > 0) {
      filled_ += std::max<std::streamsize>(source_.sgetn(buffer_ + filled_, want), 0);
    }
    // Each state is a final weight, an arc count and its arcs.
    while (!refused_ && next_count_ + kCountBytes <= base_ + filled_) {
      int64_t num_arcs = 0;
      std::memcpy(&num_arcs, buffer_ + (next_count_ - base_), kCountBytes);
      const int64_t arcs_at = next_count_ + kCountBytes;
      if (num_arcs < 0 || num_arcs > (length_ - arcs_at) / kArcBytes) {
        refused_ = true;
        break;
      }
      next_count_ = arcs_at + num_arcs * kArcBytes + kWeightBytes;
    }
    // Up to the count not yet checked (all of its bytes are not here yet,
    // or it is refused), the rest once it is.
    const int64_t end = std::min<int64_t>(filled_, next_count_ - base_);
    setg(buffer_, buffer_, buffer_ + end);
    return end > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  static constexpr int64_t kBufferSize = 1 << 14;
  static constexpr int64_t kWeightBytes = 4, kCountBytes = 8;

  std::streambuf &source_;
  const int64_t length_;
  int64_t base_ = 0;  // the body offset of the buffer's first byte
  int64_t filled_ = 0;  // the bytes the buffer holds
  int64_t next_count_ = kWeightBytes;  // the body offset of the next arc count
  bool refused_ = false;
  char buffer_[kBufferSize];
};

// Builds the symbol tables the header announces from `bytes`, the copy the
// measuring pass made of them, never from the stream: OpenFst's reader
// believes every string length and reads on through failed reads, so one
// changed after it was measured could keep it busy for minutes.
std::string ReadSymbolTables(const fst::FstHeader &hdr, std::string bytes,
                             std::unique_ptr<fst::SymbolTable> *isymbols,
                             std::unique_ptr<fst::SymbolTable> *osymbols) {
  if (bytes.empty()) return "";
  std::istringstream in(std::move(bytes));
  for (auto [flag, table] : {std::make_pair(fst::FstHeader::HAS_ISYMBOLS, isymbols),
                             std::make_pair(fst::FstHeader::HAS_OSYMBOLS, osymbols)}) {
    if (!(hdr.GetFlags() & flag)) continue;
    table->reset(fst::SymbolTable::Read(in, "<unspecified>"));
    if (!*table) return "a damaged symbol table";
  }
  return "";
}

// The checked read of the FST at the read position of `is`, which can seek.
// An archive entry (`entry_end` given) must also state its number of states
// (a vector FST of unknown size is read to the end of its stream, which
// would take in the entries after it and the archive's index) and be of a
// version OpenFst reads; `*entry_end` is then where it ends.
CheckedFst ReadChecked(std::istream &is, StoredProperties properties,
                       int64_t *entry_end = nullptr) {
  CheckedFst result;
  BoundedReader in(is);
  if (!ReadHeader(&in, &result.header)) {
    result.header = fst::FstHeader();
    result.failure = CheckedFst::kHeader;
    return result;
  }
  const fst::FstHeader &hdr = result.header;
  result.why = CheckTypes(hdr);
  if (!result.why.empty()) {
    result.failure = hdr.ArcType() != StdArc::Type() ? CheckedFst::kArcType : CheckedFst::kFstType;
    return result;
  }
  result.failure = CheckedFst::kBody;  // until it is read
  const bool is_vector = hdr.FstType() == "vector";
  const bool entry = entry_end != nullptr;
  if (entry && is_vector && hdr.NumStates() < 0) {
    result.why = "an unknown number of states";
    return result;
  }
  // OpenFst refuses an older version only once it reads the FST.
  const int min_version = is_vector ? kMinVectorVersion : kMinConstVersion;
  if (entry && hdr.Version() < min_version) {
    result.why = "obsolete " + hdr.FstType() + " FST version " + std::to_string(hdr.Version());
    return result;
  }
  const int64_t after_header = is.tellg();
  std::string symbols;
  result.why = CheckBodyBytes(&in, hdr, &symbols);
  if (!result.why.empty()) return result;
  const int64_t body = after_header + static_cast<int64_t>(symbols.size());
  const int64_t body_end = is.tellg();
  std::unique_ptr<fst::SymbolTable> isymbols, osymbols;
  result.why = ReadSymbolTables(hdr, std::move(symbols), &isymbols, &osymbols);
  if (!result.why.empty()) return result;

  // OpenFst reads the body alone, with the header read above and the symbol
  // tables just built, into memory of its own: a mapped file could still
  // change after the checks below.
  fst::FstHeader body_hdr = hdr;
  body_hdr.SetFlags(hdr.GetFlags() &
                    ~(fst::FstHeader::HAS_ISYMBOLS | fst::FstHeader::HAS_OSYMBOLS));
  fst::FstReadOptions ropts("<unspecified>", &body_hdr, isymbols.get(), osymbols.get());
  ropts.mode = fst::FstReadOptions::READ;
  is.clear();
  is.seekg(body);
  std::unique_ptr<fst::Fst<StdArc>> f;
  std::streambuf *const source = is.rdbuf();
  try {
    if (is_vector) {
      // The guard stands in for the stream's buffer while OpenFst reads: a
      // stream of its own would cost more than the read of a small FST.
      VectorBodyBuf guarded(source, body_end - body);
      is.rdbuf(&guarded);
      f.reset(fst::StdVectorFst::Read(is, ropts));
    } else {
      // Its arrays are sized by the header; positions are the stream's, as
      // its aligned sections need.
      f.reset(StdConstFst::Read(is, ropts));
    }
  } catch (const std::exception &) {
    f.reset();  // memory ran out for a large FST
  }
  is.rdbuf(source);
  result.why = f ? CheckFstInMemory(f.get(), properties) : "its states and arcs cannot be read";
  if (!result.why.empty()) return result;
  result.fst = std::move(f);
  result.failure = CheckedFst::kNone;
  if (entry) *entry_end = body_end;
  return result;
}

}  // namespace

CheckedFst ReadCheckedFst(std::istream &stream, StoredProperties properties) {
  // The checks measure every length against the bytes left: a pipe cannot
  // say how many that is, so its bytes are taken in first.
  if (BytesLeft(stream) >= 0) return ReadChecked(stream, properties);
  std::stringstream buffered;
  buffered << stream.rdbuf();
  buffered.clear();
  return ReadChecked(buffered, properties);
}

namespace {

// Reads a span of a file's bytes at the file's own positions. An archive
// entry read through it ends where the entry ends, and the aligned sections
// of a constant FST, which OpenFst places by stream position from the start
// of the archive, are found where its writer put them. Short reads go
// through one buffer, filled from the whole file whatever the span, so that
// one fill serves every small entry it holds; a seek elsewhere (the
// measuring passes ask for the end) keeps it for a seek back. Long reads
// (the arrays of a constant FST) go straight into their destination.
class FileSpanBuf : public std::streambuf {
 public:
  // Reads the file's first `size` bytes; the span is all of them.
  FileSpanBuf(std::filebuf *file, int64_t size)
      : file_(*file), size_(size), begin_(0), end_(size), buffer_(new char[kBufferSize]) {}

  // Serves [begin, end) from here on, standing at `begin`.
  void SetSpan(int64_t begin, int64_t end) {
    begin_ = begin;
    end_ = end;
    if (!Attach(begin)) Detach(begin);
  }

 protected:
  int_type underflow() override {
    const int64_t pos = Position();
    if (pos >= window_ + filled_ || !Attach(pos)) {
      window_ = pos;
      filled_ = ReadAt(pos, buffer_.get(), kBufferSize, size_);
      Attach(pos);
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

  std::streamsize xsgetn(char *s, std::streamsize n) override {
    std::streamsize done = 0;
    if (gptr() != nullptr) {
      done = std::min<std::streamsize>(n, egptr() - gptr());
      std::copy(gptr(), gptr() + done, s);
      gbump(static_cast<int>(done));
    }
    if (n - done < kBufferSize) return done + std::streambuf::xsgetn(s + done, n - done);
    const int64_t pos = Position();
    const std::streamsize got = ReadAt(pos, s + done, n - done, end_);
    Detach(pos + got);
    return done + got;
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const int64_t base = dir == std::ios_base::beg   ? 0
                         : dir == std::ios_base::cur ? Position()
                                                     : end_;
    return seekpos(pos_type(base + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    const int64_t at = pos;
    if (!(which & std::ios_base::in) || at < begin_ || at > end_) return pos_type(off_type(-1));
    if (!Attach(at)) Detach(at);
    return pos;
  }

 private:
  static constexpr std::streamsize kBufferSize = 1 << 16;

  int64_t Position() const { return eback() ? window_ + (gptr() - eback()) : detached_; }

  // Reads on from `pos` in the buffer when it holds `pos`, up to the span's
  // end at most.
  bool Attach(int64_t pos) {
    if (pos < window_ || pos > window_ + filled_ || pos < begin_ || pos > end_) return false;
    char *b = buffer_.get();
    setg(b, b + (pos - window_), b + std::min(filled_, end_ - window_));
    return true;
  }

  // Stands at `pos` outside the buffer, which is kept.
  void Detach(int64_t pos) {
    setg(nullptr, nullptr, nullptr);
    detached_ = pos;
  }

  // Up to `n` bytes at `pos`, never past `limit`.
  std::streamsize ReadAt(int64_t pos, char *s, std::streamsize n, int64_t limit) {
    n = std::min<int64_t>(n, limit - pos);
    if (n <= 0) return 0;
    try {
      if (file_.pubseekpos(pos, std::ios_base::in) != std::streampos(pos)) return 0;
      return std::max<std::streamsize>(file_.sgetn(s, n), 0);
    } catch (const std::exception &) {
      return 0;  // the file buffer throws where reading fails (a directory)
    }
  }

  std::filebuf &file_;
  const int64_t size_;
  int64_t begin_, end_;  // the span
  int64_t window_ = 0;  // the file position of the buffer's first byte
  int64_t filled_ = 0;  // the bytes the buffer holds
  int64_t detached_ = 0;  // the position while the get area is unset
  std::unique_ptr<char[]> buffer_;  // not cleared: only what was read is served
};

const char *const kDamagedKey = "a damaged or truncated entry key";

// Passes over an entry's key, measured against the bytes left in the
// stream. Keys are not used, only their lengths: -1 when the key is damaged.
int32_t SkipKey(std::istream &is) {
  int32_t length = -1;
  return BoundedReader(is).SkipString(&length) ? length : -1;
}

using Fsts = std::vector<std::unique_ptr<fst::Fst<StdArc>>>;

// Reads the archive entry's FST at the read position of `is` with the
// checked reader, measured against the bytes left in the stream, adds it to
// `read` and leaves `is` after it.
std::string ReadEntry(std::istream &is, Fsts *read) {
  int64_t end = -1;
  CheckedFst checked = ReadChecked(is, StoredProperties::kRecomputeAll, &end);
  if (!checked.fst) {
    return std::string(kDamagedEntry) + ": " +
           (checked.failure == CheckedFst::kHeader ? "no FST header" : checked.why);
  }
  read->push_back(std::move(checked.fst));
  is.clear();
  return is.seekg(end) ? "" : kDamagedEntry;
}

// STList: key, FST, key, FST, ..., then an empty key.
std::string ReadSTList(std::istream &is, Fsts *read) {
  for (;;) {
    const int32_t key_length = SkipKey(is);
    if (key_length < 0) return kDamagedKey;
    if (key_length == 0) break;
    const std::string why = ReadEntry(is, read);
    if (!why.empty()) return why;
  }
  return read->empty() ? kNoFsts : "";
}

// STTable: the entries, then their positions, then (the last 8 bytes) their
// count. OpenFst's own reader reads the entries one after another from the
// first position; an archive it would read otherwise than its index says is
// refused: each entry must end where the next begins, and the last where the
// index begins. Each is read through `buf` (the buffer of `is`) bounded to
// the bytes up to there. The index is read in order through a stream of its
// own as the entries are read: its stated count is never allocated.
std::string ReadSTTable(FileSpanBuf *buf, std::istream &is, std::filebuf *file, int64_t size,
                        Fsts *read) {
  const int64_t kHeader = 8;  // magic number and version
  const int64_t kWord = sizeof(int64_t);
  int64_t n = -1;
  if (size < kHeader + kWord || !is.seekg(size - kWord) ||
      !is.read(reinterpret_cast<char *>(&n), kWord) || n < 0 ||
      n > (size - kHeader - kWord) / kWord) {
    return "truncated archive";
  }
  const int64_t index_start = size - kWord - n * kWord;
  // No entries: the index starts right after the header, or the bytes
  // between belong to nothing (a damaged or cut archive).
  if (n == 0) return index_start == kHeader ? kNoFsts : "truncated archive";
  FileSpanBuf index_buf(file, size - kWord);
  index_buf.SetSpan(index_start, size - kWord);
  std::istream index(&index_buf);
  auto next_position = [&](int64_t *pos) {
    return index.read(reinterpret_cast<char *>(pos), kWord) && *pos >= kHeader &&
           *pos < index_start;
  };
  int64_t begin = 0;
  if (!next_position(&begin)) return "truncated archive";
  for (int64_t i = 0; i < n; ++i) {
    int64_t next = index_start;  // where the last entry must end
    if (i + 1 < n && !next_position(&next)) return "truncated archive";
    if (next < begin) return kDamagedKey;
    buf->SetSpan(begin, next);
    is.clear();
    if (SkipKey(is) < 0) return kDamagedKey;
    const std::string why = ReadEntry(is, read);
    if (!why.empty()) return why;
    // The last entry may be followed by padding before the index.
    if (i + 1 < n && is.tellg() != next) return kDamagedEntry;
    begin = next;
  }
  return "";
}

}  // namespace

std::string ReadCheckedArchive(const std::string &far,
                               std::vector<std::unique_ptr<fst::Fst<StdArc>>> *fsts) {
  // Each entry is measured on the file, then read from it by the checked
  // reader through a stream that ends where the entry may end: what it hands
  // on is checked in memory, even when the file changes meanwhile, and only
  // the FSTs are held, never the file's bytes. No reader of OpenFst's holds
  // the file (its archive readers believe every key length and count, and
  // leave the file open when they fail while opening).
  std::filebuf file;
  if (!file.open(far, std::ios_base::in | std::ios_base::binary)) return kNotAnArchive;
  // A directory opens, and tells a size it does not have; its first read
  // fails, as does any read past what a file holds.
  const int64_t size = file.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (size < 0) return kNotAnArchive;
  FileSpanBuf whole(&file, size);
  std::istream is(&whole);
  int32_t magic = 0, version = 0;
  if (!is.read(reinterpret_cast<char *>(&magic), sizeof(magic))) return kNotAnArchive;
  Fsts read;
  std::string why;
  if (magic != fst::kSTTableMagicNumber && magic != fst::kSTListMagicNumber) {
    // A single FST, which ends where the file does.
    is.seekg(0);
    CheckedFst checked = ReadChecked(is, StoredProperties::kRecomputeAll);
    if (checked.failure == CheckedFst::kHeader) return kNotAnArchive;
    if (!checked.fst) return std::string(kDamagedEntry) + ": " + checked.why;
    read.push_back(std::move(checked.fst));
  } else {
    if (!is.read(reinterpret_cast<char *>(&version), sizeof(version)) ||
        version != (magic == fst::kSTListMagicNumber ? fst::kSTListFileVersion
                                                     : fst::kSTTableFileVersion)) {
      return "unsupported archive version";
    }
    why = magic == fst::kSTListMagicNumber ? ReadSTList(is, &read)
                                           : ReadSTTable(&whole, is, &file, size, &read);
  }
  if (!why.empty()) return why;
  for (auto &f : read) fsts->push_back(std::move(f));
  return "";
}

std::string CheckEpsilonCycles(const StdExpandedFst &f) {
  EpsilonGraph epsilons(f.NumStates());
  for (StdArc::StateId s = 0; s < f.NumStates(); ++s) {
    for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      if (aiter.Value().ilabel == 0) epsilons.Add(s, aiter.Value().nextstate);
    }
  }
  return CheckEpsilonGraph(f, epsilons);
}

}  // namespace peltofst

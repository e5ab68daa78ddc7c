// The check of an FST that OpenFst has built, before it is handed on: one
// pass over its states and arcs, and, where an input-epsilon arc costs less
// than nothing, an exact search for a cycle of such arcs of negative cost.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fst/arcfilter.h"
#include "fst/const-fst.h"
#include "fst/dfs-visit.h"
#include "fst/properties.h"
#include "fst/test-properties.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-check-internal.h"
#include "peltofst/csrc/fst-check.h"

namespace peltofst {

namespace {

using fst::StdArc;
using StdExpandedFst = fst::ExpandedFst<StdArc>;
using StdConstFst = fst::ConstFst<StdArc>;
using ConstImpl = fst::internal::ConstFstImpl<StdArc, uint32_t>;

// Relaxations spent looking for a negative epsilon cycle before giving up.
constexpr int64_t kMaxCycleWork = int64_t{1} << 27;

// The trinary properties one pass over the states and arcs settles exactly,
// the same way OpenFst computes them.
constexpr uint64_t kOnePassProperties =
    fst::kAcceptor | fst::kNotAcceptor | fst::kEpsilons | fst::kNoEpsilons | fst::kIEpsilons |
    fst::kNoIEpsilons | fst::kOEpsilons | fst::kNoOEpsilons | fst::kILabelSorted |
    fst::kNotILabelSorted | fst::kOLabelSorted | fst::kNotOLabelSorted | fst::kWeighted |
    fst::kUnweighted | fst::kTopSorted | fst::kNotTopSorted;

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

}  // namespace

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

#include "peltofst/csrc/fst-check.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "fst/arcfilter.h"
#include "fst/connect.h"
#include "fst/const-fst.h"
#include "fst/dfs-visit.h"
#include "fst/properties.h"
#include "fst/test-properties.h"
#include "fst/vector-fst.h"

namespace peltofst {

namespace {

using fst::StdArc;
using StdExpandedFst = fst::ExpandedFst<StdArc>;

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

// Reads from a stream while counting the bytes left, so that no length or
// count read from it can ask for more than there is.
class BoundedReader {
 public:
  explicit BoundedReader(std::istream &is) : is_(is), left_(BytesLeft(is)) {}

  int64_t Left() const { return left_; }

  template <typename T>
  bool Read(T *value) {
    if (left_ < static_cast<int64_t>(sizeof(T))) return false;
    left_ -= sizeof(T);
    return static_cast<bool>(is_.read(reinterpret_cast<char *>(value), sizeof(T)));
  }

  bool ReadString(int64_t max_length, std::string *s) {
    int32_t length = 0;
    if (!Read(&length) || length < 0 || length > max_length || length > left_) return false;
    s->resize(length);
    left_ -= length;
    return static_cast<bool>(is_.read(&(*s)[0], length));
  }

  bool Skip(int64_t n) {
    if (n < 0 || n > left_) return false;
    left_ -= n;
    return static_cast<bool>(is_.ignore(n));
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

// A constant FST is a state table and an arc array whose sizes the header
// gives; each state names a range of the arc array.
std::string CheckConstBody(BoundedReader *in, const fst::FstHeader &hdr) {
  const int64_t num_states = hdr.NumStates();
  const int64_t num_arcs = hdr.NumArcs();
  const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) || hdr.Version() == 1;
  if (aligned && !in->SkipAlignment()) return "a truncated state table";
  if (num_states < 0 || num_states > kMaxStates ||
      num_states > in->Left() / kConstStateBytes) {
    return "more states than its bytes hold";
  }
  for (int64_t s = 0; s < num_states; ++s) {
    float final_weight = 0;
    uint32_t pos = 0, count = 0, input_eps = 0, output_eps = 0;
    if (!in->Read(&final_weight) || !in->Read(&pos) || !in->Read(&count) ||
        !in->Read(&input_eps) || !in->Read(&output_eps)) {
      return "a truncated state table";
    }
    if (num_arcs < 0 || uint64_t{pos} + count > static_cast<uint64_t>(num_arcs)) {
      return "state " + std::to_string(s) + " has arcs past the end of the arc array";
    }
  }
  if (aligned && !in->SkipAlignment()) return "a truncated arc array";
  if (num_arcs < 0 || num_arcs > in->Left() / kArcBytes || !in->Skip(num_arcs * kArcBytes)) {
    return "more arcs than its bytes hold";
  }
  return "";
}

// Everything OpenFst reads after the header, measured against the bytes
// left, before it reads anything. Leaves `is` after the body.
std::string CheckBodyBytes(std::istream &is, const fst::FstHeader &hdr) {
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
  return hdr.FstType() == "vector" ? CheckVectorBody(&in, hdr) : CheckConstBody(&in, hdr);
}

// Start state and every next state inside the FST; epsilon counts that agree
// with the arcs (a constant FST stores them).
std::string CheckStructure(const StdExpandedFst &f) {
  const StdArc::StateId num_states = f.NumStates();
  const StdArc::StateId start = f.Start();
  if (num_states > 0 && start == fst::kNoStateId) return "states but no start state";
  if (start != fst::kNoStateId && (start < 0 || start >= num_states)) {
    return "start state " + std::to_string(start) + " beyond its " +
           std::to_string(num_states) + " states";
  }
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    size_t input_eps = 0, output_eps = 0;
    for (fst::ArcIterator<StdExpandedFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      const StdArc &arc = aiter.Value();
      if (arc.nextstate < 0 || arc.nextstate >= num_states) {
        return "an arc of state " + std::to_string(s) + " leads to state " +
               std::to_string(arc.nextstate) + ", beyond its " + std::to_string(num_states) +
               " states";
      }
      input_eps += arc.ilabel == 0;
      output_eps += arc.olabel == 0;
    }
    if (input_eps != f.NumInputEpsilons(s) || output_eps != f.NumOutputEpsilons(s)) {
      return "wrong epsilon counts at state " + std::to_string(s);
    }
  }
  return "";
}

// Keeps each property the file states only where the FST has it: a false
// claim (sorted labels, acyclic) would make searches skip arcs or take the
// wrong algorithm. True claims stay exactly as stored, so valid files behave
// as before.
std::unique_ptr<fst::Fst<StdArc>> RepairProperties(std::unique_ptr<fst::Fst<StdArc>> f) {
  const uint64_t stored = f->Properties(fst::kFstProperties, false);
  const uint64_t claimed = fst::internal::KnownProperties(stored) & fst::kTrinaryProperties;
  if (claimed == 0) return f;
  uint64_t known = 0;
  const uint64_t computed = fst::internal::ComputeProperties(*f, claimed, &known);
  const uint64_t fixed = (stored & ~claimed) | (computed & claimed & known);
  if (fixed == stored) return f;
  if (f->Type() == "vector") {
    static_cast<fst::StdVectorFst *>(f.get())->SetProperties(fixed, fst::kFstProperties);
    return f;
  }
  fst::StdVectorFst copy(*f);
  copy.SetProperties(fixed, fst::kFstProperties);
  return std::make_unique<fst::ConstFst<StdArc>>(copy);
}

}  // namespace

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

bool ReadCheckedString(std::istream &is, int64_t max_length, std::string *s) {
  return BoundedReader(is).ReadString(max_length, s);
}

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

fst::Fst<StdArc> *ReadFstAfterHeader(std::istream &is, const fst::FstHeader &hdr,
                                     std::string *why) {
  const std::istream::pos_type body = is.tellg();
  *why = CheckBodyBytes(is, hdr);
  if (!why->empty()) return nullptr;
  is.clear();
  is.seekg(body);

  fst::FstReadOptions ropts("<unspecified>", &hdr);
  std::unique_ptr<fst::Fst<StdArc>> f;
  if (hdr.FstType() == "vector") {
    f.reset(fst::StdVectorFst::Read(is, ropts));
  } else {
    f.reset(fst::ConstFst<StdArc>::Read(is, ropts));
  }
  return CheckReadFst(std::move(f), why).release();
}

std::unique_ptr<fst::Fst<StdArc>> CheckReadFst(std::unique_ptr<fst::Fst<StdArc>> f,
                                               std::string *why) {
  if (!f) {
    *why = "its states and arcs cannot be read";
    return nullptr;
  }
  if (f->Type() != "vector" && f->Type() != "const") {
    *why = "FST type " + f->Type() + " is not supported";
    return nullptr;
  }
  if (f->Properties(fst::kError, false)) {
    *why = "it is marked as failed";
    return nullptr;
  }
  const auto &expanded = static_cast<const StdExpandedFst &>(*f);
  *why = CheckStructure(expanded);
  if (why->empty()) *why = CheckEpsilonCycles(expanded);
  if (!why->empty()) return nullptr;
  return RepairProperties(std::move(f));
}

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
  for (StdArc::StateId s = 0; s < f.NumStates(); ++s) {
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
  std::vector<double> dist(f.NumStates(), 0.0);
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

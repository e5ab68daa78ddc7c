// The measuring read of one FST: every length and count a file states is
// measured against the bytes it holds before anything is taken for it, the
// symbol tables are built from the bytes that were measured, and OpenFst
// reads the body alone, its arc counts guarded again as it reads them.
#include "peltofst/csrc/fst-check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "fst/const-fst.h"
#include "fst/symbol-table.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-check-internal.h"

namespace peltofst {

namespace {

using fst::StdArc;
using StdConstFst = fst::ConstFst<StdArc>;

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
// Skips shorter than this read through the stream's buffer; longer ones seek.
constexpr int64_t kSeekThreshold = 1 << 16;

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

  // The stream's read position.
  int64_t Position() { return is_.tellg(); }

  template <typename T>
  bool Read(T *value) {
    if (left_ < static_cast<int64_t>(sizeof(T))) return false;
    left_ -= sizeof(T);
    return static_cast<bool>(is_.read(reinterpret_cast<char *>(value), sizeof(T)));
  }

  // A length-prefixed string, taken only once its length is measured.
  bool ReadString(int64_t max_length, std::string *s) {
    int32_t length = 0;
    if (!Read(&length) || length < 0 || length > max_length || length > left_) return false;
    s->resize(length);
    left_ -= length;
    return static_cast<bool>(is_.read(&(*s)[0], length));
  }

  // Passes over a length-prefixed string that is only measured (keys), so
  // that no length a file states is ever allocated.
  bool SkipString(int32_t *length) { return Read(length) && *length >= 0 && Skip(*length); }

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
    const int64_t pos = Position();
    return pos >= 0 && Skip((kAlignment - pos % kAlignment) % kAlignment);
  }

 private:
  std::istream &is_;
  int64_t left_;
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

// A table with no symbols yet, of the name and next free key a file gave.
// OpenFst has no setter for that key, so its reader is given both in a table
// header of its own layout that states no symbols.
std::unique_ptr<fst::SymbolTable> EmptySymbolTable(const std::string &name,
                                                   int64_t available_key) {
  std::string bytes;
  auto put = [&bytes](const auto &value) {
    bytes.append(reinterpret_cast<const char *>(&value), sizeof(value));
  };
  put(kSymbolTableMagic);
  put(static_cast<int32_t>(name.size()));
  bytes += name;
  put(available_key);
  put(int64_t{0});  // symbols
  std::istringstream in(bytes);
  return std::unique_ptr<fst::SymbolTable>(fst::SymbolTable::Read(in, "<unspecified>"));
}

// Reads a symbol table, each length measured against the bytes left before
// anything is taken for it, and builds it as OpenFst's reader does: the
// name and next free key, then every symbol added with its key, in order.
// Each byte is read once, here: OpenFst's own reader believes every length
// and reads on through failed reads, so a length changed after it was
// measured could keep it busy for minutes, and a copy of what was measured
// would hold a large table's bytes twice.
std::string ReadSymbolTable(BoundedReader *in, std::unique_ptr<fst::SymbolTable> *table) {
  const char *damaged = "a damaged symbol table";
  const int64_t kAnyLength = std::numeric_limits<int32_t>::max();  // that the bytes hold
  try {
    int32_t magic = 0;
    int64_t available_key = 0, size = 0;
    std::string name;
    if (!in->Read(&magic) || magic != kSymbolTableMagic || !in->ReadString(kAnyLength, &name) ||
        !in->Read(&available_key) || !in->Read(&size)) {
      return damaged;
    }
    if (size < 0 || size > in->Left() / (4 + 8)) return "more symbols than its bytes hold";
    *table = EmptySymbolTable(name, available_key);
    if (!*table) return damaged;
    std::string symbol;
    for (int64_t i = 0; i < size; ++i) {
      int64_t key = 0;
      if (!in->ReadString(kAnyLength, &symbol) || !in->Read(&key)) return damaged;
      (*table)->AddSymbol(symbol, key);
    }
  } catch (const std::exception &) {
    return damaged;  // memory ran out for a large table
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
// measured by `in`, which read the header, before OpenFst reads anything:
// the symbol tables the header announces, built as they are measured, then
// the body, which begins at `*body`. Leaves the stream after the body.
std::string CheckBodyBytes(BoundedReader *in, const fst::FstHeader &hdr,
                           std::unique_ptr<fst::SymbolTable> *isymbols,
                           std::unique_ptr<fst::SymbolTable> *osymbols, int64_t *body) {
  if (hdr.Start() < fst::kNoStateId || hdr.Start() >= kMaxStates) {
    return "start state " + std::to_string(hdr.Start()) + " beyond its states";
  }
  for (auto [flag, table] : {std::make_pair(fst::FstHeader::HAS_ISYMBOLS, isymbols),
                             std::make_pair(fst::FstHeader::HAS_OSYMBOLS, osymbols)}) {
    if (hdr.GetFlags() & flag) {
      const std::string why = ReadSymbolTable(in, table);
      if (!why.empty()) return why;
    }
  }
  *body = in->Position();
  return hdr.FstType() == "vector" ? CheckVectorBody(in, hdr) : CheckConstBody(in, hdr);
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

}  // namespace

CheckedFst ReadChecked(std::istream &is, StoredProperties properties, int64_t *entry_end) {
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
  std::unique_ptr<fst::SymbolTable> isymbols, osymbols;
  int64_t body = 0;
  result.why = CheckBodyBytes(&in, hdr, &isymbols, &osymbols, &body);
  if (!result.why.empty()) return result;
  const int64_t body_end = in.Position();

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

CheckedFst ReadCheckedFst(std::istream &stream, StoredProperties properties) {
  // The checks measure every length against the bytes left: a pipe cannot
  // say how many that is, so its bytes are taken in first.
  if (BytesLeft(stream) >= 0) return ReadChecked(stream, properties);
  std::stringstream buffered;
  buffered << stream.rdbuf();
  buffered.clear();
  return ReadChecked(buffered, properties);
}

// Keys are measured as every length is.
int32_t SkipKey(std::istream &is) {
  int32_t length = -1;
  return BoundedReader(is).SkipString(&length) ? length : -1;
}

}  // namespace peltofst

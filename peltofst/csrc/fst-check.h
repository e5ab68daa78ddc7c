// Checked reading of binary FST files and archives over the standard arc.
// OpenFst's readers believe every length, count and property bit a file
// states. Here the counts are measured against the bytes a file holds before
// OpenFst reads anything, and the FST OpenFst builds is then checked in
// memory, so what is handed on is what was checked even when the file
// changes while it loads: its states, arcs, weights and the stored properties
// that are kept are what they claim. Every FST the library reads comes from
// ReadCheckedFst (single files) or ReadCheckedArchive (archives).
#ifndef PELTOFST_CSRC_FST_CHECK_H_
#define PELTOFST_CSRC_FST_CHECK_H_

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "fst/expanded-fst.h"
#include "fst/fst.h"

namespace peltofst {

// What a checked read does with the property bits a file stores.
enum class StoredProperties {
  // Keeps the claims one pass over the arcs settles (acceptor, epsilons,
  // sorted labels, weighted, topologically sorted), corrected where false,
  // and drops the rest (they become unknown). For decoding graphs, which
  // reach millions of states: the search relies only on the sorted labels.
  kVerifyInOnePass,
  // Recomputes every claim the file makes and corrects the false ones: for
  // the small rule FSTs, whose composition and shortest path follow their
  // cyclic and acyclic claims.
  kRecomputeAll,
};

// The outcome of ReadCheckedFst. `failure` tells which step refused the file.
struct CheckedFst {
  enum Failure { kNone, kHeader, kArcType, kFstType, kBody };

  std::unique_ptr<fst::Fst<fst::StdArc>> fst;
  fst::FstHeader header;  // as read; default when there is none
  Failure failure = kNone;
  std::string why;  // why the file was refused after its header; empty otherwise
};

// The one checked reader of single FSTs: the FST header, read once; a
// "vector" or "const" FST over the standard arc, its symbol tables and body
// measured against the bytes left; the symbol tables are built from the
// bytes that were measured, and OpenFst reads the body alone with that
// header (never mapping the file), a vector FST's arc counts checked again
// as it reads them, so that no length or count it acts on was left
// unmeasured when the file changes meanwhile. The FST it built is then
// checked in memory: a start state and arc ranges and next states inside the
// FST, stored epsilon counts that match the arcs, no weight that is NaN or
// minus infinity, no input-epsilon cycle of negative cost. Stored property
// bits are then handled as `properties` says. A stream that cannot tell its
// size (a pipe) is taken into memory first; a file is read in place.
CheckedFst ReadCheckedFst(std::istream &is, StoredProperties properties);

// Reads every FST of the archive in the plain file `far` (STTable, STList or
// a single FST): each key is measured against the file's bytes, and each
// entry is read from the file as ReadCheckedFst reads, stored properties
// recomputed, through a stream that ends where the entry may end and counts
// positions from the file's start, as OpenFst's aligned sections do (a
// vector FST whose state count is unknown, which would read on past its
// entry, is refused). One buffer serves all entries. A file whose first
// bytes are neither an archive nor an FST is refused from them. Empty when
// the archive holds at least one FST and all pass (they are appended to
// `fsts`); otherwise why not, and `fsts` is left as it was. Never throws for
// what the path names, holds only the FSTs it reads, and leaves no file
// open.
std::string ReadCheckedArchive(const std::string &far,
                               std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> *fsts);

// Whether the arcs with input label 0 (taken without reading a frame or a
// byte) form a cycle of negative total cost, which a search would follow
// forever. Empty when there is none; otherwise why the FST is refused.
std::string CheckEpsilonCycles(const fst::ExpandedFst<fst::StdArc> &fst);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_CHECK_H_

// Checked reading of binary FST files and archives over the standard arc.
// OpenFst's readers believe every length, count and property bit a file
// states; these checks stand between a file and them, so nothing a file holds
// can make a reader allocate without bound, loop for minutes, or hand on an
// FST whose states, arcs, weights or stored properties are not what they
// claim. Every FST the library reads passes through ReadCheckedFst (single
// files) or CheckArchiveBytes and CheckReadFst (archives).
#ifndef PELTOFST_CSRC_FST_CHECK_H_
#define PELTOFST_CSRC_FST_CHECK_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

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
  enum Failure { kNone, kHeader, kArcType, kBody };

  std::unique_ptr<fst::Fst<fst::StdArc>> fst;
  fst::FstHeader header;  // as read; default when there is none
  Failure failure = kNone;
  std::string why;  // why a body or arc type was refused; empty otherwise
};

// The one checked reader: the FST header, then a "vector" or "const" FST over
// the standard arc from `is`, its symbol tables and body first measured
// against the bytes left, then the FST checked with CheckReadFst. A stream
// that cannot tell its size (a pipe) is taken into memory first; a file is
// read in place, as OpenFst reads it.
CheckedFst ReadCheckedFst(std::istream &is, const std::string &source,
                          StoredProperties properties);

// The checks OpenFst's reading gets after it: whether `f` (read by OpenFst,
// null if that failed) has a start state and arcs whose next states exist,
// no weight that is NaN or minus infinity, and no input-epsilon cycle of
// negative cost. Stored property bits are then handled as `properties` says.
// Returns the FST, or nullptr with `why` saying what is wrong.
std::unique_ptr<fst::Fst<fst::StdArc>> CheckReadFst(std::unique_ptr<fst::Fst<fst::StdArc>> f,
                                                    StoredProperties properties,
                                                    std::string *why);

// Walks the FST archive in the plain file `far` (STTable, STList or a single
// FST) the way OpenFst's archive reader will read it, measuring every key and
// FST against the file's bytes. Empty when the reader can open it and it
// holds at least one FST; otherwise why not.
std::string CheckArchiveBytes(const std::string &far);

// Whether the arcs with input label 0 (taken without reading a frame or a
// byte) form a cycle of negative total cost, which a search would follow
// forever. Empty when there is none; otherwise why the FST is refused.
std::string CheckEpsilonCycles(const fst::ExpandedFst<fst::StdArc> &fst);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_CHECK_H_

// Checked reading of binary FST files over the standard arc. OpenFst's
// readers believe every length, count and property bit a file states; these
// checks stand between a file and them, so nothing a file holds can make a
// reader allocate without bound, loop for minutes, or hand on an FST whose
// states, arcs or stored properties are not what they claim.
#ifndef PELTOFST_CSRC_FST_CHECK_H_
#define PELTOFST_CSRC_FST_CHECK_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "fst/expanded-fst.h"
#include "fst/fst.h"

namespace peltofst {

// Bytes from the read position of `is` to its end; -1 when the stream cannot
// tell (a pipe). The read position is left where it was.
int64_t BytesLeft(std::istream &is);

// Reads a string written as an int32 length and its bytes, refusing a length
// that is negative, above `max_length` or longer than the bytes left.
bool ReadCheckedString(std::istream &is, int64_t max_length, std::string *s);

// Reads the FST header at the read position of `is` once its type strings and
// fields are known to fit in the bytes left. False for anything that is no
// header: a bad magic number, a type string that cannot be, too few bytes.
bool ReadFstHeaderChecked(std::istream &is, const std::string &source, fst::FstHeader *hdr);

// Reads the FST whose header `hdr` was just read from `is` ("vector" or
// "const" over the standard arc), checking first that its symbol tables and
// body fit in the bytes left, and afterwards with CheckReadFst. On failure:
// nullptr, and `why` says what is wrong.
fst::Fst<fst::StdArc> *ReadFstAfterHeader(std::istream &is, const fst::FstHeader &hdr,
                                          std::string *why);

// The checks OpenFst's reading gets after it: whether `f` (read by OpenFst,
// null if that failed) has a start state and arcs whose next states exist,
// and no input-epsilon cycle of negative cost. Stored property bits are
// compared with the FST and the false ones replaced. Returns the FST, or
// nullptr with `why` saying what is wrong.
std::unique_ptr<fst::Fst<fst::StdArc>> CheckReadFst(std::unique_ptr<fst::Fst<fst::StdArc>> f,
                                                    std::string *why);

// Checks the FST at the read position of `is` as OpenFst will read it, without
// building it: its header, then its symbol tables and body measured against
// the bytes left. Leaves `is` after the FST. Empty when it can be read;
// otherwise why not.
std::string CheckFstBytes(std::istream &is, const std::string &source);

// Whether the arcs with input label 0 (taken without reading a frame or a
// byte) form a cycle of negative total cost, which a search would follow
// forever. Empty when there is none; otherwise why the FST is refused.
std::string CheckEpsilonCycles(const fst::ExpandedFst<fst::StdArc> &fst);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_CHECK_H_

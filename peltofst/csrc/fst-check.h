// Checked reading of binary FST files over the standard arc. OpenFst's
// readers believe every length, count and property bit a file states; these
// checks stand between a file and them, so nothing a file holds can make a
// reader allocate without bound, loop for minutes, or hand on an FST whose
// states, arcs or stored properties are not what they claim.
#ifndef PELTOFST_CSRC_FST_CHECK_H_
#define PELTOFST_CSRC_FST_CHECK_H_

#include <cstdint>
#include <istream>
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
// body fit in the bytes left, and afterwards that its start state and every
// arc's next state exist and that it has no input-epsilon cycle of negative
// cost. Stored property bits are compared with the FST and the false ones
// replaced. On failure: nullptr, and `why` says what is wrong.
fst::Fst<fst::StdArc> *ReadFstAfterHeader(std::istream &is, const fst::FstHeader &hdr,
                                          std::string *why);

// Both of the above: one FST from the read position of `is`.
fst::Fst<fst::StdArc> *ReadCheckedFst(std::istream &is, const std::string &source,
                                      std::string *why);

// Whether the arcs with input label 0 (taken without reading a frame or a
// byte) form a cycle of negative total cost, which a search would follow
// forever. Empty when there is none; otherwise why the FST is refused.
std::string CheckEpsilonCycles(const fst::ExpandedFst<fst::StdArc> &fst);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_CHECK_H_

// What the three pieces of the checked FST reader give each other: the
// measuring read of one FST (fst-check.cc), the check of the FST OpenFst has
// built (fst-check-memory.cc) and the archive walk (fst-check-archive.cc).
// The readers themselves are declared in fst-check.h.
#ifndef PELTOFST_CSRC_FST_CHECK_INTERNAL_H_
#define PELTOFST_CSRC_FST_CHECK_INTERNAL_H_

#include <cstdint>
#include <istream>
#include <string>

#include "fst/fst.h"
#include "peltofst/csrc/fst-check.h"

namespace peltofst {

// The checked read of the FST at the read position of `is`, which can seek.
// An archive entry (`entry_end` given) must also state its number of states
// (a vector FST of unknown size is read to the end of its stream, which
// would take in the entries after it and the archive's index) and be of a
// version OpenFst reads; `*entry_end` is then where it ends.
CheckedFst ReadChecked(std::istream &is, StoredProperties properties,
                       int64_t *entry_end = nullptr);

// Passes over an archive entry's key, measured against the bytes left in the
// stream. Keys are not used, only their lengths: -1 when the key is damaged.
int32_t SkipKey(std::istream &is);

// The checks of an FST that OpenFst has built, the one that is handed on:
// its type, a start state and arcs inside it, usable weights, true epsilon
// counts, no negative input-epsilon cycle. Then its stored properties are
// handled as `mode` says. Empty when it passes; otherwise why not.
std::string CheckFstInMemory(fst::Fst<fst::StdArc> *f, StoredProperties mode);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_CHECK_INTERNAL_H_

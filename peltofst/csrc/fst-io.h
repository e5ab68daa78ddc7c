// Readers of FST files over the standard (tropical) arc.
#ifndef PELTOFST_CSRC_FST_IO_H_
#define PELTOFST_CSRC_FST_IO_H_

#include <string>

#include "fst/const-fst.h"
#include "fst/fst.h"

namespace peltofst {

// OpenFst ends the process on its errors unless told otherwise. This turns
// that off; it runs by itself when the library is loaded, and every reader
// calls it again, so code that combines FSTs read here never exits on an
// OpenFst error. Cheap and idempotent.
void DisableFstFatalErrors();

// Reads a "vector" or "const" FST over the standard arc from `rxfilename`
// (see pelto-io.h; "" is standard input), checked as fst-check.h describes.
// Errors throw std::runtime_error; with `throw_on_error` false they give
// nullptr instead. Caller owns the FST.
fst::Fst<fst::StdArc> *ReadFstPeltoGeneric(const std::string &rxfilename,
                                           bool throw_on_error = true);

// Takes ownership of `fst`: returns it when it is a constant FST, otherwise a
// new constant copy (deleting `fst`). Types other than "vector" and "const"
// throw std::runtime_error.
fst::ConstFst<fst::StdArc> *CastOrConvertToConstFst(fst::Fst<fst::StdArc> *fst);

// Reads a decoding graph (a "vector" or "const" FST over the standard arc)
// from the plain file `path`, checked as fst-check.h describes. Problems are
// logged, never thrown; the result is nullptr then. Caller owns the FST.
fst::Fst<fst::StdArc> *ReadGraph(const std::string &path);

// The largest input label on any arc, or 0 when there is none. Callers use
// it to refuse a graph whose labels reach beyond their score tables.
int32_t MaxInputLabel(const fst::Fst<fst::StdArc> &fst);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_FST_IO_H_

// Reading the labels and weight of a linear lattice: the best path the faster
// decoder returns.
#ifndef TOVANA_CSRC_READ_LINEAR_PATH_H_
#define TOVANA_CSRC_READ_LINEAR_PATH_H_

#include <cstdint>
#include <vector>

#include "fst/fst.h"
#include "pelto-decoder/csrc/lattice-weight.h"

namespace tovana {

// Walks `fst` from its start state and returns, in path order, its non-zero
// input labels, its non-zero output labels and the product (sum of costs) of
// its arc weights and final weight; each output may be null. Returns false
// and leaves the outputs untouched when a state is final and has arcs, or is
// not final and has other than one arc. Without a start state: empty
// sequences, the weight Zero and true.
bool ReadLinearPath(const fst::Fst<pelto_decoder::LatticeArc> &fst,
                    std::vector<int32_t> *isymbols_out, std::vector<int32_t> *osymbols_out,
                    pelto_decoder::LatticeWeight *tot_weight_out);

}  // namespace tovana

#endif  // TOVANA_CSRC_READ_LINEAR_PATH_H_

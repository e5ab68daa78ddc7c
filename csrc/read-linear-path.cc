/*
 * Follows a lattice that must be a single chain from its start state, gathering labels and
 * multiplying weights. Results build up in locals and reach the caller's pointers only after the
 * whole walk succeeds, so a rejected lattice changes nothing.
 */
#include "csrc/read-linear-path.h"

#include <utility>

#include "fst/expanded-fst.h"

namespace tovana {

bool ReadLinearPath(const fst::Fst<pelto_decoder::LatticeArc> &fst,
                    std::vector<int32_t> *isymbols_out, std::vector<int32_t> *osymbols_out,
                    pelto_decoder::LatticeWeight *tot_weight_out) {
  using Arc = pelto_decoder::LatticeArc;
  using Weight = pelto_decoder::LatticeWeight;
  std::vector<int32_t> ilabels, olabels;
  Weight total = Weight::One();
  Arc::StateId cur = fst.Start();
  if (cur == fst::kNoStateId) {
    total = Weight::Zero();
  } else {
    // A linear path visits every state once: more steps than states is a
    // cycle, which no path read here may have.
    const int64_t num_states = fst::CountStates(fst);
    for (int64_t steps = 0;; ++steps) {
      // A chain of 3 states ends at steps = 2, while a loop would never reach a final state and is
      // cut off here.
      if (steps > num_states) return false;
      const Weight final_weight = fst.Final(cur);
      const size_t num_arcs = fst.NumArcs(cur);
      if (final_weight != Weight::Zero()) {
        if (num_arcs != 0) return false;
        total = pelto_decoder::Times(total, final_weight);
        break;
      }
      if (num_arcs != 1) return false;
      fst::ArcIterator<fst::Fst<Arc>> aiter(fst, cur);
      const Arc &arc = aiter.Value();
      total = pelto_decoder::Times(total, arc.weight);
      // Label 0 is epsilon in OpenFst: it stands for no symbol, but the arc's weight still counts.
      if (arc.ilabel != 0) ilabels.push_back(arc.ilabel);
      if (arc.olabel != 0) olabels.push_back(arc.olabel);
      cur = arc.nextstate;
    }
  }
  if (isymbols_out) *isymbols_out = std::move(ilabels);
  if (osymbols_out) *osymbols_out = std::move(olabels);
  if (tot_weight_out) *tot_weight_out = total;
  return true;
}

}  // namespace tovana

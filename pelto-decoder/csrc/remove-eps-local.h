// Local epsilon removal: merges arcs with epsilon labels into neighbouring
// arcs where a state has a single arc in or a single arc out, without
// changing the label sequences or weights of any path. Cheap; it does not
// remove every epsilon.
#ifndef PELTO_DECODER_CSRC_REMOVE_EPS_LOCAL_H_
#define PELTO_DECODER_CSRC_REMOVE_EPS_LOCAL_H_

#include <cstddef>
#include <vector>

#include "fst/connect.h"
#include "fst/mutable-fst.h"

namespace pelto_decoder {

template <class Arc>
class RemoveEpsLocalClass {
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;

 public:
  explicit RemoveEpsLocalClass(fst::MutableFst<Arc> *fst) : fst_(fst) {
    if (fst_->Start() == fst::kNoStateId) return;
    // Room first: a vector FST whose state list cannot grow loses the state.
    fst_->ReserveStates(fst_->NumStates() + 1);
    sink_ = fst_->AddState();  // arcs pointed here count as deleted
    InitNumArcs();
    const StateId num_states = fst_->NumStates();
    for (StateId s = 0; s < num_states; ++s) {
      for (size_t pos = 0; pos < fst_->NumArcs(s); ++pos) RemoveEps(s, pos);
    }
    fst::Connect(fst_);
  }

 private:
  Arc GetArc(StateId s, size_t pos) const {
    fst::ArcIterator<fst::MutableFst<Arc>> aiter(*fst_, s);
    aiter.Seek(pos);
    return aiter.Value();
  }

  void SetArc(StateId s, size_t pos, const Arc &arc) {
    fst::MutableArcIterator<fst::MutableFst<Arc>> aiter(fst_, s);
    aiter.Seek(pos);
    aiter.SetValue(arc);
  }

  static bool CanCombineArcs(const Arc &a, const Arc &b, Arc *c) {
    if (a.ilabel != 0 && b.ilabel != 0) return false;
    if (a.olabel != 0 && b.olabel != 0) return false;
    c->weight = Times(a.weight, b.weight);
    c->ilabel = a.ilabel != 0 ? a.ilabel : b.ilabel;
    c->olabel = a.olabel != 0 ? a.olabel : b.olabel;
    c->nextstate = b.nextstate;
    return true;
  }

  static bool CanCombineFinal(const Arc &a, const Weight &final_weight, Weight *out) {
    if (a.ilabel != 0 || a.olabel != 0) return false;
    *out = Times(a.weight, final_weight);
    return true;
  }

  // Arcs in (the start state counts one more) and out (being final counts one).
  void InitNumArcs() {
    const StateId num_states = fst_->NumStates();
    num_arcs_in_.assign(num_states, 0);
    num_arcs_out_.assign(num_states, 0);
    ++num_arcs_in_[fst_->Start()];
    for (StateId s = 0; s < num_states; ++s) {
      if (fst_->Final(s) != Weight::Zero()) ++num_arcs_out_[s];
      for (fst::ArcIterator<fst::MutableFst<Arc>> aiter(*fst_, s); !aiter.Done(); aiter.Next()) {
        ++num_arcs_in_[aiter.Value().nextstate];
        ++num_arcs_out_[s];
      }
    }
  }

  // Multiplies the arc at (s, pos) by `w` and divides everything leaving its
  // next state (which has no other arc in) by `w`.
  void Reweight(StateId s, size_t pos, const Weight &w) {
    Arc arc = GetArc(s, pos);
    arc.weight = Times(arc.weight, w);
    SetArc(s, pos, arc);
    for (fst::MutableArcIterator<fst::MutableFst<Arc>> aiter(fst_, arc.nextstate); !aiter.Done();
         aiter.Next()) {
      Arc next = aiter.Value();
      if (next.nextstate != sink_) {
        next.weight = Divide(next.weight, w, fst::DIVIDE_LEFT);
        aiter.SetValue(next);
      }
    }
    const Weight final_weight = fst_->Final(arc.nextstate);
    if (final_weight != Weight::Zero()) {
      fst_->SetFinal(arc.nextstate, Divide(final_weight, w, fst::DIVIDE_LEFT));
    }
  }

  // The next state has one arc in and several out: push `arc` into them.
  void MergeIntoSuccessors(StateId s, size_t pos, Arc arc) {
    const StateId n = arc.nextstate;
    Weight removed = Weight::Zero(), kept = Weight::Zero();
    std::vector<Arc> arcs_to_add;
    for (fst::MutableArcIterator<fst::MutableFst<Arc>> aiter(fst_, n); !aiter.Done();
         aiter.Next()) {
      Arc next = aiter.Value();
      if (next.nextstate == sink_) continue;
      Arc combined;
      if (CanCombineArcs(arc, next, &combined)) {
        removed = Plus(removed, next.weight);
        --num_arcs_out_[n];
        --num_arcs_in_[next.nextstate];
        next.nextstate = sink_;
        aiter.SetValue(next);
        arcs_to_add.push_back(combined);
      } else {
        kept = Plus(kept, next.weight);
      }
    }
    const Weight next_final = fst_->Final(n);
    if (next_final != Weight::Zero()) {
      Weight new_final;
      if (CanCombineFinal(arc, next_final, &new_final)) {
        removed = Plus(removed, next_final);
        if (fst_->Final(s) == Weight::Zero()) ++num_arcs_out_[s];
        fst_->SetFinal(s, Plus(fst_->Final(s), new_final));
        --num_arcs_out_[n];
        fst_->SetFinal(n, Weight::Zero());
      } else {
        kept = Plus(kept, next_final);
      }
    }
    if (removed != Weight::Zero()) {
      if (kept == Weight::Zero()) {
        --num_arcs_out_[s];
        --num_arcs_in_[n];
        arc.nextstate = sink_;
        SetArc(s, pos, arc);
      } else {
        Reweight(s, pos, Divide(kept, Plus(removed, kept), fst::DIVIDE_LEFT));
      }
    }
    for (const Arc &a : arcs_to_add) {
      ++num_arcs_out_[s];
      ++num_arcs_in_[a.nextstate];
      fst_->AddArc(s, a);
    }
  }

  // The next state has exactly one way out: combine `arc` with it.
  void MergeWithSingleArc(StateId s, size_t pos, Arc arc) {
    const StateId n = arc.nextstate;
    const bool can_delete_next = num_arcs_in_[n] == 1;
    bool delete_arc = false;
    const Weight next_final = fst_->Final(n);
    if (next_final != Weight::Zero()) {
      Weight new_final;
      if (CanCombineFinal(arc, next_final, &new_final)) {
        if (fst_->Final(s) == Weight::Zero()) ++num_arcs_out_[s];
        fst_->SetFinal(s, Plus(fst_->Final(s), new_final));
        delete_arc = true;
        if (can_delete_next) {
          --num_arcs_out_[n];
          fst_->SetFinal(n, Weight::Zero());
        }
      }
    } else {
      fst::MutableArcIterator<fst::MutableFst<Arc>> aiter(fst_, n);
      while (!aiter.Done() && aiter.Value().nextstate == sink_) aiter.Next();
      if (aiter.Done()) return;  // cannot happen while the counts are right
      Arc next = aiter.Value();
      Arc combined;
      if (CanCombineArcs(arc, next, &combined)) {
        delete_arc = true;
        if (can_delete_next) {
          --num_arcs_out_[n];
          --num_arcs_in_[next.nextstate];
          next.nextstate = sink_;
          aiter.SetValue(next);
        }
        ++num_arcs_out_[s];
        ++num_arcs_in_[combined.nextstate];
        fst_->AddArc(s, combined);
      }
    }
    if (delete_arc) {
      --num_arcs_out_[s];
      --num_arcs_in_[n];
      arc.nextstate = sink_;
      SetArc(s, pos, arc);
    }
  }

  void RemoveEps(StateId s, size_t pos) {
    const Arc arc = GetArc(s, pos);
    const StateId n = arc.nextstate;
    if (n == sink_ || n == s) return;  // deleted arc, or a self-loop
    if (num_arcs_in_[n] == 1 && num_arcs_out_[n] > 1) {
      MergeIntoSuccessors(s, pos, arc);
    } else if (num_arcs_out_[n] == 1) {
      MergeWithSingleArc(s, pos, arc);
    }
  }

  fst::MutableFst<Arc> *fst_;
  StateId sink_ = fst::kNoStateId;
  std::vector<StateId> num_arcs_in_;
  std::vector<StateId> num_arcs_out_;
};

template <class Arc>
void RemoveEpsilonsLocally(fst::MutableFst<Arc> *fst) {
  RemoveEpsLocalClass<Arc> c(fst);
}

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_REMOVE_EPS_LOCAL_H_

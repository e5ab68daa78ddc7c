// Modified beam search of the NeMo transducers: each hypothesis carries its own
// decoder output and states and may emit up to 10 tokens per encoder frame;
// candidates with the same tokens, frame and per-frame count keep the better
// one (no log-add) while the frames are searched. Hotwords of the stream's
// context graph lift their next tokens into the choice and earn their bonus
// when taken.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/nemo-search-model.h"
#include "csrc/online-transducer-nemo-decoder.h"

namespace tovana {

class ContextGraph;

// A hypothesis of the running search: the frame of the chunk it stands at and
// the tokens it emitted on that frame.
struct NeMoBeamEntry {
  double score = 0;
  Hypothesis hyp;
  int32_t t = 0;
  int32_t symbols = 0;
  // hyp.Key(), kept up to date as tokens are appended, so that merging does
  // not format the whole token list of every candidate on every step.
  std::string key;

  // A candidate made by expanding `parent` (still in the beam being expanded)
  // holds only its score fields until it survives the step: then its token
  // lists and decoder tensors are taken from the parent (Materialize), so the
  // many candidates that are dropped cost no copies.
  NeMoBeamEntry *parent = nullptr;
  int32_t token = -1;  // the token appended, -1 for a blank step
  float token_prob = 0;
  float bonus = 0;
  int32_t survivors = 0;  // of an expanded entry: its children still to materialize
};

// One entry per key (tokens, t, symbols) in order of first appearance; a later
// entry replaces the kept one only with a strictly greater log_prob, and then
// wholesale (all its fields, null tensors included).
std::vector<NeMoBeamEntry> MergeNeMoCandidates(std::vector<NeMoBeamEntry> candidates);

// The `k` best entries by score, best first, chosen as TopkIndex chooses
// (the same selection as the transducer beam search).
std::vector<NeMoBeamEntry> TopNeMoCandidates(std::vector<NeMoBeamEntry> entries, int32_t k);

class OnlineTransducerModifiedBeamSearchNeMoDecoder : public OnlineTransducerNeMoDecoder {
 public:
  OnlineTransducerModifiedBeamSearchNeMoDecoder(NeMoSearchModel *model,
                                                int32_t max_active_paths, float blank_penalty)
      : model_(model), max_active_paths_(max_active_paths), blank_penalty_(blank_penalty) {}

  void Decode(Ort::Value encoder_out, OnlineStream **streams, int32_t n) override;

 private:
  // Candidates of one entry at frame entry->t. `graph` is the stream's
  // hotword graph or null.
  void Expand(const Ort::Value &encoder_out, int32_t row, const ContextGraph *graph,
              NeMoBeamEntry *entry,
              std::vector<NeMoBeamEntry> *candidates) const;

  void Materialize(int32_t frame_offset, bool has_graph, NeMoBeamEntry *c) const;

  NeMoSearchModel *model_;  // not owned
  int32_t max_active_paths_;
  float blank_penalty_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_

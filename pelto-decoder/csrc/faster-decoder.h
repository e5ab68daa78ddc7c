// Beam-pruned token-passing (Viterbi) decoder over a weighted FST. Frames can
// be added chunk by chunk; the best path can be read at any time.
#ifndef PELTO_DECODER_CSRC_FASTER_DECODER_H_
#define PELTO_DECODER_CSRC_FASTER_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "pelto-decoder/csrc/decodable-itf.h"
#include "pelto-decoder/csrc/hash-list.h"
#include "pelto-decoder/csrc/lattice-weight.h"
#include "pelto-decoder/csrc/token.h"

namespace pelto_decoder {

struct FasterDecoderOptions {
  float beam = 16.0F;
  int32_t max_active = 3000;  // at most about this many tokens per frame
  int32_t min_active = 20;    // at least this many, when the beam would leave fewer
  float beam_delta = 0.5F;
  float hash_ratio = 2.0F;    // hash buckets per active token

  FasterDecoderOptions() = default;
  FasterDecoderOptions(float beam, int32_t max_active, int32_t min_active, float beam_delta,
                       float hash_ratio)
      : beam(beam),
        max_active(max_active),
        min_active(min_active),
        beam_delta(beam_delta),
        hash_ratio(hash_ratio) {}
};

class FasterDecoder {
 public:
  using Arc = fst::StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using Elem = HashList<StateId, Token *>::Elem;

  // `fst` is not owned and must outlive the decoder. Throws
  // std::runtime_error for inconsistent options.
  FasterDecoder(const fst::Fst<Arc> &fst, const FasterDecoderOptions &config);
  ~FasterDecoder();

  FasterDecoder(const FasterDecoder &) = delete;
  FasterDecoder &operator=(const FasterDecoder &) = delete;

  void SetOptions(const FasterDecoderOptions &config) { config_ = config; }

  // Starts a new utterance; frames are numbered from 0 again.
  void InitDecoding();

  // Decodes every ready frame not decoded yet, or at most `max_num_frames`
  // of them when that is not negative.
  void AdvanceDecoding(DecodableInterface *decodable, int32_t max_num_frames = -1);

  // Whether a surviving token sits on a final state.
  bool ReachedFinal() const;

  // The best path as a linear lattice (epsilons merged locally). False, with
  // `fst_out` emptied, when no token is alive.
  bool GetBestPath(fst::MutableFst<LatticeArc> *fst_out, bool use_final_probs = true);

  int32_t NumFramesDecoded() const { return num_frames_decoded_; }

  // The search as it is when the checkpoint is made. Unless Commit() is
  // called, the destructor puts the decoder back exactly as it was: the
  // active tokens in their order, the hash size and the frame count, with
  // nothing held by whatever failed in between. Several checkpoints of one
  // decoder may be alive at once: the decoder is left as the last one to roll
  // back found it, so nested ones end in reverse order. All end before the
  // decoder.
  class Checkpoint {
   public:
    // Throws std::bad_alloc, leaving the decoder as it is.
    explicit Checkpoint(FasterDecoder *decoder);
    ~Checkpoint();
    Checkpoint(Checkpoint &&other) noexcept;
    Checkpoint(const Checkpoint &) = delete;
    Checkpoint &operator=(const Checkpoint &) = delete;
    Checkpoint &operator=(Checkpoint &&) = delete;

    // Keeps the decoder as it is now.
    void Commit();

   private:
    friend class FasterDecoder;

    FasterDecoder *decoder_;  // nullptr once committed
    std::vector<std::pair<StateId, Token *>> toks_;  // each holds a reference
    size_t hash_size_;
    int32_t num_frames_decoded_;
  };

  // Tokens and hash elements taken from the decoder's pools and not given
  // back. They walk the free lists: for checks, not for the search.
  size_t NumTokensInUse() const { return token_pool_.NumInUse(); }
  size_t NumElemsInUse() const { return toks_.NumInUse(); }

  // One frame of emitting arcs; returns the cost cutoff for the next step.
  double ProcessEmitting(DecodableInterface *decodable);
  // Epsilon arcs from every active token, within `cutoff`.
  void ProcessNonemitting(double cutoff);

 protected:
  // Cutoff for the tokens of `list_head`, with their count, the adaptive
  // beam and the best element (nullptr when no token has a usable cost).
  double GetCutoff(Elem *list_head, size_t *tok_count, float *adaptive_beam, Elem **best_elem);

 private:
  template <class F>
  double ProcessEmittingImpl(const F &fst, DecodableInterface *decodable);
  template <class F>
  void ProcessNonemittingImpl(const F &fst, double cutoff);
  void PossiblyResizeHash(size_t num_toks);
  // Insert of a new token, which is released when the hash cannot grow.
  inline Elem *InsertOrRelease(StateId state, Token *tok);
  void ClearToks(Elem *list);
  void Rollback(Checkpoint *checkpoint) noexcept;
  void Release(Checkpoint *checkpoint) noexcept;

  TokenPool token_pool_;  // declared first: destroyed after every token is released
  HashList<StateId, Token *> toks_;
  const fst::Fst<Arc> &fst_;
  FasterDecoderOptions config_;
  std::vector<const Elem *> queue_;
  std::vector<float> tmp_array_;
  int32_t num_frames_decoded_ = -1;
  // Known from the graph's properties: epsilon arcs lead every state's arcs,
  // so the search for them can stop at the first emitting arc.
  bool ilabel_sorted_ = false;
  // The graph again when it is a vector or constant FST, else nullptr.
  const fst::VectorFst<Arc> *vector_fst_ = nullptr;
  const fst::ConstFst<Arc> *const_fst_ = nullptr;
};

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_FASTER_DECODER_H_

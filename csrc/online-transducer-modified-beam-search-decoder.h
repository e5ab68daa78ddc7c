// Modified beam search of the plain transducer models: every hypothesis
// advances by exactly one step (blank or one token) per encoder frame; paths
// with equal token sequences merge. Optional hotword biasing through each
// stream's context graph and an optional neural language model.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/online-transducer-decoder.h"

namespace tovana {

class OnlineLM;
class OnlineTransducerModel;

class OnlineTransducerModifiedBeamSearchDecoder : public OnlineTransducerDecoder {
 public:
  // `model` and `lm` (may be null) are not owned.
  OnlineTransducerModifiedBeamSearchDecoder(OnlineTransducerModel *model, OnlineLM *lm,
                                            int32_t max_active_paths, float lm_scale,
                                            bool shallow_fusion, int32_t unk_id,
                                            float blank_penalty, float temperature_scale)
      : model_(model),
        lm_(lm),
        max_active_paths_(max_active_paths),
        lm_scale_(lm_scale),
        shallow_fusion_(shallow_fusion),
        unk_id_(unk_id),
        blank_penalty_(blank_penalty),
        temperature_scale_(temperature_scale) {}

  OnlineTransducerDecoderResult InitialResult() const override;
  OnlineTransducerDecoderResult FinalPath(const OnlineTransducerDecoderResult &r) const override;

  void Decode(Ort::Value encoder_out, OnlineStream **streams,
              std::vector<OnlineTransducerDecoderResult> *results) override;
  void Decode(Ort::Value encoder_out,
              std::vector<OnlineTransducerDecoderResult> *results) override;

  void RecomputeDecoderOut(OnlineTransducerDecoderResult *r) override;

 private:
  OnlineTransducerModel *model_;  // not owned
  OnlineLM *lm_;                  // not owned, may be null
  int32_t max_active_paths_;
  float lm_scale_;
  bool shallow_fusion_;
  int32_t unk_id_;
  float blank_penalty_;
  float temperature_scale_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_

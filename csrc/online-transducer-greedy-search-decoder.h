// Greedy search of the plain transducer models: at most one token per frame.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/online-transducer-decoder.h"

namespace tovana {

class OnlineTransducerModel;

// Keeps settings only. The search state lives in the results passed to Decode, so one object can
// serve many streams.
class OnlineTransducerGreedySearchDecoder : public OnlineTransducerDecoder {
 public:
  OnlineTransducerGreedySearchDecoder(OnlineTransducerModel *model, int32_t unk_id,
                                      float blank_penalty, float temperature_scale)
      : model_(model),
        unk_id_(unk_id),
        blank_penalty_(blank_penalty),
        temperature_scale_(temperature_scale) {}

  OnlineTransducerDecoderResult InitialResult() const override;
  OnlineTransducerDecoderResult FinalPath(const OnlineTransducerDecoderResult &r) const override;

  using OnlineTransducerDecoder::Decode;
  // Entry i of results belongs to row i of encoder_out and is updated in place.
  void Decode(Ort::Value encoder_out,
              std::vector<OnlineTransducerDecoderResult> *results) override;

 private:
  OnlineTransducerModel *model_;  // not owned
  // A token with this id counts as blank.
  int32_t unk_id_;
  // Subtracted from the score of token 0; zero or a negative value has no effect.
  float blank_penalty_;
  // Used as a divisor, so it must not be 0.
  float temperature_scale_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_

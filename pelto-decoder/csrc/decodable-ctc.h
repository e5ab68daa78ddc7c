// Scores of one chunk of CTC output, [num_frames, num_tokens], viewed (not
// owned). Frames are numbered from the start of the utterance: the chunk's
// first frame is `offset`. Input label k reads token k-1 (0 is epsilon).
#ifndef PELTO_DECODER_CSRC_DECODABLE_CTC_H_
#define PELTO_DECODER_CSRC_DECODABLE_CTC_H_

#include <cstdint>

#include "pelto-decoder/csrc/decodable-itf.h"

namespace pelto_decoder {

class DecodableCtc : public DecodableInterface {
 public:
  DecodableCtc(const float *p, int32_t num_frames, int32_t num_tokens, int32_t offset = 0)
      : p_(p), num_frames_(num_frames), num_tokens_(num_tokens), offset_(offset) {}

  float LogProb(int32_t frame, int32_t index) override {
    return p_[static_cast<int64_t>(frame - offset_) * num_tokens_ + index - 1];
  }
  int32_t NumFramesReady() const override { return offset_ + num_frames_; }
  bool IsLastFrame(int32_t frame) const override { return frame == NumFramesReady() - 1; }
  int32_t NumTokens() const override { return num_tokens_; }

 private:
  const float *p_;
  int32_t num_frames_;
  int32_t num_tokens_;
  int32_t offset_;
};

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_DECODABLE_CTC_H_

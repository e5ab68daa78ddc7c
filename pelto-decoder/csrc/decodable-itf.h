// Frame scorer the faster decoder reads: one score per (frame, input label).
#ifndef PELTO_DECODER_CSRC_DECODABLE_ITF_H_
#define PELTO_DECODER_CSRC_DECODABLE_ITF_H_

#include <cstdint>

namespace pelto_decoder {

class DecodableInterface {
 public:
  virtual ~DecodableInterface() = default;
  // Log-probability (larger is better) of input label `index` at `frame`.
  virtual float LogProb(int32_t frame, int32_t index) = 0;
  virtual bool IsLastFrame(int32_t frame) const = 0;
  virtual int32_t NumFramesReady() const = 0;
  virtual int32_t NumTokens() const = 0;
};

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_DECODABLE_ITF_H_

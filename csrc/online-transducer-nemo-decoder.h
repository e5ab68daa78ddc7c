// Interface of the NeMo transducer searches. A stream's search state lives in
// the stream (its decoder result, and for greedy search its decoder output and
// states), so a search step takes only the streams.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_DECODER_H_

#include <cstdint>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineStream;

class OnlineTransducerNeMoDecoder {
 public:
  virtual ~OnlineTransducerNeMoDecoder() = default;

  // One chunk: encoder_out float32 [n, T, C] (consumed), one stream per row.
  // A stream changes only when the whole batch was searched: a runtime error
  // leaves every stream as it was.
  virtual void Decode(Ort::Value encoder_out, OnlineStream **streams, int32_t n) = 0;
};

// int32 [1, 1] holding `token`.
Ort::Value MakeNeMoDecoderInput(int32_t token, OrtAllocator *allocator);

// [1, C, 1] over frame t of row `row` of a float32 [N, T, C] tensor; no copy.
Ort::Value NeMoEncoderFrame(const Ort::Value &encoder_out, int32_t row, int32_t t);

// Fatal "Size mismatch!" unless the encoder output holds n rows; returns its
// number of frames.
int32_t CheckNeMoBatch(const Ort::Value &encoder_out, int32_t n);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_DECODER_H_

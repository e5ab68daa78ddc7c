// The two networks of a streaming Paraformer model, an encoder and a decoder,
// with the facts of the encoder's metadata that decoding needs. Everything per
// stream (chunks, context, integrate-and-fire, decoder caches) is the back
// end's; the model keeps no per-stream data.
#ifndef TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_H_
#define TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineParaformerModel {
 public:
  // Opens the encoder, reads and checks its metadata, then opens the decoder
  // and checks that it takes and returns "decoder_num_blocks" caches.
  // Malformed metadata ends the process; a file the runtime cannot open
  // throws the runtime's exception.
  explicit OnlineParaformerModel(const OnlineModelConfig &config);
  ~OnlineParaformerModel();
  OnlineParaformerModel(const OnlineParaformerModel &) = delete;
  OnlineParaformerModel &operator=(const OnlineParaformerModel &) = delete;

  // Features [1, frames, D] float and their count [1] int32 -> all encoder
  // outputs in declared order (encoder output, its length, the CIF weights).
  std::vector<Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_length) const;

  // Encoder output and length, acoustic embeddings [1, N, E] and their count
  // [1] int32, then the caches -> all decoder outputs in declared order
  // (scores, token ids [1, N] int64, the next caches).
  std::vector<Ort::Value> ForwardDecoder(Ort::Value encoder_out, Ort::Value encoder_out_length,
                                         Ort::Value acoustic_embedding,
                                         Ort::Value acoustic_embedding_length,
                                         std::vector<Ort::Value> states) const;

  int32_t VocabSize() const;
  int32_t LfrWindowSize() const;
  int32_t LfrWindowShift() const;
  int32_t EncoderOutputSize() const;
  int32_t DecoderKernelSize() const;
  int32_t DecoderNumBlocks() const;

  // W x D values each; the inverse standard deviation is already multiplied
  // by the square root of "encoder_output_size".
  const std::vector<float> &NegativeMean() const;
  const std::vector<float> &InverseStdDev() const;

  OrtAllocator *Allocator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_H_

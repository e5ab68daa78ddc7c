// Back end of the Parakeet unified streaming transducer: every chunk is
// encoded with left and right context by a stateless encoder, and only the
// encoder frames of the chunk itself are searched, greedily, stream by stream.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_PARAKEET_UNIFIED_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_PARAKEET_UNIFIED_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/endpoint.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-greedy-search-nemo-parakeet-unified-decoder.h"
#include "csrc/online-transducer-nemo-parakeet-unified-model.h"
#include "csrc/symbol-table.h"

namespace tovana {

class OnlineRecognizerTransducerNeMoParakeetUnifiedImpl : public OnlineRecognizerImpl {
 public:
  // Throws std::runtime_error for a decoding method other than greedy search
  // and a token table that does not match the model.
  explicit OnlineRecognizerTransducerNeMoParakeetUnifiedImpl(
      const OnlineRecognizerConfig &config);
  ~OnlineRecognizerTransducerNeMoParakeetUnifiedImpl() override;

  std::unique_ptr<OnlineStream> CreateStream() const override;
  bool IsReady(OnlineStream *s) const override;
  void DecodeStreams(OnlineStream **ss, int32_t n) const override;
  OnlineRecognizerResult GetResult(OnlineStream *s) const override;
  bool IsEndpoint(OnlineStream *s) const override;
  void Reset(OnlineStream *s) const override;

  // The encoder window of the stream's next chunk: TotalFeatureFrames() rows
  // starting LeftFeatureFrames() before its first unprocessed frame; rows
  // before the input or beyond the ready frames are zero. Per-feature
  // normalised over all rows when the model asks for it.
  std::vector<float> ChunkWindow(OnlineStream *s) const;

  const OnlineRecognizerConfig &Config() const { return config_; }

 private:
  void BuildDecoder();
  void PostInit();
  void DecodeStream(OnlineStream *s) const;
  std::vector<float> GatherChunkFeatures(OnlineStream *s) const;
  // Frames [Le, min(T, Le + keep)) of a [1, T, D] encoder output, as a view.
  Ort::Value SliceCenterEncoderOut(Ort::Value *encoder_out, int32_t keep) const;

  OnlineRecognizerConfig config_;
  SymbolTable sym_;
  std::unique_ptr<OnlineTransducerNeMoParakeetUnifiedModel> model_;
  std::unique_ptr<OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder> decoder_;
  Endpoint endpoint_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_PARAKEET_UNIFIED_IMPL_H_

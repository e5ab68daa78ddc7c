// Back end of the streaming Paraformer model: 61-frame chunks with left and
// right context, low-frame-rate stacking, normalisation and positional code,
// integrate-and-fire into token embeddings, and the decoder with its caches.
// Streams are decoded one at a time; only greedy decoding exists.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_PARAFORMER_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_PARAFORMER_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/endpoint.h"
#include "csrc/online-paraformer-decoder-result.h"
#include "csrc/online-paraformer-model.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/symbol-table.h"

namespace tovana {

// Token ids to text: a piece ending in "@@" joins the next piece, ASCII
// pieces are separated by blanks, consecutive non-ASCII symbols are joined
// and a blank separates ASCII from following non-ASCII text. The text
// usually starts with a blank. No timestamps.
OnlineRecognizerResult ConvertParaformerResult(const OnlineParaformerDecoderResult &src,
                                               const SymbolTable &sym);

class OnlineRecognizerParaformerImpl : public OnlineRecognizerImpl {
 public:
  // A decoding method other than "greedy_search" and a token table smaller
  // than the model's vocabulary throw std::runtime_error.
  explicit OnlineRecognizerParaformerImpl(const OnlineRecognizerConfig &config);
  ~OnlineRecognizerParaformerImpl() override;

  std::unique_ptr<OnlineStream> CreateStream() const override;
  bool IsReady(OnlineStream *s) const override;
  void DecodeStreams(OnlineStream **ss, int32_t n) const override;
  OnlineRecognizerResult GetResult(OnlineStream *s) const override;
  bool IsEndpoint(OnlineStream *s) const override;
  // Keeps the feature cache: the next segment's first chunk sees the last
  // frames of this one as context.
  void Reset(OnlineStream *s) const override;

 private:
  // Commits nothing to the stream unless both networks ran.
  void DecodeStream(OnlineStream *s) const;
  // The encoder over x (frames of `stacked` values), its outputs checked.
  std::vector<Ort::Value> RunEncoder(std::vector<float> *x, int64_t stacked) const;
  // Zero caches for a stream's first decoder call.
  std::vector<Ort::Value> InitialDecoderCaches() const;
  // The decoder over the encoder outputs and `num_tokens` embeddings of
  // `enc_dim` values; checks that it gives one token id per embedding.
  std::vector<Ort::Value> RunDecoder(std::vector<Ort::Value> enc, std::vector<float> *embeddings,
                                     int64_t num_tokens, int64_t enc_dim,
                                     std::vector<Ort::Value> caches) const;
  // A chunk of zeros through both networks at creation: a model whose
  // metadata contradicts what it computes is refused there, not at every
  // decode. Throws what the runtime or the checks throw.
  void RunModelsOnZeros() const;

  OnlineRecognizerConfig config_;
  OnlineParaformerModel model_;
  SymbolTable sym_;
  Endpoint endpoint_;
  int32_t chunk_size_ = 61;
  int32_t left_chunk_size_ = 5;
  int32_t right_chunk_size_ = 3;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_PARAFORMER_IMPL_H_

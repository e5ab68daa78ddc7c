// Back end of the transducer models with a stateless decoder.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_IMPL_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/endpoint.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-decoder.h"
#include "csrc/online-transducer-model.h"
#include "csrc/symbol-table.h"

namespace vennik {
class BpeTokenizer;
}  // namespace vennik

namespace tovana {

class OnlineLM;

// Turns a transducer search result into a recognition result; timestamps are
// output frames x frame_shift_ms / 1000 x subsampling_factor seconds.
OnlineRecognizerResult ConvertTransducerResult(const OnlineTransducerDecoderResult &src,
                                               const SymbolTable &sym, float frame_shift_ms,
                                               int32_t subsampling_factor, int32_t segment,
                                               int32_t frames_since_start);

class OnlineRecognizerTransducerImpl : public OnlineRecognizerImpl {
 public:
  explicit OnlineRecognizerTransducerImpl(const OnlineRecognizerConfig &config);
  ~OnlineRecognizerTransducerImpl() override;

  std::unique_ptr<OnlineStream> CreateStream(const std::string &hotwords) const override;
  std::unique_ptr<OnlineStream> CreateStream() const override;
  bool IsReady(OnlineStream *s) const override;
  void WarmpUpRecognizer(int32_t warmup, int32_t mbs) const override;
  void DecodeStreams(OnlineStream **ss, int32_t n) const override;
  OnlineRecognizerResult GetResult(OnlineStream *s) const override;
  bool IsEndpoint(OnlineStream *s) const override;
  void Reset(OnlineStream *s) const override;

 private:
  void InitOnlineStream(OnlineStream *stream) const;
  // Runs one chunk of zeros; throws when the joiner's real output width is
  // not the vocabulary size.
  void CheckJoinerWidth() const;
  void InitHotwords();
  void InitHotwordsFromBufStr();
  // False when some hotwords did not encode; the graph holds the rest.
  bool BuildHotwordsGraph(std::istream &is);
  // With modified beam search, every path starts at the root of the stream's graph.
  void TieToContextGraph(OnlineStream *s, OnlineTransducerDecoderResult *r) const;

  OnlineRecognizerConfig config_;
  std::vector<std::vector<int32_t>> hotwords_;
  std::vector<float> boost_scores_;
  ContextGraphPtr hotwords_graph_;
  std::unique_ptr<vennik::BpeTokenizer> bpe_encoder_;
  std::unique_ptr<OnlineTransducerModel> model_;
  std::unique_ptr<OnlineLM> lm_;
  std::unique_ptr<OnlineTransducerDecoder> decoder_;
  SymbolTable sym_;
  Endpoint endpoint_;
  int32_t unk_id_ = -1;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_IMPL_H_

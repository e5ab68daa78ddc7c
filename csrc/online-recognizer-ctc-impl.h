// Back end of the streaming CTC models: greedy search, or search over a
// decoding graph when one is configured.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_CTC_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_CTC_IMPL_H_

#include <cstdint>
#include <memory>

#include "csrc/endpoint.h"
#include "csrc/online-ctc-decoder.h"
#include "csrc/online-ctc-model.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/symbol-table.h"

namespace tovana {

// Turns a CTC search result into a recognition result; timestamps are output
// frames x frame_shift_ms / 1000 x subsampling_factor seconds.
OnlineRecognizerResult ConvertCtcResult(const OnlineCtcDecoderResult &src,
                                        const SymbolTable &sym, float frame_shift_ms,
                                        int32_t subsampling_factor, int32_t segment,
                                        int32_t frames_since_start);

class OnlineRecognizerCtcImpl : public OnlineRecognizerImpl {
 public:
  // Throws std::runtime_error for a configuration this back end cannot run
  // (no blank in the token table, a table that does not cover the model's
  // vocabulary, an unsupported decoding method, an unusable graph).
  explicit OnlineRecognizerCtcImpl(const OnlineRecognizerConfig &config);
  ~OnlineRecognizerCtcImpl() override;

  std::unique_ptr<OnlineStream> CreateStream() const override;
  bool IsReady(OnlineStream *s) const override;
  // A call that throws leaves every stream as it was.
  void DecodeStreams(OnlineStream **ss, int32_t n) const override;
  OnlineRecognizerResult GetResult(OnlineStream *s) const override;
  bool IsEndpoint(OnlineStream *s) const override;
  void Reset(OnlineStream *s) const override;

 private:
  void InitDecoder();
  void DecodeBatch(OnlineStream **ss, int32_t n) const;
  bool IsTone() const { return family_ == CtcModelFamily::kTone; }

  OnlineRecognizerConfig config_;
  std::unique_ptr<OnlineCtcModel> model_;
  CtcModelFamily family_;
  std::unique_ptr<OnlineCtcDecoder> decoder_;
  SymbolTable sym_;
  Endpoint endpoint_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_CTC_IMPL_H_

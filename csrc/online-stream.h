// The state of one audio input, carried across utterances.
#ifndef TOVANA_CSRC_ONLINE_STREAM_H_
#define TOVANA_CSRC_ONLINE_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/feature-extractor-config.h"
#include "csrc/online-ctc-decoder-result.h"
#include "csrc/online-paraformer-decoder-result.h"
#include "csrc/online-transducer-decoder.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace pelto_decoder {
class FasterDecoder;
}  // namespace pelto_decoder

namespace tovana {

class ContextGraph;
using ContextGraphPtr = std::shared_ptr<ContextGraph>;

// The creator of a faster decoder supplies its deleter, so streams need not
// know the decoder's definition.
using FasterDecoderPtr =
    std::unique_ptr<pelto_decoder::FasterDecoder, void (*)(pelto_decoder::FasterDecoder *)>;

// Frames are numbered from the start of the current segment. Feeding may run
// on one thread while another decodes; everything else belongs to the
// decoding thread.
class OnlineStream {
 public:
  explicit OnlineStream(const FeatureExtractorConfig &config = {},
                        ContextGraphPtr context_graph = nullptr);
  virtual ~OnlineStream();

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n);
  int32_t FeatureDim() const;
  // n frames starting at segment frame `frame_index`; frames before it are released.
  std::vector<float> GetFrames(int32_t frame_index, int32_t n);
  bool IsLastFrame(int32_t frame) const;
  int32_t NumFramesReady() const;

  // Moves the segment start to the first frame not yet consumed. After a
  // failed decode (below), the first reset keeps the frames, so the chunk
  // that failed is tried again; once that retry has failed too, each reset
  // until a decode succeeds drops every frame held, so a model that keeps
  // failing holds no more audio than the caller feeds between two resets.
  void Reset();
  int32_t GetStartFrameIndex() const;
  // Frames computed and not yet released: the current segment's and those
  // consumed but kept until the next GetFrames.
  int32_t NumFramesHeld() const;

  // Outcome of the recognizer's decodes of this stream. A stream whose
  // decode failed is not decoded again and reports an endpoint until it is
  // reset. MarkDecodeFailed returns true when the failure follows a decode
  // that succeeded (or none), the one to log: a model that keeps failing is
  // reported once, not at every chunk.
  bool MarkDecodeFailed();
  void MarkDecodeSucceeded();
  // A decode failed and the stream has not been reset since.
  bool DecodeFailed() const;

  // Only the decoding thread reads or writes these counters.
  int32_t &GetNumProcessedFrames();
  int32_t &GetCurrentSegment();
  int32_t GetNumProcessedFrames() const;
  int32_t GetCurrentSegment() const;

  const ContextGraphPtr &GetContextGraph() const;

  OnlineTransducerDecoderResult &GetResult();
  const OnlineTransducerDecoderResult &GetResult() const;
  void SetResult(const OnlineTransducerDecoderResult &r);

  OnlineCtcDecoderResult &GetCtcResult();
  const OnlineCtcDecoderResult &GetCtcResult() const;
  void SetCtcResult(const OnlineCtcDecoderResult &r);

  std::vector<Ort::Value> &GetStates();
  void SetStates(std::vector<Ort::Value> states);

  std::vector<Ort::Value> &GetNeMoDecoderStates();
  void SetNeMoDecoderStates(std::vector<Ort::Value> states);

  Ort::Value &GetNeMoDecoderOut();
  void SetNeMoDecoderOut(Ort::Value decoder_out);

  std::vector<float> &GetParaformerFeatCache();
  std::vector<float> &GetParaformerEncoderOutCache();
  std::vector<float> &GetParaformerAlphaCache();

  OnlineParaformerDecoderResult &GetParaformerResult();
  void SetParaformerResult(const OnlineParaformerDecoderResult &r);

  pelto_decoder::FasterDecoder *GetFasterDecoder() const;
  void SetFasterDecoder(FasterDecoderPtr decoder);
  int32_t &GetFasterDecoderProcessedFrames();

  // Changes whenever what a result is built from may have changed: on every
  // non-const access to the results or counters, GetFrames and Reset. Equal
  // versions mean an unchanged result, so callers may reuse what they built.
  uint64_t ResultVersion() const;

  // "" when the key is absent.
  const std::string &GetOption(const std::string &key) const;
  int32_t GetOptionInt(const std::string &key, int32_t default_value) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<OnlineStream> MakeOnlineStream(const FeatureExtractorConfig &config,
                                               ContextGraphPtr context_graph = nullptr);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_STREAM_H_

// The back-end interface of the recognizer: one implementation per model family.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/online-recognizer-config.h"
#include "csrc/online-recognizer-result.h"

namespace peltofst {
class TextNormalizer;
}  // namespace peltofst

namespace tovana {

class FeatureExtractor;
class HomophoneReplacer;
class OnlineStream;
struct FeatureExtractorConfig;

class OnlineRecognizerImpl {
 public:
  explicit OnlineRecognizerImpl(const OnlineRecognizerConfig &config);
  virtual ~OnlineRecognizerImpl();

  // Picks the back end from the configuration and, for transducers, from the
  // decoder model file.
  static std::unique_ptr<OnlineRecognizerImpl> Create(const OnlineRecognizerConfig &config);

  // A stream with hotwords of its own; only transducer back ends provide it.
  virtual std::unique_ptr<OnlineStream> CreateStream(const std::string &hotwords) const;
  virtual std::unique_ptr<OnlineStream> CreateStream() const = 0;
  virtual bool IsReady(OnlineStream *s) const = 0;
  virtual void WarmpUpRecognizer(int32_t warmup, int32_t mbs) const;
  virtual void DecodeStreams(OnlineStream **ss, int32_t n) const = 0;
  virtual OnlineRecognizerResult GetResult(OnlineStream *s) const = 0;
  virtual bool IsEndpoint(OnlineStream *s) const = 0;
  virtual void Reset(OnlineStream *s) const = 0;

  // Shared text post-processing of every back end's result.
  std::string ApplyInverseTextNormalization(std::string text) const;
  std::string ApplyHomophoneReplacer(std::string text) const;

 protected:
  // Checks that a front end can run `config` (throws std::runtime_error with
  // its message otherwise) and keeps the front end it built: while it lives,
  // the tables the streams' front ends share (the mel banks) stay built.
  void CheckFrontEnd(const FeatureExtractorConfig &config);

  // Feeds silence at `sampling_rate` to a stream of its own until it is
  // ready, then decodes it once. A back end calls it at the end of its
  // constructor, so that a model whose metadata or shapes contradict what it
  // computes is refused while the recognizer is created (the exception of
  // the decode leaves the constructor) instead of failing every decode.
  void DecodeSilence(int32_t sampling_rate) const;

 private:
  // Rule FSTs, then the FSTs of the rule archives, applied in this order.
  std::vector<std::unique_ptr<peltofst::TextNormalizer>> itn_list_;
  std::unique_ptr<HomophoneReplacer> hr_;
  std::unique_ptr<FeatureExtractor> shared_front_end_;
};

// True when the decoder model says it is a Parakeet unified streaming model.
// `session` is an Ort::Session.
bool IsNeMoParakeetUnifiedModel(const void *session);

enum class TransducerKind { kPlain, kNeMo, kNeMoParakeetUnified };

// Opens the transducer's decoder model: the Parakeet marker, else one output
// (a stateless decoder), else a decoder with recurrent states.
TransducerKind ProbeTransducerKind(const std::string &decoder);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_IMPL_H_

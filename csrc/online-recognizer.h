// The recognizer: a facade over one back end that cleans up the result text.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "csrc/online-recognizer-config.h"
#include "csrc/online-recognizer-result.h"

namespace tovana {

class OnlineRecognizerImpl;
class OnlineStream;

class OnlineRecognizer {
 public:
  explicit OnlineRecognizer(const OnlineRecognizerConfig &config);
  // For tests and embedders with a back end of their own.
  explicit OnlineRecognizer(std::unique_ptr<OnlineRecognizerImpl> impl);
  ~OnlineRecognizer();

  std::unique_ptr<OnlineStream> CreateStream() const;
  // A stream biased by its own hotwords ("/" separates phrases) as well as the
  // configured ones; transducer back ends with modified beam search only.
  // Null (logged) when a score in `hotwords` is not a number.
  std::unique_ptr<OnlineStream> CreateStream(const std::string &hotwords) const;
  // False after a failed decode until the stream is reset.
  bool IsReady(OnlineStream *s) const;
  // One decoding step for each stream; streams marked failed are skipped. A
  // decode that fails (a model that fails on this input) does not throw.
  // When the back end fails on a batch of several streams, a stream whose
  // frame count moved on was decoded; each of the others (not tried by a
  // back end that decodes stream by stream, or in a batch that failed as a
  // whole) is then decoded alone. Only a stream whose decode fails alone is
  // left as it was and marked failed (OnlineStream::MarkDecodeFailed), with
  // one line logged (its own error) unless its previous decode failed too.
  // The others, also one that fails only in a batch with others, are decoded
  // once each and lose nothing, and the batch's failure is not logged.
  void DecodeStreams(OnlineStream **ss, int32_t n) const;
  // Leading spaces and then one leading punctuation mark are removed from the text.
  OnlineRecognizerResult GetResult(OnlineStream *s) const;
  // Also true, whether endpoint detection is on or not, for a stream whose
  // decode failed: the utterance ends there, and a caller that resets at
  // endpoints lets decoding go on.
  bool IsEndpoint(OnlineStream *s) const;
  // See OnlineStream::Reset for what a reset after a failed decode keeps.
  void Reset(OnlineStream *s) const;

 private:
  std::unique_ptr<OnlineRecognizerImpl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_H_

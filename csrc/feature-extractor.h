// The acoustic front end of one stream: accepts audio at any rate, scales and
// resamples it to the configured rate, computes feature frames eagerly and hands
// them out by absolute frame index, releasing frames the caller has moved past.
#ifndef TOVANA_CSRC_FEATURE_EXTRACTOR_H_
#define TOVANA_CSRC_FEATURE_EXTRACTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/feature-extractor-config.h"

namespace tovana {

class FeatureExtractor {
 public:
  // Picks the computer: MFCC (is_mfcc), Whisper-style (is_whisper; the expected
  // input becomes 16 kHz in [-1, 1]), raw sample frames (is_t_one), else log mel
  // filter bank. Frame settings giving a shift below 1 sample or a length below 2
  // samples end the process.
  explicit FeatureExtractor(const FeatureExtractorConfig &config = FeatureExtractorConfig());
  ~FeatureExtractor();
  FeatureExtractor(const FeatureExtractor &) = delete;
  FeatureExtractor &operator=(const FeatureExtractor &) = delete;

  // Appends n samples given at sampling_rate Hz. The first chunk at a rate other
  // than the configured one fixes the input rate for good (a resampler is built);
  // a later chunk at any other rate ends the process. A chunk with a rate outside
  // kMinSamplingRate .. kMaxSamplingRate is logged and ignored.
  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n);

  // Values per frame: feature_dim (filter bank, Whisper-style), num_cepstra (MFCC),
  // the frame length in samples (raw samples).
  int32_t FeatureDim() const;

  // The absolute index one past the newest computed frame.
  int32_t NumFramesReady() const;

  // Always false in practice: nothing marks the input finished.
  bool IsLastFrame(int32_t frame) const;

  // n x FeatureDim() values, frames frame_index .. frame_index + n - 1 in order.
  // Frames before frame_index are released; asking for frames not yet ready or
  // before an earlier request's index ends the process.
  std::vector<float> GetFrames(int32_t frame_index, int32_t n);

 private:
  class Impl;
  friend std::unique_ptr<FeatureExtractor> CheckFeatureExtractorConfig(
      const FeatureExtractorConfig &config);
  explicit FeatureExtractor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds a front end once from `config` and throws std::runtime_error with the
// message the front end would end the process with at the first stream (mel
// bins that cover no FFT bin, num_cepstra outside 1 .. bins, too-short frames).
// Back ends call it while the recognizer is created. While the front end it
// returns lives, the tables all front ends of `config` share (the mel banks)
// stay built, so a new stream does not compute them again.
std::unique_ptr<FeatureExtractor> CheckFeatureExtractorConfig(
    const FeatureExtractorConfig &config);

}  // namespace tovana

#endif  // TOVANA_CSRC_FEATURE_EXTRACTOR_H_

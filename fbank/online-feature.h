// Streaming features: a growing sample buffer turned into a queue of feature frames,
// each frame computed as soon as all of its samples have arrived.
#ifndef TOVANA_FBANK_ONLINE_FEATURE_H_
#define TOVANA_FBANK_ONLINE_FEATURE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "fbank/feature-fbank.h"
#include "fbank/feature-mfcc.h"
#include "fbank/feature-window.h"
#include "fbank/frame-queue.h"
#include "fbank/frame-sums.h"
#include "fbank/raw-samples.h"
#include "fbank/whisper-feature.h"

namespace pnf {

// What a user of any streaming feature class needs.
class OnlineFeatureInterface {
 public:
  virtual ~OnlineFeatureInterface() = default;

  virtual int32_t Dim() const = 0;
  // The absolute index one past the newest computed frame.
  virtual int32_t NumFramesReady() const = 0;
  // True only after InputFinished, for the last frame.
  virtual bool IsLastFrame(int32_t frame) const = 0;
  virtual float FrameShiftInSeconds() const = 0;
  // Frame data (Dim values); the frame must be in [oldest kept, NumFramesReady).
  virtual const float *GetFrame(int32_t frame) const = 0;
  // Releases up to n of the oldest frames.
  virtual void Pop(int32_t n) = 0;
  // Appends samples and computes every frame that became whole. The rate argument
  // is not used: the options fix the rate.
  virtual void AcceptWaveform(float sampling_rate, const float *waveform, int32_t n) = 0;
  // Computes the trailing frames (reflecting at the end for centred frames); no
  // samples may follow.
  virtual void InputFinished() = 0;
};

template <class Computer>
class OnlineGenericBaseFeature : public OnlineFeatureInterface {
 public:
  explicit OnlineGenericBaseFeature(const typename Computer::Options &opts);

  int32_t Dim() const override { return computer_.Dim(); }
  int32_t NumFramesReady() const override { return features_.Size(); }
  bool IsLastFrame(int32_t frame) const override {
    return input_finished_ && frame == NumFramesReady() - 1;
  }
  float FrameShiftInSeconds() const override {
    return computer_.GetFrameOptions().frame_shift_ms / 1000.0f;
  }
  const float *GetFrame(int32_t frame) const override { return features_.At(frame); }
  void Pop(int32_t n) override { features_.Pop(n); }
  void AcceptWaveform(float sampling_rate, const float *waveform, int32_t n) override;
  void InputFinished() override;

  // Absolute index of the first buffered sample, and the number buffered.
  int64_t WaveformOffset() const { return waveform_offset_; }
  int32_t NumBufferedSamples() const { return static_cast<int32_t>(waveform_remainder_.size()); }
  const Computer &GetComputer() const { return computer_; }

 private:
  void ComputeFeatures();

  Computer computer_;
  std::vector<float> window_function_;
  FrameQueue features_;
  bool input_finished_ = false;
  int64_t waveform_offset_ = 0;
  std::vector<float> waveform_remainder_;
  std::vector<float> window_;  // scratch frame
  std::unique_ptr<FrameSums> frame_sums_;  // null when the settings cannot use them
};

using OnlineFbank = OnlineGenericBaseFeature<FbankComputer>;
using OnlineMfcc = OnlineGenericBaseFeature<MfccComputer>;
using OnlineWhisperFbank = OnlineGenericBaseFeature<WhisperFeatureComputer>;
using OnlineRawSamples = OnlineGenericBaseFeature<RawSamplesComputer>;

extern template class OnlineGenericBaseFeature<FbankComputer>;
extern template class OnlineGenericBaseFeature<MfccComputer>;
extern template class OnlineGenericBaseFeature<WhisperFeatureComputer>;
extern template class OnlineGenericBaseFeature<RawSamplesComputer>;

}  // namespace pnf

#endif  // TOVANA_FBANK_ONLINE_FEATURE_H_

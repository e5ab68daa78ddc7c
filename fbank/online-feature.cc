/*
 * Turns a stream of sample chunks into feature frames. Each chunk goes both to the sample buffer
 * and, where the options allow, to the running frame sums; then every frame that has become
 * complete is windowed, passed to the computer and queued. Samples that no later frame needs are
 * then dropped, with waveform_offset_ recording the absolute position of the buffer's start.
 * InputFinished must come last, as it flushes the remaining frames.
 */
#include "fbank/online-feature.h"

#include <algorithm>

#include "fbank/fatal-error.h"

namespace pnf {

template <class Computer>
OnlineGenericBaseFeature<Computer>::OnlineGenericBaseFeature(
    const typename Computer::Options &opts)
    : computer_(opts), window_function_(FeatureWindowFunction(computer_.GetFrameOptions())) {
  if (FrameSums::Supports(computer_.GetFrameOptions())) {
    frame_sums_ = std::make_unique<FrameSums>(computer_.GetFrameOptions());
  }
}

template <class Computer>
void OnlineGenericBaseFeature<Computer>::AcceptWaveform(float /*sampling_rate*/,
                                                        const float *waveform, int32_t n) {
  if (n <= 0) return;
  if (input_finished_) FatalError("AcceptWaveform called after InputFinished\n");
  waveform_remainder_.insert(waveform_remainder_.end(), waveform, waveform + n);
  if (frame_sums_ != nullptr) frame_sums_->Accept(waveform, n);
  ComputeFeatures();
}

template <class Computer>
void OnlineGenericBaseFeature<Computer>::InputFinished() {
  input_finished_ = true;
  ComputeFeatures();
}

template <class Computer>
void OnlineGenericBaseFeature<Computer>::ComputeFeatures() {
  const FrameOptions &opts = computer_.GetFrameOptions();
  const int64_t num_samples =
      waveform_offset_ + static_cast<int64_t>(waveform_remainder_.size());
  // Size() also counts frames already popped, so work resumes at the first frame never computed.
  const int32_t num_frames_old = features_.Size();
  const int32_t num_frames_new = NumFrames(num_samples, opts, input_finished_);
  const bool need_raw_log_energy = computer_.NeedRawLogEnergy();
  const int32_t dim = computer_.Dim();

  for (int32_t frame = num_frames_old; frame < num_frames_new; ++frame) {
    float raw_log_energy = 0.0f;
    float sum = 0.0f;
    const bool have_sum = frame_sums_ != nullptr && frame_sums_->Take(frame, &sum);
    ExtractWindow(waveform_offset_, waveform_remainder_, frame, opts, window_function_, &window_,
                  need_raw_log_energy ? &raw_log_energy : nullptr, have_sum ? &sum : nullptr);
    std::vector<float> feature = features_.Recycle();
    // Recycled storage still holds an old frame's values; assign overwrites them and sets the
    // length.
    feature.assign(dim, 0.0f);
    computer_.Compute(raw_log_energy, 1.0f, &window_, feature.data());
    features_.PushBack(std::move(feature));
  }

  // Keep only the samples from the first sample of the next frame on.
  const int64_t next_sample = FirstSampleOfFrame(num_frames_new, opts);
  const int64_t discard = next_sample - waveform_offset_;
  if (discard > 0) {
    const int64_t buffered = static_cast<int64_t>(waveform_remainder_.size());
    if (buffered > discard) {
      waveform_remainder_.erase(waveform_remainder_.begin(),
                                waveform_remainder_.begin() + discard);
      waveform_offset_ += discard;
    } else {
      // The next frame can start beyond the buffer when the shift exceeds the window. Advancing
      // only by what was held keeps offset plus buffer size equal to the samples received: with
      // 400 buffered from 0 and the next frame at 500, the offset becomes 400 and the other 100
      // are discarded as they arrive.
      waveform_offset_ += buffered;
      waveform_remainder_.clear();
    }
  }
}

template class OnlineGenericBaseFeature<FbankComputer>;
template class OnlineGenericBaseFeature<MfccComputer>;
template class OnlineGenericBaseFeature<WhisperFeatureComputer>;
template class OnlineGenericBaseFeature<RawSamplesComputer>;

}  // namespace pnf

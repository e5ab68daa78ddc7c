/*
 * Turns pushed audio into feature frames; the public class forwards to Impl, whose constructor
 * picks one feature computer from the configuration. A chunk goes through AcceptWaveform, which
 * cleans and scales it outside the lock, then AcceptWaveformImpl, which resamples it if needed and
 * feeds the computer under mutex_. GetFrames takes the same mutex, releases the frames below the
 * requested index and copies out the requested ones, so indices must not decrease from call to
 * call. config_ and feature_dim_ do not change after construction and are therefore read without
 * the lock.
 */
#include "csrc/feature-extractor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <mutex>
#include <utility>

#include "csrc/linear-resample.h"
#include "csrc/macros.h"
#include "fbank/fatal-error.h"
#include "fbank/feature-window.h"
#include "fbank/online-feature.h"

namespace tovana {

namespace {

// Frame sizes are truncated to whole samples; reject settings whose shift or
// length would be less than the minimum (the framing would divide by zero or the
// window formulas by L - 1 = 0). Upper bounds keep the sizes within 32 bits.
void CheckFrameSizes(const pnf::FrameOptions &opts, int32_t sampling_rate, bool throws) {
  const float shift = opts.sampling_rate * 0.001f * opts.frame_shift_ms;
  const float length = opts.sampling_rate * 0.001f * opts.frame_length_ms;
  constexpr float kMaxSamples = 1 << 30;
  char msg[256] = "";
  // Written as a negated range so that a NaN is refused too. At 16000 Hz a shift of 10 ms gives
  // 160 samples and passes; at 1000 Hz a shift of 0.5 ms gives 0.5 and does not.
  if (!(shift >= 1.0f && shift < kMaxSamples)) {
    std::snprintf(msg, sizeof(msg),
                  "frame_shift_ms=%g at sampling_rate=%d gives a frame shift of %g samples: it "
                  "must be at least 1 sample",
                  opts.frame_shift_ms, sampling_rate, shift);
  } else if (!(length >= 2.0f && length < kMaxSamples)) {
    std::snprintf(msg, sizeof(msg),
                  "frame_length_ms=%g at sampling_rate=%d gives a frame length of %g samples: "
                  "it must be at least 2 samples",
                  opts.frame_length_ms, sampling_rate, length);
  }
  // An empty message means both sizes passed; the shift is tested first, so a bad length is
  // reported only when the shift is good.
  if (msg[0] == '\0') return;
  if (throws) throw std::runtime_error(msg);
  TOVANA_FATAL("%s", msg);
}


// Frame fields shared by the filter bank and MFCC.
void SetFrameOptions(const FeatureExtractorConfig &config, pnf::FrameOptions *opts) {
  opts->sampling_rate = static_cast<float>(config.sampling_rate);
  opts->frame_shift_ms = config.frame_shift_ms;
  opts->frame_length_ms = config.frame_length_ms;
  opts->dither = config.dither;
  opts->preemphasis = config.preemphasis;
  opts->remove_dc_offset = config.remove_dc_offset;
  opts->window_type = config.window_type;
  opts->round_to_power_of_two = config.round_to_power_of_two;
  opts->snip_edges = config.snip_edges;
}

void SetMelOptions(const FeatureExtractorConfig &config, pnf::MelOptions *opts) {
  opts->num_bins = config.feature_dim;
  opts->low_freq = config.low_freq;
  opts->high_freq = config.high_freq;
  opts->librosa_style = config.librosa_style;
}

}  // namespace

class FeatureExtractor::Impl {
 public:
  // `throws`: settings the front end refuses throw std::runtime_error instead of
  // ending the process (the recognizer checks them while it is created).
  Impl(const FeatureExtractorConfig &config, bool throws) : config_(config) {
    // The flags are tested in this order, so is_mfcc wins over is_whisper, and that over is_t_one.
    if (config_.is_mfcc) {
      pnf::MfccOptions opts;
      SetFrameOptions(config_, &opts.frame_opts);
      SetMelOptions(config_, &opts.mel_opts);
      opts.num_cepstra = config_.num_cepstra;
      opts.use_energy = config_.use_energy;
      CheckFrameSizes(opts.frame_opts, config_.sampling_rate, throws);
      // A frame holds the cepstra, not the mel bins: 13 values with the defaults, although
      // feature_dim is 80.
      feature_dim_ = config_.num_cepstra;
      feature_ = std::make_unique<pnf::OnlineMfcc>(opts);
    } else if (config_.is_whisper) {
      // Whisper-style features are defined on 16 kHz audio in [-1, 1].
      config_.normalize_samples = true;
      // Overriding the private copy makes AcceptWaveformImpl resample to 16 kHz whatever rate was
      // configured. Frame shift, length and the other window settings are not passed on in this
      // branch.
      config_.sampling_rate = 16000;
      pnf::WhisperFeatureOptions opts;
      opts.dim = config_.feature_dim;
      feature_dim_ = config_.feature_dim;
      feature_ = std::make_unique<pnf::OnlineWhisperFbank>(opts);
    } else if (config_.is_t_one) {
      pnf::RawSamplesOptions opts;
      // The frames are meant to carry plain samples, so window shaping, dither, preemphasis,
      // offset removal and padding to a power of two are switched off whatever the configuration
      // says.
      pnf::FrameOptions &frame = opts.frame_opts;
      frame.sampling_rate = static_cast<float>(config_.sampling_rate);
      frame.frame_length_ms = config_.frame_length_ms;
      frame.frame_shift_ms = config_.frame_shift_ms;
      frame.window_type = "rectangular";
      frame.dither = 0;
      frame.preemphasis = 0;
      frame.remove_dc_offset = false;
      frame.round_to_power_of_two = false;
      frame.snip_edges = true;
      CheckFrameSizes(frame, config_.sampling_rate, throws);
      // One value per sample of the frame, truncated: 25 ms at 8000 Hz gives 200.
      feature_dim_ = static_cast<int32_t>(config_.frame_length_ms *
                                          static_cast<float>(config_.sampling_rate) / 1000);
      opts.dim = feature_dim_;
      feature_ = std::make_unique<pnf::OnlineRawSamples>(opts);
    } else {
      pnf::FbankOptions opts;
      SetFrameOptions(config_, &opts.frame_opts);
      SetMelOptions(config_, &opts.mel_opts);
      CheckFrameSizes(opts.frame_opts, config_.sampling_rate, throws);
      feature_dim_ = config_.feature_dim;
      feature_ = std::make_unique<pnf::OnlineFbank>(opts);
    }
  }

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
    if (n < 0) {
      TOVANA_LOGE("Ignored a chunk with a negative sample count: %d", n);
      return;
    }
    // Every chunk of every stream is checked.
    const bool all_finite = pnf::AllFinite(waveform, n);
    // The common case, finite samples already in the wanted range, skips the copy. An empty chunk
    // skips it too, as there is nothing to clean.
    if ((!config_.normalize_samples || !all_finite) && n > 0) {
      // A NaN or infinity would reach the encoder states and silence the
      // stream for good, so it becomes silence. Scaling and cleaning need a
      // copy; the caller's samples are never changed.
      if (!all_finite && !warned_non_finite_.exchange(true)) {
        TOVANA_LOGE("Replaced non-finite samples (NaN or infinity) by 0 in this stream");
      }
      const float scale = config_.normalize_samples ? 1.0f : 32768.0f;
      std::vector<float> cleaned(waveform, waveform + n);
      // Cleaning and scaling share one pass. With normalize_samples off, 0.5 becomes 16384 and a
      // NaN becomes 0.
      for (float &x : cleaned) x = std::isfinite(x) ? x * scale : 0.0f;
      AcceptWaveformImpl(sampling_rate, cleaned.data(), n);
    } else {
      AcceptWaveformImpl(sampling_rate, waveform, n);
    }
  }

  void AcceptWaveformImpl(int32_t sampling_rate, const float *waveform, int32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before a resampler can be built, so the rates given to LinearResample are within
    // bounds. The configured rate is tested as well; if it is out of range, every chunk is
    // dropped.
    if (!IsSupportedSamplingRate(sampling_rate) ||
        !IsSupportedSamplingRate(config_.sampling_rate)) {
      TOVANA_LOGE(
          "Ignored a chunk of %d samples: sampling rates must be within %d to %d Hz. Given: "
          "%d, expected: %d",
          n, kMinSamplingRate, kMaxSamplingRate, sampling_rate, config_.sampling_rate);
      return;
    }
    if (resampler_ != nullptr) {
      // Once a resampler exists, even a chunk at the configured rate ends the process, because
      // this test comes before the direct path below.
      if (sampling_rate != resampler_->GetInputSamplingRate()) {
        TOVANA_FATAL("You changed the input sampling rate!! Expected: %d, given: %d",
                     resampler_->GetInputSamplingRate(), sampling_rate);
      }
      resampler_->Resample(waveform, n, false, &resampled_);
      feature_->AcceptWaveform(static_cast<float>(config_.sampling_rate), resampled_.data(),
                               static_cast<int32_t>(resampled_.size()));
      return;
    }
    // No resampler is built on this path, so the input rate is still open: a later chunk at
    // another supported rate creates one.
    if (sampling_rate == config_.sampling_rate) {
      feature_->AcceptWaveform(static_cast<float>(config_.sampling_rate), waveform, n);
      return;
    }
    TOVANA_LOGE("Creating a resampler:\n   in_sample_rate: %d\n   output_sample_rate: %d\n",
                sampling_rate, config_.sampling_rate);
    // The lower of the two rates limits what can be kept. From 48000 to 16000 Hz the cutoff is
    // 0.99 * 8000 = 7920 Hz, just under the output's Nyquist frequency; from 8000 to 16000 Hz it
    // is 3960 Hz.
    const float min_freq = static_cast<float>(std::min(sampling_rate, config_.sampling_rate));
    const float lowpass_cutoff = static_cast<float>(0.99 * 0.5 * min_freq);
    const int32_t lowpass_filter_width = 6;
    resampler_ = std::make_unique<LinearResample>(sampling_rate, config_.sampling_rate,
                                                  lowpass_cutoff, lowpass_filter_width);
    resampler_->Resample(waveform, n, false, &resampled_);
    feature_->AcceptWaveform(static_cast<float>(config_.sampling_rate), resampled_.data(),
                             static_cast<int32_t>(resampled_.size()));
  }

  int32_t FeatureDim() const { return feature_dim_; }

  int32_t NumFramesReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return feature_->NumFramesReady();
  }

  bool IsLastFrame(int32_t frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return feature_->IsLastFrame(frame);
  }

  std::vector<float> GetFrames(int32_t frame_index, int32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < 0) TOVANA_FATAL("The number of frames must not be negative. Given: %d", n);
    const int32_t ready = feature_->NumFramesReady();
    // The sum is formed in 64 bits so that a large index plus n cannot wrap and slip past the
    // test. n = 0 with frame_index equal to the ready count is allowed: it returns nothing but
    // releases every earlier frame.
    if (static_cast<int64_t>(frame_index) + n > ready) {
      TOVANA_FATAL("%d + %d > %d\n", frame_index, n, ready);
    }
    // Since last_frame_index_ starts at 0 and never falls, this also refuses negative indices.
    if (frame_index < last_frame_index_) {
      TOVANA_FATAL("last_frame_index_: %d, frame_index_: %d", last_frame_index_, frame_index);
    }
    // Pop takes a count, not an index: after a request at 10, one at 14 releases 4 frames. The
    // requested frames themselves stay, so the same index may be asked for again, and overlapping
    // windows work.
    feature_->Pop(frame_index - last_frame_index_);

    const int32_t dim = feature_dim_;  // equals the computer's frame size
    std::vector<float> features;
    features.reserve(static_cast<size_t>(n) * dim);
    for (int32_t i = 0; i < n; ++i) {
      const float *frame = feature_->GetFrame(frame_index + i);
      features.insert(features.end(), frame, frame + dim);
    }
    last_frame_index_ = frame_index;
    return features;
  }

 private:
  FeatureExtractorConfig config_;  // rate and scaling may be overridden (Whisper)
  int32_t feature_dim_ = 0;
  std::unique_ptr<pnf::OnlineFeatureInterface> feature_;  // the one active computer
  // Guards feature_, resampler_, resampled_ and last_frame_index_; mutable so that the const
  // queries can lock it.
  mutable std::mutex mutex_;
  std::unique_ptr<LinearResample> resampler_;  // built by the first chunk at a foreign rate
  std::vector<float> resampled_;
  int32_t last_frame_index_ = 0;  // frames below it have been released
  std::atomic<bool> warned_non_finite_{false};  // one log line per stream
};

FeatureExtractor::FeatureExtractor(const FeatureExtractorConfig &config)
    : impl_(std::make_unique<Impl>(config, false)) {}

FeatureExtractor::FeatureExtractor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<FeatureExtractor> CheckFeatureExtractorConfig(
    const FeatureExtractorConfig &config) {
  // Must be in place before Impl is built: the flag passed below covers only the frame size check
  // in this file, while this guard is for the errors raised by the feature library's own
  // constructors.
  pnf::ScopedThrowOnFatalError throw_instead;
  // make_unique cannot reach the private constructor; this function can, as a friend.
  return std::unique_ptr<FeatureExtractor>(
      new FeatureExtractor(std::make_unique<FeatureExtractor::Impl>(config, true)));
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
FeatureExtractor::~FeatureExtractor() = default;

void FeatureExtractor::AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
  impl_->AcceptWaveform(sampling_rate, waveform, n);
}

int32_t FeatureExtractor::FeatureDim() const { return impl_->FeatureDim(); }

int32_t FeatureExtractor::NumFramesReady() const { return impl_->NumFramesReady(); }

bool FeatureExtractor::IsLastFrame(int32_t frame) const { return impl_->IsLastFrame(frame); }

std::vector<float> FeatureExtractor::GetFrames(int32_t frame_index, int32_t n) {
  return impl_->GetFrames(frame_index, n);
}

}  // namespace tovana

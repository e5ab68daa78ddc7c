#include "fbank/mel-computations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "fbank/fatal-error.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace pnf {

float MelScale(float freq) { return 1127.0f * std::log(1.0f + freq / 700.0f); }

float InverseMelScale(float mel) { return 700.0f * (std::exp(mel / 1127.0f) - 1.0f); }

float SlaneyMelScale(float freq) {
  if (freq <= 1000.0f) return 3.0f * freq / 200.0f;
  return 15.0f + std::log(freq / 1000.0f) * 14.545078f;
}

float InverseSlaneyMelScale(float mel) {
  if (mel <= 15.0f) return mel * 66.666664f;
  return 1000.0f * std::exp((mel - 15.0f) * 0.068751775f);
}

MelBanks::MelBanks(const MelOptions &opts, const FrameOptions &frame_opts, float vtln_warp)
    : debug_(opts.print_mel_banks),
      htk_style_(opts.htk_style),
      padded_window_size_(frame_opts.PaddedWindowSize()) {
  if (vtln_warp != 1.0f) {
    FatalError("Unsupported mel-bank setting: VTLN warp factor %g (only 1 is supported)\n",
               vtln_warp);
  }
  if (opts.floor_to_int_bin) {
    FatalError("Unsupported mel-bank setting: floor_to_int_bin\n");
  }
  if (opts.num_bins < 1) FatalError("Mel banks need at least one bin. Given: %d\n", opts.num_bins);

  const float sample_freq = frame_opts.sampling_rate;
  const float nyquist = 0.5f * sample_freq;
  const float low = opts.low_freq;
  const float high = opts.high_freq > 0.0f ? opts.high_freq : nyquist + opts.high_freq;
  bins_.reserve(opts.num_bins);
  if (opts.librosa_style) {
    BuildLibrosaStyle(opts, sample_freq, low, high);
  } else {
    BuildHtkStyle(opts, sample_freq, low, high);
  }

  BuildGroups();

  if (debug_) {
    for (size_t b = 0; b < bins_.size(); ++b) {
      std::fprintf(stderr, "bin %zu: offset %d, weights", b, bins_[b].first);
      for (float w : bins_[b].second) std::fprintf(stderr, " %g", w);
      std::fprintf(stderr, "\n");
    }
  }
}

void MelBanks::BuildHtkStyle(const MelOptions &opts, float sample_freq, float low, float high) {
  const int32_t num_bins = opts.num_bins;
  const int32_t num_fft_bins = padded_window_size_ / 2;  // the Nyquist point is left out
  const float fft_bin_width = sample_freq / padded_window_size_;
  const float mel_low = MelScale(low);
  const float mel_high = MelScale(high);
  const float mel_delta = (mel_high - mel_low) / (num_bins + 1);

  std::vector<float> weights(num_fft_bins);
  for (int32_t b = 0; b < num_bins; ++b) {
    const float left = mel_low + b * mel_delta;
    const float center = mel_low + (b + 1) * mel_delta;
    const float right = mel_low + (b + 2) * mel_delta;
    for (int32_t i = 0; i < num_fft_bins; ++i) {
      const float mel = MelScale(fft_bin_width * i);
      float w = 0.0f;
      if (mel > left && mel < right) {
        w = mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center);
      }
      weights[i] = w;
    }
    AddBin(b, weights, sample_freq, low, high);
  }
  if (opts.htk_style && mel_low != 0.0f) bins_[0].second[0] = 0.0f;
}

void MelBanks::BuildLibrosaStyle(const MelOptions &opts, float sample_freq, float low,
                                 float high) {
  const bool slaney = opts.use_slaney_mel_scale;
  auto to_mel = [slaney](float f) { return slaney ? SlaneyMelScale(f) : MelScale(f); };
  auto to_hz = [slaney](float m) { return slaney ? InverseSlaneyMelScale(m) : InverseMelScale(m); };

  const int32_t num_bins = opts.num_bins;
  const int32_t num_fft_bins = padded_window_size_ / 2 + 1;  // the Nyquist point included
  const float fft_bin_width = sample_freq / padded_window_size_;
  const float mel_low = to_mel(low);
  const float mel_high = to_mel(high);
  const float mel_delta = (mel_high - mel_low) / (num_bins + 1);

  std::vector<float> weights(num_fft_bins);
  for (int32_t b = 0; b < num_bins; ++b) {
    const float left = to_hz(mel_low + b * mel_delta);
    const float center = to_hz(mel_low + (b + 1) * mel_delta);
    const float right = to_hz(mel_low + (b + 2) * mel_delta);
    for (int32_t i = 0; i < num_fft_bins; ++i) {
      const float f = fft_bin_width * i;
      float w = 0.0f;
      if (f > left && f < right) {
        w = f <= center ? (f - left) / (center - left) : (right - f) / (right - center);
        if (!opts.norm.empty()) w *= 2.0f / (right - left);
      }
      weights[i] = w;
    }
    AddBin(b, weights, sample_freq, low, high);
  }
}

void MelBanks::AddBin(int32_t bin, const std::vector<float> &weights, float sample_freq,
                      float low, float high) {
  const int32_t n = static_cast<int32_t>(weights.size());
  int32_t first = -1;
  int32_t last = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (weights[i] != 0.0f) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) {
    // An empty bin would silently give a constant feature: the settings ask for
    // more resolution than the spectrum has.
    FatalError(
        "Mel bin %d covers no FFT bin (sampling rate %g Hz, FFT size %d, %g to %g Hz): "
        "use fewer mel bins, a wider frequency range or a longer frame\n",
        bin, sample_freq, padded_window_size_, low, high);
  }
  bins_.emplace_back(first,
                     std::vector<float>(weights.begin() + first, weights.begin() + last + 1));
}

void MelBanks::BuildGroups() {
  const int32_t num_bins = NumBins();
  for (const auto &bin : bins_) {
    num_power_ = std::max(num_power_, bin.first + static_cast<int32_t>(bin.second.size()));
  }
  use_groups_ = true;
  for (int32_t first = 0; first < num_bins; first += kGroup) {
    Group group{};
    int32_t steps = 0;
    for (int32_t k = 0; k < kGroup && first + k < num_bins; ++k) {
      steps = std::max(steps, static_cast<int32_t>(bins_[first + k].second.size()));
    }
    group.num_blocks = (steps + kLanes - 1) / kLanes;
    steps = group.num_blocks * kLanes;
    if (steps > num_power_) use_groups_ = false;  // a spectrum too short for whole blocks
    // A lane starts early where a late start would read past the spectrum.
    for (int32_t k = 0; k < kGroup; ++k) {
      group.start[k] = first + k < num_bins
                           ? std::max(0, std::min(bins_[first + k].first, num_power_ - steps))
                           : 0;
    }
    for (int32_t j = 0; j < steps; ++j) {
      for (int32_t k = 0; k < kGroup; ++k) {
        const int32_t b = first + k;
        // Position j of the lane in its bin's weights, when the lane has a bin.
        const int32_t i = b < num_bins ? group.start[k] + j - bins_[b].first : -1;
        const bool has = i >= 0 && i < static_cast<int32_t>(bins_[b].second.size());
        group_weights_.push_back(has ? bins_[b].second[i] : 0.0f);
      }
    }
    groups_.push_back(group);
  }
}

void MelBanks::ComputeMelEnergies(const float *power_spectrum, float *mel_energies) const {
  const int32_t num_bins = NumBins();
#if defined(__SSE2__)
  // A zero weight times a finite power is a zero, and adding a zero of either
  // sign leaves a running sum that started at +0 exactly as it is (such a sum
  // is never -0). So the padded steps change nothing unless they meet an
  // infinite or NaN power; then 0 * inf is NaN, and a sum that took in a NaN or
  // an infinity never becomes finite again. Finite results are therefore exact;
  // any other result is computed again on the plain path, where a non-finite
  // power meets no zero weight outside its bins.
  if (use_groups_) {
    const float *w = group_weights_.data();
    for (int32_t first = 0, g = 0; first < num_bins; first += kGroup, ++g) {
      const Group &group = groups_[g];
      const float *p[kGroup];
      for (int32_t k = 0; k < kGroup; ++k) p[k] = power_spectrum + group.start[k];
      __m128 acc0 = _mm_setzero_ps();  // bins first .. first + 3
      __m128 acc1 = _mm_setzero_ps();  // bins first + 4 .. first + 7
      for (int32_t j = 0; j < group.num_blocks * kLanes; j += kLanes, w += kLanes * kGroup) {
        // Four steps of four lanes: after the transpose, rows are steps.
        __m128 a0 = _mm_loadu_ps(p[0] + j);
        __m128 a1 = _mm_loadu_ps(p[1] + j);
        __m128 a2 = _mm_loadu_ps(p[2] + j);
        __m128 a3 = _mm_loadu_ps(p[3] + j);
        __m128 b0 = _mm_loadu_ps(p[4] + j);
        __m128 b1 = _mm_loadu_ps(p[5] + j);
        __m128 b2 = _mm_loadu_ps(p[6] + j);
        __m128 b3 = _mm_loadu_ps(p[7] + j);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(a0, _mm_loadu_ps(w)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(b0, _mm_loadu_ps(w + 4)));
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(a1, _mm_loadu_ps(w + 8)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(b1, _mm_loadu_ps(w + 12)));
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(a2, _mm_loadu_ps(w + 16)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(b2, _mm_loadu_ps(w + 20)));
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(a3, _mm_loadu_ps(w + 24)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(b3, _mm_loadu_ps(w + 28)));
      }
      if (first + kGroup <= num_bins) {
        _mm_storeu_ps(mel_energies + first, acc0);
        _mm_storeu_ps(mel_energies + first + kLanes, acc1);
      } else {
        float lanes[kGroup];
        _mm_storeu_ps(lanes, acc0);
        _mm_storeu_ps(lanes + kLanes, acc1);
        std::copy(lanes, lanes + (num_bins - first), mel_energies + first);
      }
    }
    if (AllFinite(mel_energies, num_bins)) {
      if (htk_style_) {
        for (int32_t b = 0; b < num_bins; ++b) {
          if (mel_energies[b] < 1.0f) mel_energies[b] = 1.0f;
        }
      }
      return;
    }
  }
#endif
  for (int32_t b = 0; b < num_bins; ++b) {
    const int32_t offset = bins_[b].first;
    const std::vector<float> &w = bins_[b].second;
    float energy = 0.0f;
    const int32_t n = static_cast<int32_t>(w.size());
    for (int32_t j = 0; j < n; ++j) energy += power_spectrum[offset + j] * w[j];
    if (htk_style_ && energy < 1.0f) energy = 1.0f;
    mel_energies[b] = energy;
  }
}

namespace {

// Everything the banks are built from, exactly (%a keeps every bit of a float).
std::string BanksKey(const MelOptions &o, const FrameOptions &f, float vtln_warp) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), "%d %a %a %a %a %d %d %d %d %d %a %a %d %a", o.num_bins,
                o.low_freq, o.high_freq, o.warp_low, o.warp_high, o.print_mel_banks,
                o.htk_style, o.librosa_style, o.use_slaney_mel_scale, o.floor_to_int_bin,
                f.sampling_rate, f.frame_length_ms, f.round_to_power_of_two, vtln_warp);
  return std::string(buf) + " " + o.norm;
}

}  // namespace

const MelBanks *MelBanksCache::Get(float vtln_warp) {
  if (last_ != nullptr && vtln_warp == last_warp_) return last_;
  auto it = banks_.find(vtln_warp);
  if (it != banks_.end()) {
    last_warp_ = vtln_warp;
    last_ = it->second.get();
    return last_;
  }

  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const MelBanks>> shared;
  const std::string key = BanksKey(opts_, frame_opts_, vtln_warp);
  std::shared_ptr<const MelBanks> banks;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const MelBanks> &entry = shared[key];
    banks = entry.lock();
    if (!banks) {
      // Settings that fail throw or end the process here, before anything is kept.
      banks = std::make_shared<const MelBanks>(opts_, frame_opts_, vtln_warp);
      entry = banks;
    }
    // Drop the entries whose banks no computer holds any more.
    for (auto e = shared.begin(); e != shared.end();) {
      e = e->second.expired() ? shared.erase(e) : std::next(e);
    }
  }
  last_warp_ = vtln_warp;
  last_ = banks_.emplace(vtln_warp, std::move(banks)).first->second.get();
  return last_;
}

}  // namespace pnf

#include "fbank/whisper-feature.h"

#include <cmath>
#include <unordered_map>
#include <utility>

namespace pnf {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Angles are formed in double precision and rounded to single before cos and sin.
inline float Angle(int64_t k_times_j, int32_t n) {
  return static_cast<float>(kTwoPi * static_cast<double>(k_times_j) / n);
}

// Trig tables per length, cached per thread (no shared state). For an odd length
// the table holds cos/sin of every (k, j) term, for an even one the twiddles of
// the combine step; the values equal those computed term by term.
const std::vector<std::pair<float, float>> &TrigTable(int32_t n) {
  thread_local std::unordered_map<int32_t, std::vector<std::pair<float, float>>> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::vector<std::pair<float, float>> table;
  if (n % 2 == 1) {
    table.resize(static_cast<size_t>(n) * n);
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t j = 0; j < n; ++j) {
        const float a = Angle(static_cast<int64_t>(k) * j, n);
        table[static_cast<size_t>(k) * n + j] = {std::cos(a), std::sin(a)};
      }
    }
  } else {
    table.resize(n / 2);
    for (int32_t k = 0; k < n / 2; ++k) {
      const float a = Angle(k, n);
      table[k] = {std::cos(a), std::sin(a)};
    }
  }
  return cache.emplace(n, std::move(table)).first->second;
}

// Odd lengths above this are summed without a table (n * n entries).
constexpr int32_t kMaxTabulatedOddLength = 255;

void Dft(const float *x, int32_t stride, int32_t n, float *out, float *scratch) {
  if (n == 1) {
    out[0] = x[0];
    out[1] = 0.0f;
    return;
  }
  if (n % 2 == 1) {
    const std::pair<float, float> *table =
        n <= kMaxTabulatedOddLength ? TrigTable(n).data() : nullptr;
    for (int32_t k = 0; k < n; ++k) {
      float re = 0.0f;
      float im = 0.0f;
      for (int32_t j = 0; j < n; ++j) {
        float c;
        float s;
        if (table != nullptr) {
          c = table[static_cast<size_t>(k) * n + j].first;
          s = table[static_cast<size_t>(k) * n + j].second;
        } else {
          const float a = Angle(static_cast<int64_t>(k) * j, n);
          c = std::cos(a);
          s = std::sin(a);
        }
        const float v = x[static_cast<int64_t>(j) * stride];
        re += v * c;
        im += v * s;
      }
      out[2 * k] = re;
      out[2 * k + 1] = -im;
    }
    return;
  }
  // Even length: transform the even- and odd-indexed halves into the two halves of
  // the scratch area (its second half of size 2n serves the recursion below).
  const int32_t half = n / 2;
  float *even = scratch;
  float *odd = scratch + n;
  Dft(x, 2 * stride, half, even, scratch + 2 * n);
  Dft(x + stride, 2 * stride, half, odd, scratch + 2 * n);
  const std::pair<float, float> *twiddle = TrigTable(n).data();
  for (int32_t k = 0; k < half; ++k) {
    const float c = twiddle[k].first;
    const float s = twiddle[k].second;
    const float ore = odd[2 * k];
    const float oim = odd[2 * k + 1];
    // (c - i s) (ore + i oim)
    const float wre = c * ore + s * oim;
    const float wim = c * oim - s * ore;
    out[2 * k] = even[2 * k] + wre;
    out[2 * k + 1] = even[2 * k + 1] + wim;
    out[2 * (k + half)] = even[2 * k] - wre;
    out[2 * (k + half) + 1] = even[2 * k + 1] - wim;
  }
}

}  // namespace

void ComputeDft(const float *samples, int32_t n, float *out) {
  if (n <= 0) return;
  // Each level of the recursion needs 2n floats for its two halves, n halving each
  // time: 4n in all is enough.
  std::vector<float> scratch(4 * static_cast<size_t>(n));
  Dft(samples, 1, n, out, scratch.data());
}

WhisperFeatureComputer::WhisperFeatureComputer(const WhisperFeatureOptions &opts)
    : dim_(opts.dim) {
  frame_opts_.sampling_rate = 16000;
  frame_opts_.frame_shift_ms = 10;
  frame_opts_.frame_length_ms = 25;
  frame_opts_.dither = 0;
  frame_opts_.preemphasis = 0;
  frame_opts_.remove_dc_offset = false;
  frame_opts_.window_type = "hann";
  frame_opts_.round_to_power_of_two = false;
  frame_opts_.snip_edges = false;

  MelOptions mel_opts;
  mel_opts.num_bins = dim_;
  mel_opts.low_freq = 0;
  mel_opts.high_freq = 0;  // Nyquist: 8000 Hz
  mel_opts.librosa_style = true;
  mel_opts.use_slaney_mel_scale = true;
  mel_opts.norm = "slaney";
  mel_opts.htk_style = false;
  mel_banks_ = std::make_unique<MelBanks>(mel_opts, frame_opts_, 1.0f);
}

void WhisperFeatureComputer::Compute(float /*signal_raw_log_energy*/, float /*vtln_warp*/,
                                     std::vector<float> *signal_frame, float *feature) {
  const int32_t n = static_cast<int32_t>(signal_frame->size());
  spectrum_.resize(2 * static_cast<size_t>(n));
  ComputeDft(signal_frame->data(), n, spectrum_.data());
  // Power of bins 0 .. n/2, written over the frame.
  float *power = signal_frame->data();
  for (int32_t k = 0; k <= n / 2; ++k) {
    const float re = spectrum_[2 * k];
    const float im = spectrum_[2 * k + 1];
    power[k] = re * re + im * im;
  }
  mel_banks_->ComputeMelEnergies(power, feature);
}

}  // namespace pnf

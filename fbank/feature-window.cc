/*
 * Places frames on a signal and prepares each one for a transform. A frame passes through optional
 * dither, DC removal, energy measurement, pre-emphasis and the window, in that order. Frames that
 * lie inside the buffer are read where they are, while frames that cross an edge are first filled
 * by mirroring. The window table must come from options with the same window size, since it is
 * indexed by sample without a check.
 */
#include "fbank/feature-window.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "fbank/fatal-error.h"
#include "fbank/rand.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pnf {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

int32_t FrameOptions::WindowShift() const {
  // The result is truncated: 11025 Hz and 10 ms give 110.25, so 110 samples.
  return static_cast<int32_t>(sampling_rate * 0.001f * frame_shift_ms);
}

int32_t FrameOptions::WindowSize() const {
  return static_cast<int32_t>(sampling_rate * 0.001f * frame_length_ms);
}

int32_t FrameOptions::PaddedWindowSize() const {
  const int32_t size = WindowSize();
  return round_to_power_of_two ? RoundUpToNearestPowerOfTwo(size) : size;
}

int32_t RoundUpToNearestPowerOfTwo(int32_t n) {
  // Subtracting one first keeps an exact power as it is: 512 becomes 511 and comes back as 512,
  // while 400 becomes 399, fills to 511 and gives 512.
  uint32_t x = static_cast<uint32_t>(n) - 1;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<int32_t>(x + 1);
}

int64_t FirstSampleOfFrame(int32_t frame, const FrameOptions &opts) {
  const int64_t shift = opts.WindowShift();
  if (opts.snip_edges) return frame * shift;
  const int64_t midpoint = frame * shift + shift / 2;
  // With a shift of 160 and a size of 400, frame 0 has its midpoint at 80 and starts at -120, so
  // callers must expect negative positions.
  return midpoint - opts.WindowSize() / 2;
}

int32_t NumFrames(int64_t num_samples, const FrameOptions &opts, bool flush) {
  const int64_t shift = opts.WindowShift();
  const int64_t size = opts.WindowSize();
  if (opts.snip_edges) {
    if (num_samples < size) return 0;
    // 1000 samples, size 400 and shift 160 give 1 + 600 / 160 = 4 frames.
    return static_cast<int32_t>(1 + (num_samples - size) / shift);
  }
  int32_t num_frames = static_cast<int32_t>((num_samples + shift / 2) / shift);
  if (flush) return num_frames;
  // Without a flush, frames whose samples have not all arrived are held back: of the 6 frames for
  // 1000 samples, the last ends at 1080 and is dropped, the fifth ends at 920 and stays.
  int64_t end = FirstSampleOfFrame(num_frames - 1, opts) + size;
  while (num_frames > 0 && end > num_samples) {
    --num_frames;
    end -= shift;
  }
  return num_frames;
}

std::vector<float> FeatureWindowFunction(const FrameOptions &opts) {
  const int32_t size = std::max(opts.WindowSize(), 0);
  std::vector<float> window(size);
  const std::string &type = opts.window_type;
  // Only hann divides by the size, which makes it periodic; the other tapers divide by size - 1
  // and so are symmetric, the last sample matching the first.
  const double a = kTwoPi / (type == "hann" ? size : size - 1);
  for (int32_t i = 0; i < size; ++i) {
    double w;
    if (type == "hanning" || type == "hann") {
      w = 0.5 - 0.5 * std::cos(a * i);
    } else if (type == "sine") {
      w = std::sin(0.5 * a * i);
    } else if (type == "hamming") {
      w = 0.54 - 0.46 * std::cos(a * i);
    } else if (type == "povey") {
      w = std::pow(0.5 - 0.5 * std::cos(a * i), 0.85);
    } else if (type == "rectangular") {
      w = 1.0;
    } else if (type == "blackman") {
      const double b = opts.blackman_alpha;
      w = b - 0.5 * std::cos(a * i) + (0.5 - b) * std::cos(2 * a * i);
    } else {
      FatalError("Invalid window type '%s'\n", type.c_str());
    }
    window[i] = static_cast<float>(w);
  }
  return window;
}

float Dot(const float *a, const float *b, int32_t n) {
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

bool AllFinite(const float *x, int32_t n) {
  constexpr uint32_t kExponent = 0x7f800000u;
  uint32_t non_finite = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof(bits));
    // An exponent of all ones marks an infinity or a NaN.
    non_finite |= static_cast<uint32_t>((bits & kExponent) == kExponent);
  }
  return non_finite == 0;
}

namespace {

// ProcessWindow on the samples at `in`, written to x; in may be x. When the
// frame's energy is not needed and no dither is added, the samples are read
// where they are, in one pass, instead of being copied first.
void ProcessWindowFrom(const FrameOptions &opts, const std::vector<float> &window_function,
                       const float *in, float *x, float *log_energy, const float *sample_sum) {
  const int32_t size = opts.WindowSize();
  const float p = opts.preemphasis;
  if (opts.dither != 0.0f) {
    // Dither works on a copy, and a sum given was of the samples before it.
    if (in != x) std::copy(in, in + size, x);
    in = x;
    sample_sum = nullptr;
    DitherRandomState state;
    for (int32_t i = 0; i < size; ++i) x[i] += RandGauss(&state) * opts.dither;
  }
  const bool remove_dc = opts.remove_dc_offset && size > 0;
  // The energy is taken after DC removal but before pre-emphasis, a state that the single pass
  // never holds in memory, so asking for it forces the separate steps.
  const bool one_pass = remove_dc && log_energy == nullptr && p != 0.0f;
  if (!one_pass && in != x) {
    std::copy(in, in + size, x);
    in = x;
  }
  float mean = 0;
  if (remove_dc) {
    float sum = 0;
    if (sample_sum != nullptr) {
      sum = *sample_sum;
    } else {
      for (int32_t i = 0; i < size; ++i) sum += in[i];
    }
    mean = sum / size;
  }

  if (one_pass) {
    // DC removal, pre-emphasis and window in one pass, with the same operations
    // per sample as the separate steps below; from the top down so that, in
    // place, every sample is read before it is overwritten.
    const float *w = window_function.data();
    int32_t i = size - 1;
#if defined(__SSE2__)
    const __m128 mean4 = _mm_set1_ps(mean);
    const __m128 p4 = _mm_set1_ps(p);
    // For size 400, i runs from 399 down to 3 and leaves samples 3 to 0 to the scalar code; i >= 4
    // keeps in[i - 4] inside the frame.
    for (; i >= 4; i -= 4) {  // x[i - 3 .. i] from in[i - 4 .. i]
      const __m128 cur = _mm_sub_ps(_mm_loadu_ps(in + i - 3), mean4);
      const __m128 prev = _mm_sub_ps(_mm_loadu_ps(in + i - 4), mean4);
      const __m128 y = _mm_mul_ps(_mm_sub_ps(cur, _mm_mul_ps(p4, prev)), _mm_loadu_ps(w + i - 3));
      _mm_storeu_ps(x + i - 3, y);
    }
#endif
    for (; i > 0; --i) x[i] = ((in[i] - mean) - p * (in[i - 1] - mean)) * w[i];
    // The first sample has no predecessor in the frame and serves as its own, which scales it by 1
    // - p.
    x[0] = ((in[0] - mean) - p * (in[0] - mean)) * w[0];
    return;
  }

  if (remove_dc) {
    for (int32_t i = 0; i < size; ++i) x[i] -= mean;
  }
  if (log_energy != nullptr) {
    *log_energy = std::log(std::max(Dot(x, x, size), FLT_EPSILON));
  }
  if (p != 0.0f && size > 0) {
    // Going down, x[i - 1] still holds its value before pre-emphasis.
    for (int32_t i = size - 1; i > 0; --i) x[i] -= p * x[i - 1];
    x[0] -= p * x[0];
  }
  for (int32_t i = 0; i < size; ++i) x[i] *= window_function[i];
}

}  // namespace

void ProcessWindow(const FrameOptions &opts, const std::vector<float> &window_function,
                   float *x, float *log_energy, const float *sample_sum) {
  ProcessWindowFrom(opts, window_function, x, x, log_energy, sample_sum);
}

void ExtractWindow(int64_t sample_offset, const std::vector<float> &wave, int32_t frame,
                   const FrameOptions &opts, const std::vector<float> &window_function,
                   std::vector<float> *window, float *log_energy, const float *sample_sum) {
  const int32_t size = opts.WindowSize();
  const int32_t padded = opts.PaddedWindowSize();
  if (static_cast<int32_t>(window->size()) != padded) window->resize(padded);
  float *out = window->data();
  // The padding is zeroed on each call, because an in-place transform of a reused buffer leaves
  // other values there.
  std::fill(out + size, out + padded, 0.0f);

  const int64_t wave_size = static_cast<int64_t>(wave.size());
  // sample_offset is the position of wave[0] in the whole signal.
  const int64_t wave_start = FirstSampleOfFrame(frame, opts) - sample_offset;
  if (wave_start >= 0 && wave_start + size <= wave_size) {
    ProcessWindowFrom(opts, window_function, wave.data() + wave_start, out, log_energy,
                      sample_sum);
    return;
  }
  // Without samples the mirroring below would never reach a valid index.
  if (wave_size == 0) {
    std::fill(out, out + size, 0.0f);
  } else {
    // Reflect at the edges without repeating the edge sample: -1 reads 0, -2 reads 1.
    for (int32_t i = 0; i < size; ++i) {
      int64_t s = wave_start + i;
      // With 10 samples, 10 reads 9 and 11 reads 8; a signal shorter than the frame can need
      // several reflections.
      while (s < 0 || s >= wave_size) {
        s = s < 0 ? -s - 1 : 2 * wave_size - 1 - s;
      }
      out[i] = wave[s];
    }
  }
  // A running sum covers only samples inside the signal: this frame sums its own.
  ProcessWindow(opts, window_function, out, log_energy, nullptr);
}

}  // namespace pnf

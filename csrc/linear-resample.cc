/*
 * Converts a signal between two sample rates as it arrives in chunks. The constructor reduces the
 * rates to a repeating pattern and tabulates filter weights for each output phase in it, so
 * Resample only has to multiply and add. Resample asks NumOutputSamples how far the output may
 * run, computes the new samples from the chunk and the tail kept from earlier chunks, then stores
 * a new tail. The offsets count samples since the last reset, so one object serves one stream, and
 * its chunks must come in order until a flush.
 */
#include "csrc/linear-resample.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "csrc/macros.h"

namespace tovana {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

int32_t LinearResample::Gcd(int32_t m, int32_t n) {
  if (m == 0 && n == 0) {
    std::fprintf(stderr, "Undefined GCD since m = 0, n = 0.\n");
    TOVANA_EXIT(-1);
  }
  // 64 bits so that |INT32_MIN| does not overflow.
  int64_t a = m;
  // The remainder takes the sign of the dividend, so negative arguments can leave a negative
  // result; the sign is dropped only at the end.
  int64_t b = n;
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return static_cast<int32_t>(a < 0 ? -a : a);
}

LinearResample::LinearResample(int32_t in_rate, int32_t out_rate, float cutoff_hz,
                               int32_t num_zeros)
    : in_rate_(in_rate), out_rate_(out_rate), cutoff_hz_(cutoff_hz), num_zeros_(num_zeros) {
  // Written as !(cutoff_hz > 0) so that a NaN cutoff is refused too.
  if (in_rate <= 0 || out_rate <= 0 || !(cutoff_hz > 0.0f) || num_zeros <= 0) {
    TOVANA_FATAL(
        "A resampler needs positive rates, cutoff and zeros. Given: in_rate %d, out_rate %d, "
        "cutoff %g, num_zeros %d",
        in_rate, out_rate, cutoff_hz, num_zeros);
  }
  // The units must be set before the table is built, since they give its size. 48000 to 16000 has
  // g = 16000 and units 3 and 1; 44100 to 16000 has g = 100 and units 441 and 160.
  const int32_t g = Gcd(in_rate, out_rate);
  in_unit_ = in_rate / g;
  out_unit_ = out_rate / g;
  SetIndexesAndWeights();
  Reset();
}

// Value of the low-pass filter t seconds from its centre: a sinc multiplied by a raised-cosine
// window that falls to zero num_zeros_ / (2 * cutoff_hz_) seconds away.
float LinearResample::FilterFunc(float t) const {
  double window;
  if (std::fabs(t) < num_zeros_ / (2.0 * cutoff_hz_)) {
    window = 0.5 * (1 + std::cos(kTwoPi * cutoff_hz_ / num_zeros_ * t));
  } else {
    window = 0.0;
  }
  double filter;
  if (t != 0.0f) {
    filter = std::sin(kTwoPi * cutoff_hz_ * t) / (kPi * t);
  } else {
    // The limit of the sinc as t goes to 0, where the formula above would divide by zero.
    filter = 2.0 * cutoff_hz_;
  }
  return static_cast<float>(filter * window);
}

void LinearResample::SetIndexesAndWeights() {
  first_input_index_.resize(out_unit_);
  weights_.resize(out_unit_);
  const double window_width = num_zeros_ / (2.0 * cutoff_hz_);
  for (int32_t i = 0; i < out_unit_; ++i) {
    const double output_t = i / static_cast<double>(out_rate_);
    const double min_t = output_t - window_width;
    const double max_t = output_t + window_width;
    const int32_t min_input_index = static_cast<int32_t>(std::ceil(min_t * in_rate_));
    const int32_t max_input_index = static_cast<int32_t>(std::floor(max_t * in_rate_));
    const int32_t num_indices = max_input_index - min_input_index + 1;
    first_input_index_[i] = min_input_index;
    std::vector<float> &w = weights_[i];
    w.resize(num_indices);
    for (int32_t j = 0; j < num_indices; ++j) {
      const int32_t input_index = min_input_index + j;
      const float delta_t =
          static_cast<float>(input_index / static_cast<double>(in_rate_) - output_t);
      // Dividing by the input rate makes the sum approximate an integral over time, so the signal
      // level does not grow with the rate.
      w[j] = FilterFunc(delta_t) / in_rate_;
    }
  }
}

int64_t LinearResample::NumOutputSamples(int64_t num_input, bool flush) const {
  // 64 bits: the tick rate is the least common multiple of the two rates, which
  // overflows 32 bits for coprime rates such as 192001 and 16000.
  const int64_t tick_freq = static_cast<int64_t>(in_unit_) * out_rate_;
  // Both periods are whole numbers of ticks: 44100 to 16000 has 7056000 ticks per second, 160 per
  // input sample and 441 per output sample.
  const int64_t ticks_per_input_period = tick_freq / in_rate_;
  int64_t interval_length = num_input * ticks_per_input_period;
  if (!flush) {
    // The filter's half-width at the end is held back until more input arrives.
    const float window_width = static_cast<float>(num_zeros_ / (2.0 * cutoff_hz_));
    const int64_t window_width_ticks =
        static_cast<int64_t>(std::floor(window_width * static_cast<float>(tick_freq)));
    interval_length -= window_width_ticks;
  }
  if (interval_length <= 0) return 0;
  const int64_t ticks_per_output_period = tick_freq / out_rate_;
  int64_t last_output_sample = interval_length / ticks_per_output_period;
  // The interval excludes its end, so an output falling exactly there is not counted yet. At 48000
  // to 16000, 480 flushed inputs give 480 / 3 = 160, reduced to 159, hence 160 outputs; 481 inputs
  // give 161. Without flush, a 19-tick half-width leaves 461 ticks and 154 outputs.
  if (last_output_sample * ticks_per_output_period == interval_length) --last_output_sample;
  return last_output_sample + 1;
}

void LinearResample::Resample(const float *input, int32_t n, bool flush,
                              std::vector<float> *output) {
  if (n < 0) n = 0;
  // Both totals count from the last reset. A longer input never yields fewer outputs, so the
  // difference from output_offset_ is the number of new samples. With n = 0 and flush, the outputs
  // held back earlier are still produced.
  const int64_t tot_input = input_offset_ + n;
  const int64_t tot_output = NumOutputSamples(tot_input, flush);
  output->resize(static_cast<size_t>(tot_output - output_offset_));
  const int32_t remainder_size = static_cast<int32_t>(remainder_.size());

  // Outputs within the new input are computed four at a time: each sum keeps
  // its own order (so results stay the same to the bit), but the four
  // independent chains of additions overlap instead of waiting on each other.
  auto block_of_four = [&](int64_t first_out) {
    const float *x[4];
    const float *w[4];
    int32_t num_weights = -1;
    for (int32_t o = 0; o < 4; ++o) {
      // Splits the output index into whole periods and a phase. With units 441 and 160, output 161
      // is period 1, phase 1, so its inputs start at 441 + first_input_index_[1]; subtracting
      // input_offset_ makes that relative to this chunk.
      const int64_t unit_index = (first_out + o) / out_unit_;
      const int32_t phase = static_cast<int32_t>(first_out + o - unit_index * out_unit_);
      const int64_t k = unit_index * in_unit_ + first_input_index_[phase] - input_offset_;
      const std::vector<float> &wo = weights_[phase];
      const int32_t nw = static_cast<int32_t>(wo.size());
      // Refuses before anything is written, so the caller can fall back to the one-sample path.
      // Phases may differ in weight count because their window ends round differently, and the
      // shared loop needs one count.
      if (k < 0 || k + nw > n || (num_weights >= 0 && nw != num_weights)) return false;
      num_weights = nw;
      x[o] = input + k;
      w[o] = wo.data();
    }
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int32_t j = 0; j < num_weights; ++j) {
      s0 += x[0][j] * w[0][j];
      s1 += x[1][j] * w[1][j];
      s2 += x[2][j] * w[2][j];
      s3 += x[3][j] * w[3][j];
    }
    float *out = output->data() + (first_out - output_offset_);
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
    return true;
  };

  // With a whole-number rate ratio (48 to 16 kHz) every output has the same
  // weights and the next output starts in_unit_ samples later: eight outputs
  // share each weight read.
  auto block_of_eight = [&](int64_t first_out) {
    if (out_unit_ != 1) return false;
    const int64_t k = first_out * in_unit_ + first_input_index_[0] - input_offset_;
    const std::vector<float> &wv = weights_[0];
    const int32_t num_weights = static_cast<int32_t>(wv.size());
    // The last of the eight outputs starts 7 * in_unit_ samples after the first, and its whole
    // window must lie inside this chunk.
    if (k < 0 || k + 7 * in_unit_ + num_weights > n) return false;
    const float *x = input + k;
    const float *w = wv.data();
    const int32_t u = in_unit_;
    float s[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t j = 0; j < num_weights; ++j) {
      const float wj = w[j];
      for (int32_t o = 0; o < 8; ++o) s[o] += x[o * u + j] * wj;
    }
    float *out = output->data() + (first_out - output_offset_);
    for (int32_t o = 0; o < 8; ++o) out[o] = s[o];
    return true;
  };

  for (int64_t samp_out = output_offset_; samp_out < tot_output; ++samp_out) {
    if (samp_out + 8 <= tot_output && block_of_eight(samp_out)) {
      // The loop's own increment supplies the eighth step.
      samp_out += 7;
      continue;
    }
    if (samp_out + 4 <= tot_output && block_of_four(samp_out)) {
      samp_out += 3;
      continue;
    }
    const int64_t unit_index = samp_out / out_unit_;
    const int32_t phase = static_cast<int32_t>(samp_out - unit_index * out_unit_);
    const int64_t first_samp_in = unit_index * in_unit_ + first_input_index_[phase];
    const std::vector<float> &w = weights_[phase];
    const int32_t num_weights = static_cast<int32_t>(w.size());
    // A negative k means the window begins in samples from earlier chunks, which are read from
    // remainder_.
    const int32_t k = static_cast<int32_t>(first_samp_in - input_offset_);

    float sum = 0.0f;
    if (k >= 0 && k + num_weights <= n) {
      const float *x = input + k;
      for (int32_t j = 0; j < num_weights; ++j) sum += x[j] * w[j];
    } else {
      // remainder_ ends with the sample just before input[0], so pos = -1 reads its last element.
      for (int32_t j = 0; j < num_weights; ++j) {
        const int32_t pos = k + j;
        if (pos < 0) {
          // Older than the kept tail counts as silence.
          if (remainder_size + pos >= 0) sum += remainder_[remainder_size + pos] * w[j];
        } else if (pos < n) {
          sum += input[pos] * w[j];
        }
        // pos >= n: past the end, silence (reached only when flushing).
      }
    }
    (*output)[samp_out - output_offset_] = sum;
  }

  if (flush) {
    Reset();
  } else {
    // The old tail is replaced only now because the loop above still reads it.
    SetRemainder(input, n);
    input_offset_ = tot_input;
    output_offset_ = tot_output;
  }
}

// Keeps the last `needed` samples of the stream, a full window width, as an output held back may
// reach that far behind the next chunk. With cutoff 7500, 6 zeros and 48000 Hz that is ceil(38.4)
// = 39.
void LinearResample::SetRemainder(const float *input, int32_t n) {
  std::vector<float> old;
  // The old tail is set aside because a chunk shorter than `needed` supplies only part of the new
  // one. With needed = 39 and n = 10, the first 29 slots come from old[10] onwards and the last 10
  // from input.
  old.swap(remainder_);
  const int32_t old_size = static_cast<int32_t>(old.size());
  const int32_t needed = static_cast<int32_t>(std::ceil(
      static_cast<float>(static_cast<int64_t>(num_zeros_) * in_rate_) / cutoff_hz_));
  remainder_.assign(needed, 0.0f);
  for (int32_t index = -needed; index < 0; ++index) {
    const int32_t input_index = index + n;
    if (input_index >= 0) {
      remainder_[index + needed] = input[input_index];
    } else if (input_index + old_size >= 0) {
      // Slots that neither source reaches stay zero, as after a short first chunk.
      remainder_[index + needed] = old[input_index + old_size];
    }
  }
}

// Starts a new stream; the weight table depends only on the rates and filter settings and is kept.
void LinearResample::Reset() {
  input_offset_ = 0;
  output_offset_ = 0;
  remainder_.clear();
}

}  // namespace tovana

// Chunk-by-chunk sample-rate conversion with a windowed-sinc low-pass filter
// evaluated at the exact output instants.
#ifndef TOVANA_CSRC_LINEAR_RESAMPLE_H_
#define TOVANA_CSRC_LINEAR_RESAMPLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovana {

class LinearResample {
 public:
  // Rates in Hz; cutoff_hz below half of both rates; num_zeros sinc zero crossings
  // on each side of the filter's centre. Non-positive values end the process:
  // callers must reject bad rates first.
  LinearResample(int32_t in_rate, int32_t out_rate, float cutoff_hz, int32_t num_zeros);

  // Replaces *output with the output samples this call completes. Without flush
  // the last samples the filter still needs are kept for the next call; with
  // flush the input is taken as ended and the state is reset.
  void Resample(const float *input, int32_t n, bool flush, std::vector<float> *output);

  int32_t GetInputSamplingRate() const { return in_rate_; }
  // Filter weights held in the phase table (its memory, in floats).
  size_t NumWeights() const {
    size_t n = 0;
    for (const auto &w : weights_) n += w.size();
    return n;
  }
  int32_t GetOutputSamplingRate() const { return out_rate_; }
  float GetCutoff() const { return cutoff_hz_; }
  int32_t GetNumZeros() const { return num_zeros_; }

  // Output samples that a total of num_input input samples yields.
  int64_t NumOutputSamples(int64_t num_input, bool flush) const;

  // Non-negative greatest common divisor; Gcd(0, 0) ends the process.
  static int32_t Gcd(int32_t m, int32_t n);

  // Per output phase: first input index (relative to the period) and its weights.
  const std::vector<int32_t> &FirstInputIndexes() const { return first_input_index_; }
  const std::vector<std::vector<float>> &Weights() const { return weights_; }
  int32_t RemainderSize() const { return static_cast<int32_t>(remainder_.size()); }

 private:
  void SetIndexesAndWeights();
  float FilterFunc(float t) const;
  void SetRemainder(const float *input, int32_t n);
  void Reset();

  int32_t in_rate_;
  int32_t out_rate_;
  float cutoff_hz_;
  int32_t num_zeros_;
  int32_t in_unit_;   // in one pattern period, in_unit_ input samples span the
  int32_t out_unit_;  // same time as out_unit_ output samples
  std::vector<int32_t> first_input_index_;
  std::vector<std::vector<float>> weights_;
  int64_t input_offset_ = 0;
  int64_t output_offset_ = 0;
  std::vector<float> remainder_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_LINEAR_RESAMPLE_H_

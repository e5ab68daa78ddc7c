// Framing of a growing sample buffer and per-frame preparation: dither, DC removal,
// raw log energy, pre-emphasis and the window function.
#ifndef TOVANA_FBANK_FEATURE_WINDOW_H_
#define TOVANA_FBANK_FEATURE_WINDOW_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pnf {

struct FrameOptions {
  float sampling_rate = 16000;
  float frame_shift_ms = 10;
  float frame_length_ms = 25;
  float dither = 0.00003f;  // amplitude of Gaussian noise; 0 = none
  float preemphasis = 0.97f;
  bool remove_dc_offset = true;
  std::string window_type = "povey";
  bool round_to_power_of_two = true;
  float blackman_alpha = 0.42f;
  // true: only frames lying wholly inside the signal; false: frames centred on
  // their shift points with the signal reflected at its start.
  bool snip_edges = true;

  // Sizes in samples, single precision, truncated toward zero.
  int32_t WindowShift() const;
  int32_t WindowSize() const;
  // WindowSize, or the next power of two when round_to_power_of_two is set.
  int32_t PaddedWindowSize() const;
};

// Smallest power of two not below n (n >= 1).
int32_t RoundUpToNearestPowerOfTwo(int32_t n);

int64_t FirstSampleOfFrame(int32_t frame, const FrameOptions &opts);

// Frames that a signal of num_samples samples yields. Without flush only whole
// frames count, so a frame appears once all of its samples have arrived.
int32_t NumFrames(int64_t num_samples, const FrameOptions &opts, bool flush = true);

// The window function (WindowSize values) named by opts.window_type.
std::vector<float> FeatureWindowFunction(const FrameOptions &opts);

// Single-precision dot product summed in index order.
float Dot(const float *a, const float *b, int32_t n);

// Whether no value is an infinity or a NaN (all exponent bits set), without a
// branch per value.
bool AllFinite(const float *x, int32_t n);

// Prepares the first WindowSize samples of window in place. log_energy may be null.
// sample_sum, when given, is the sum of those samples in index order as they stand
// before dithering (used only without dither); it saves summing them again.
void ProcessWindow(const FrameOptions &opts, const std::vector<float> &window_function,
                   float *window, float *log_energy, const float *sample_sum = nullptr);

// Copies frame `frame` of a signal whose samples from absolute position
// sample_offset on are held in wave into window (resized to PaddedWindowSize,
// padding zeroed), reflecting at the signal's edges, then runs ProcessWindow.
// sample_sum, when given, is the sum of the frame's signal samples in order; it
// is not used for a frame that reaches past an edge.
void ExtractWindow(int64_t sample_offset, const std::vector<float> &wave, int32_t frame,
                   const FrameOptions &opts, const std::vector<float> &window_function,
                   std::vector<float> *window, float *log_energy,
                   const float *sample_sum = nullptr);

}  // namespace pnf

#endif  // TOVANA_FBANK_FEATURE_WINDOW_H_

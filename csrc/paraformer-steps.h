// The numeric steps of streaming Paraformer decoding around the two networks:
// low-frame-rate stacking, normalisation, the positional code, the zeroing of
// the context weights and the continuous integrate-and-fire (CIF) rule.
// Plain float buffers, row-major frames, no runtime types.
#ifndef TOVANA_CSRC_PARAFORMER_STEPS_H_
#define TOVANA_CSRC_PARAFORMER_STEPS_H_

#include <cstdint>
#include <vector>

namespace tovana {

// Stacks `num_frames` frames of `dim` values into (num_frames - window_size)
// / window_shift + 1 frames of window_size x dim values: output frame k is
// input frames k x window_shift .. k x window_shift + window_size - 1 joined.
// Fewer frames than the window give none. window_size and window_shift >= 1.
std::vector<float> StackLowFrameRate(const float *frames, int32_t num_frames, int32_t dim,
                                     int32_t window_size, int32_t window_shift);

// Every value x at place j of a frame becomes (x + neg_mean[j]) x inv_stddev[j];
// the frame length is neg_mean.size() (equal to inv_stddev.size()).
void ApplyCmvn(const std::vector<float> &neg_mean, const std::vector<float> &inv_stddev,
               std::vector<float> *frames);

// Adds the sinusoidal code of position offset + i to frame i of `dim` values:
// with half = dim / 2 and a = expf(j x -ln(10000) / 279) x (offset + i),
// sinf(a) goes to element j and cosf(a) to element j + half, j < half.
void AddPositionalCode(int32_t offset, int32_t dim, std::vector<float> *frames);

// Sets the first `left` and the last `right` of n weights to 0, so that the
// context frames fire nothing; both ranges are clamped to n.
void ZeroContextWeights(int32_t left, int32_t right, float *alphas, int32_t n);

// Continuous integrate-and-fire with threshold 1 over `n` frames of `dim`
// values. `cache` (dim values, the embedding being integrated) and
// `integrate` (its weight) carry over between calls. Returns the fired
// embeddings, dim values each; a frame fires at most one.
std::vector<float> IntegrateAndFire(const float *alphas, const float *frames, int32_t n,
                                    int32_t dim, std::vector<float> *cache, float *integrate);

}  // namespace tovana

#endif  // TOVANA_CSRC_PARAFORMER_STEPS_H_

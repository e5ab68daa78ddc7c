/*
 * Does the arithmetic on row-major float frames: joining, normalising and position-coding them,
 * then summing weighted frames into embeddings. ApplyCmvn, AddPositionalCode and
 * ZeroContextWeights work in place, the other two return new buffers. Nothing is kept here between
 * calls: a stream's running state lives in the cache and integrate arguments of IntegrateAndFire,
 * which the caller owns.
 */
#include "csrc/paraformer-steps.h"

#include <algorithm>
#include <cmath>

namespace tovana {

namespace {

// -ln(10000) / 279 in single precision; part of the models' training.
constexpr float kPositionScale = -0.033011973f;

}  // namespace

std::vector<float> StackLowFrameRate(const float *frames, int32_t num_frames, int32_t dim,
                                     int32_t window_size, int32_t window_shift) {
  if (num_frames < window_size || window_size < 1 || window_shift < 1 || dim < 1) return {};
  // With 14 frames, window 7 and shift 6 this is 7 / 6 + 1 = 2: output 1 covers frames 6..12, and
  // frame 13 is left out.
  const int64_t out_frames = (num_frames - window_size) / window_shift + 1;
  const int64_t stacked = static_cast<int64_t>(window_size) * dim;
  std::vector<float> out(static_cast<size_t>(out_frames * stacked));
  for (int64_t k = 0; k < out_frames; ++k) {
    const float *src = frames + k * window_shift * dim;
    std::copy(src, src + stacked, out.begin() + k * stacked);
  }
  return out;
}

void ApplyCmvn(const std::vector<float> &neg_mean, const std::vector<float> &inv_stddev,
               std::vector<float> *frames) {
  const size_t dim = neg_mean.size();
  if (dim == 0 || inv_stddev.size() != dim) return;
  float *p = frames->data();
  // Rounds down, so values after the last whole frame stay as they are.
  const size_t num_frames = frames->size() / dim;
  for (size_t i = 0; i < num_frames; ++i, p += dim) {
    for (size_t j = 0; j < dim; ++j) p[j] = (p[j] + neg_mean[j]) * inv_stddev[j];
  }
}

void AddPositionalCode(int32_t offset, int32_t dim, std::vector<float> *frames) {
  if (dim < 2) return;
  // For an odd dim the last element of each frame gets no code.
  const int32_t half = dim / 2;
  const size_t num_frames = frames->size() / dim;
  std::vector<float> rate(half);
  for (int32_t j = 0; j < half; ++j) rate[j] = std::exp(static_cast<float>(j) * kPositionScale);
  for (size_t i = 0; i < num_frames; ++i) {
    float *p = frames->data() + i * dim;
    const float position = static_cast<float>(static_cast<int64_t>(offset) + i);
    for (int32_t j = 0; j < half; ++j) {
      const float a = rate[j] * position;
      p[j] += std::sin(a);
      p[j + half] += std::cos(a);
    }
  }
}

void ZeroContextWeights(int32_t left, int32_t right, float *alphas, int32_t n) {
  // std::clamp needs its lower bound not above its upper one, so a negative n must not reach it.
  if (n <= 0) return;
  const int32_t l = std::clamp(left, 0, n);
  const int32_t r = std::clamp(right, 0, n);
  std::fill(alphas, alphas + l, 0.0f);
  std::fill(alphas + (n - r), alphas + n, 0.0f);
}

std::vector<float> IntegrateAndFire(const float *alphas, const float *frames, int32_t n,
                                    int32_t dim, std::vector<float> *cache, float *integrate) {
  std::vector<float> fired;
  float acc = *integrate;
  float *c = cache->data();
  for (int32_t t = 0; t < n; ++t) {
    const float a = alphas[t];
    const float *v = frames + static_cast<int64_t>(t) * dim;
    if (a + acc < 1.0f) {
      for (int32_t k = 0; k < dim; ++k) c[k] += a * v[k];
      acc += a;
    } else {
      // Weights 0.6 then 0.7 reach 1.3: the second frame gives 0.4 to complete the embedding, and
      // the remaining 0.3 of it starts the next one. A sum of exactly 1 fires too.
      const float w = 1.0f - acc;
      for (int32_t k = 0; k < dim; ++k) c[k] += w * v[k];
      fired.insert(fired.end(), c, c + dim);
      acc = acc + a - 1.0f;
      for (int32_t k = 0; k < dim; ++k) c[k] = acc * v[k];
    }
  }
  *integrate = acc;
  return fired;
}

}  // namespace tovana

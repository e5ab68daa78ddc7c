#include "fbank/frame-sums.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pnf {

bool FrameSums::Supports(const FrameOptions &opts) {
  const int64_t shift = opts.WindowShift();
  const int64_t size = opts.WindowSize();
  return opts.remove_dc_offset && opts.dither == 0.0f && shift > 0 && size > 0 &&
         kLanes * shift >= size;
}

FrameSums::FrameSums(const FrameOptions &opts)
    : shift_(opts.WindowShift()),
      size_(opts.WindowSize()),
      first_offset_(FirstSampleOfFrame(0, opts)) {
  // Frames starting before the signal are reflected at its edge: not tracked.
  while (FirstSample(open_frame_) < 0) ++open_frame_;
}

void FrameSums::Accept(const float *samples, int32_t n) {
  const int64_t end = next_sample_ + n;
  const int64_t first = next_sample_;  // absolute index of samples[0]
  int64_t j = next_sample_;
  while (j < end) {
    // Between two frame boundaries the set of frames holding a sample is fixed.
    // Frames open_frame_ + kLanes and later start after open_frame_ ends.
    const int64_t open_end = FirstSample(open_frame_) + size_;
    int64_t stop = std::min(end, open_end);
    bool active[kLanes];
    for (int32_t k = 0; k < kLanes; ++k) {
      const int64_t start = FirstSample(open_frame_ + k);
      active[(open_frame_ + k) % kLanes] = start <= j;
      if (start > j) stop = std::min(stop, start);
    }
#if defined(__SSE2__)
    // Lanes of frames not holding the sample add -0.0, which leaves every
    // value (zeros of either sign, infinities, NaNs) exactly as it is.
    const __m128 neg_zero = _mm_set1_ps(-0.0f);
    const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(-active[3], -active[2], -active[1],
                                                       -active[0]));
    const __m128 fill = _mm_andnot_ps(mask, neg_zero);
    __m128 acc = _mm_loadu_ps(lanes_);
    for (int64_t i = j; i < stop; ++i) {
      const __m128 v = _mm_or_ps(_mm_and_ps(_mm_set1_ps(samples[i - first]), mask), fill);
      acc = _mm_add_ps(acc, v);
    }
    _mm_storeu_ps(lanes_, acc);
#else
    for (int32_t k = 0; k < kLanes; ++k) {
      if (!active[k]) continue;
      float sum = lanes_[k];
      for (int64_t i = j; i < stop; ++i) sum += samples[i - first];
      lanes_[k] = sum;
    }
#endif
    j = stop;
    if (j == open_end) {
      float &lane = lanes_[open_frame_ % kLanes];
      done_.push_back(lane);
      lane = 0.0f;
      ++open_frame_;
    }
  }
  next_sample_ = end;
}

bool FrameSums::Take(int32_t frame, float *sum) {
  const int64_t first_done = open_frame_ - static_cast<int64_t>(done_.size());
  const int64_t drop = std::min<int64_t>(frame - first_done, done_.size());
  if (drop > 0) done_.erase(done_.begin(), done_.begin() + drop);
  if (done_.empty() || frame != open_frame_ - static_cast<int64_t>(done_.size())) return false;
  *sum = done_.front();
  return true;
}

}  // namespace pnf

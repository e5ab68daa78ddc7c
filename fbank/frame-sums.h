// Sums of the samples of every frame, each in sample order, built while the
// samples arrive. Every sample is added to the running sums of all the frames
// that hold it at once (one SIMD lane per frame), so the long serial chain of
// additions behind each frame's DC offset overlaps those of its neighbours
// instead of being paid in full for every frame.
#ifndef TOVANA_FBANK_FRAME_SUMS_H_
#define TOVANA_FBANK_FRAME_SUMS_H_

#include <cstdint>
#include <deque>

#include "fbank/feature-window.h"

namespace pnf {

class FrameSums {
 public:
  // Frames at most this many at a time hold any one sample.
  static constexpr int32_t kLanes = 4;

  // True when the sums equal what ProcessWindow would compute from the frame:
  // DC removal on, no dither (it changes the samples per frame), and at most
  // kLanes frames overlapping.
  static bool Supports(const FrameOptions &opts);

  explicit FrameSums(const FrameOptions &opts);

  // Adds the next n samples of the signal (in order, from its first sample on).
  void Accept(const float *samples, int32_t n);

  // The sum of frame `frame` when all of its samples lay inside the signal and
  // have arrived; frames before `frame` are forgotten.
  bool Take(int32_t frame, float *sum);

 private:
  int64_t FirstSample(int64_t frame) const { return frame * shift_ + first_offset_; }

  int64_t shift_;
  int64_t size_;
  int64_t first_offset_;      // first sample of frame 0 (negative when centred)
  int64_t next_sample_ = 0;   // samples added so far
  int64_t open_frame_ = 0;    // lowest frame not yet complete
  float lanes_[kLanes] = {};  // running sum of frame f in lane f % kLanes
  std::deque<float> done_;    // complete sums not yet taken, up to open_frame_ - 1
};

}  // namespace pnf

#endif  // TOVANA_FBANK_FRAME_SUMS_H_

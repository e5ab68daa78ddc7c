// Feature frames by absolute index; the oldest can be dropped once consumed.
#ifndef TOVANA_FBANK_FRAME_QUEUE_H_
#define TOVANA_FBANK_FRAME_QUEUE_H_

#include <cstdint>
#include <deque>
#include <vector>

namespace pnf {

class FrameQueue {
 public:
  // capacity < 1: unbounded; otherwise the oldest frame is dropped when a push
  // would exceed it.
  explicit FrameQueue(int32_t capacity = -1) : capacity_(capacity) {}

  void PushBack(std::vector<float> &&frame);
  // Storage of a dropped frame (or a new vector) for the next frame to push,
  // so that a long stream does not allocate for every frame.
  std::vector<float> Recycle();
  // Frame with absolute index t; throws std::out_of_range outside [first, Size()).
  const float *At(int32_t t) const;
  // Drops up to n of the oldest frames.
  void Pop(int32_t n);
  // The absolute index one past the newest frame.
  int32_t Size() const { return first_index_ + static_cast<int32_t>(frames_.size()); }
  int32_t FirstIndex() const { return first_index_; }

 private:
  std::deque<std::vector<float>> frames_;
  std::vector<std::vector<float>> spare_;
  int32_t capacity_;
  int32_t first_index_ = 0;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_FRAME_QUEUE_H_

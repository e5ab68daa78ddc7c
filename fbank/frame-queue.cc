/*
 * Keeps feature vectors in a deque whose front has absolute index first_index_, and parks the
 * storage of dropped frames in a short spare list for later pushes.
 */
#include "fbank/frame-queue.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace pnf {

namespace {
constexpr size_t kMaxSpare = 16;
}  // namespace

void FrameQueue::PushBack(std::vector<float> &&frame) {
  // Evicting first keeps the count within capacity_: at capacity 2 holding frames 5 and 6, frame 5
  // goes and the new one becomes 7.
  if (capacity_ > 0 && static_cast<int32_t>(frames_.size()) >= capacity_) Pop(1);
  frames_.push_back(std::move(frame));
}

std::vector<float> FrameQueue::Recycle() {
  if (spare_.empty()) return {};
  std::vector<float> v = std::move(spare_.back());
  spare_.pop_back();
  return v;
}

const float *FrameQueue::At(int32_t t) const {
  if (t < first_index_ || t >= Size()) {
    throw std::out_of_range("FrameQueue::At: frame " + std::to_string(t) + " outside [" +
                            std::to_string(first_index_) + ", " + std::to_string(Size()) + ")");
  }
  return frames_[t - first_index_].data();
}

void FrameQueue::Pop(int32_t n) {
  for (int32_t i = 0; i < n && !frames_.empty(); ++i) {
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(frames_.front()));
    frames_.pop_front();
    // Offsets the shorter deque, so Size() does not change.
    ++first_index_;
  }
}

}  // namespace pnf

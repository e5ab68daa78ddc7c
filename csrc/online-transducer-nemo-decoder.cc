/*
 * Tensor helpers for the NeMo transducer searches: one builds a single-token decoder input, one
 * points a joiner input at a single encoder frame, and one checks rank and batch size and gives
 * the frame count.
 */
#include "csrc/online-transducer-nemo-decoder.h"

#include <vector>

#include "csrc/macros.h"

namespace tovana {

Ort::Value MakeNeMoDecoderInput(int32_t token, OrtAllocator *allocator) {
  int64_t shape[] = {1, 1};
  Ort::Value v = Ort::Value::CreateTensor<int32_t>(allocator, shape, 2);
  *v.GetTensorMutableData<int32_t>() = token;
  return v;
}

// The result borrows encoder_out's buffer, so encoder_out must outlive it; row and t are not
// range-checked. With 50 frames of 512 values, row 1, frame 3 starts at float (1 * 50 + 3) * 512 =
// 27136.
Ort::Value NeMoEncoderFrame(const Ort::Value &encoder_out, int32_t row, int32_t t) {
  std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const int64_t num_frames = shape[1];
  const int64_t dim = shape[2];
  // The runtime takes a non-const buffer; the joiner only reads it.
  auto *data = const_cast<float *>(encoder_out.GetTensorData<float>()) +
               (row * num_frames + t) * dim;
  int64_t frame_shape[] = {1, dim, 1};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor(memory, data, static_cast<size_t>(dim), frame_shape, 3);
}

int32_t CheckNeMoBatch(const Ort::Value &encoder_out, int32_t n) {
  std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 3) {
    TOVANA_FATAL("The encoder output has rank %d; it must be 3 [N, T, C]",
                 static_cast<int32_t>(shape.size()));
  }
  if (shape[0] != n) {
    TOVANA_FATAL("Size mismatch! encoder_out.size(0) %d, n: %d", static_cast<int32_t>(shape[0]),
                 n);
  }
  return static_cast<int32_t>(shape[1]);
}

}  // namespace tovana

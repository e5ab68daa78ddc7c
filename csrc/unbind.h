// Splits a tensor along one axis: a batch of model states back into streams.
#ifndef TOVANA_CSRC_UNBIND_H_
#define TOVANA_CSRC_UNBIND_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// Slice k of `value` along `dim`, for every k in order, each a new tensor made
// with `allocator` whose extent on `dim` is 1 (the axis is kept). T is float,
// int64_t or Ort::Float16_t and must be the tensor's element type, else the
// process ends. An extent of 0 gives no tensors. 0 <= dim < rank.
template <typename T = float>
std::vector<Ort::Value> Unbind(OrtAllocator *allocator, const Ort::Value *value,
                               int32_t dim);

}  // namespace tovana

#endif  // TOVANA_CSRC_UNBIND_H_

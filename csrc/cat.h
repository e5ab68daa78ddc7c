// Joins tensors along one axis: the per-stream model states of a batch.
#ifndef TOVANA_CSRC_CAT_H_
#define TOVANA_CSRC_CAT_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// Concatenates `values` along `dim` into a new tensor made with `allocator`.
// Every tensor must have element type T (float or int64_t) and the shape of
// values[0] except on `dim`; otherwise the shapes (or the types) are logged
// and the process ends. One tensor gives a deep copy of it.
// `values` must not be empty and 0 <= dim < rank.
template <typename T = float>
Ort::Value Cat(OrtAllocator *allocator, const std::vector<const Ort::Value *> &values,
               int32_t dim);

// The same for float16 tensors.
Ort::Value CatFloat16(OrtAllocator *allocator,
                      const std::vector<const Ort::Value *> &values, int32_t dim);

// Writes the dimensions, each followed by a blank, as one log line and then
// an empty line.
void PrintShape(const std::vector<int64_t> &shape);

}  // namespace tovana

#endif  // TOVANA_CSRC_CAT_H_

/*
 * Copies a tensor apart along one axis, one new tensor per index, with that axis kept at extent 1.
 * The shape is treated as leading x n x trailing: the source is read once from front to back, and
 * each run of trailing values goes to the next slice in turn. The template body is here, so other
 * files can link only against the element types instantiated at the end.
 */
#include "csrc/unbind.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"

namespace tovana {

template <typename T>
std::vector<Ort::Value> Unbind(OrtAllocator *allocator, const Ort::Value *value,
                               int32_t dim) {
  constexpr ONNXTensorElementDataType kType = Ort::TypeToTensorType<T>::type;
  auto info = value->GetTensorTypeAndShapeInfo();
  ONNXTensorElementDataType type = info.GetElementType();
  // The data are copied by element size, so another type would be read past
  // its end or only in part.
  if (type != kType) {
    TOVANA_LOGE("Incorrect element type in Unbind ! The tensor has element type %d, "
                "expected %d",
                static_cast<int>(type), static_cast<int>(kType));
    TOVANA_EXIT(-1);
  }

  std::vector<int64_t> shape = info.GetShape();
  assert(dim >= 0 && dim < static_cast<int32_t>(shape.size()));
  int64_t n = shape[dim];
  std::vector<Ort::Value> ans;
  // A single slice has the shape of the whole tensor, so a clone does.
  if (n == 1) {
    ans.push_back(Clone(allocator, value));
    return ans;
  }

  std::vector<int64_t> piece_shape = shape;
  piece_shape[dim] = 1;
  ans.reserve(n);
  for (int64_t k = 0; k != n; ++k) {
    ans.push_back(Ort::Value::CreateTensor(allocator, piece_shape.data(),
                                            piece_shape.size(), kType));
  }

  // For shape {2, 3, 4} and dim 1 this gives leading 2, n 3 and trailing 4, so a float run is 16
  // bytes and slice 1 receives source values 4 to 7 and 16 to 19.
  int64_t leading = 1;
  for (int32_t i = 0; i < dim; ++i) leading *= shape[i];
  int64_t trailing = 1;
  for (size_t i = dim + 1; i < shape.size(); ++i) trailing *= shape[i];
  size_t bytes = static_cast<size_t>(trailing) * sizeof(T);
  if (bytes == 0) return ans;

  const auto *src = static_cast<const char *>(value->GetTensorRawData());
  for (int64_t l = 0; l != leading; ++l) {
    for (int64_t k = 0; k != n; ++k) {
      auto *dst = static_cast<char *>(ans[k].GetTensorMutableRawData());
      std::memcpy(dst + l * bytes, src, bytes);
      src += bytes;
    }
  }
  return ans;
}

template std::vector<Ort::Value> Unbind<float>(OrtAllocator *allocator,
                                               const Ort::Value *value, int32_t dim);
template std::vector<Ort::Value> Unbind<int64_t>(OrtAllocator *allocator,
                                                 const Ort::Value *value, int32_t dim);
template std::vector<Ort::Value> Unbind<Ort::Float16_t>(OrtAllocator *allocator,
                                                        const Ort::Value *value,
                                                        int32_t dim);

}  // namespace tovana

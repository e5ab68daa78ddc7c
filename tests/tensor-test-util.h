// Small tensor helpers for tests.
#ifndef TOVANA_TESTS_TENSOR_TEST_UTIL_H_
#define TOVANA_TESTS_TENSOR_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana::test {

// A tensor of the shape holding `data` (left uninitialised when data is empty).
template <typename T>
Ort::Value MakeTensor(const std::vector<int64_t> &shape, const std::vector<T> &data) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  if (!data.empty()) std::memcpy(v.GetTensorMutableRawData(), data.data(), data.size() * sizeof(T));
  return v;
}

template <typename T>
std::vector<T> Data(const Ort::Value &v) {
  const T *p = v.GetTensorData<T>();
  return std::vector<T>(p, p + v.GetTensorTypeAndShapeInfo().GetElementCount());
}

inline std::vector<int64_t> Shape(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

}  // namespace tovana::test

#endif  // TOVANA_TESTS_TENSOR_TEST_UTIL_H_

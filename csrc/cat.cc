/*
 * Joins tensors along one dimension into a new tensor from the given allocator. The public
 * functions only pick the element type and size; the shared routine checks types, then shapes, and
 * then copies raw bytes block by block. A mismatch is logged and ends the process, so callers get
 * no error to handle. A non-empty list and a dim within range are preconditions, stated as
 * asserts.
 */
#include "csrc/cat.h"

#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"

namespace tovana {

namespace {

// Logs the offending shape next to the reference one and ends the process.
[[noreturn]] void ShapeMismatch(const char *func, const std::vector<int64_t> &shape0,
                                int32_t i, const std::vector<int64_t> &shape) {
  LogLine(__FILE__, func, __LINE__, "Incorrect shape in Cat !\n");
  LogLine(__FILE__, func, __LINE__, "Shape for tensor 0: ");
  PrintShape(shape0);
  LogLine(__FILE__, func, __LINE__, "Shape for tensor %d: ", i);
  PrintShape(shape);
  FatalExit(-1);
}

// With dim 1, [2,3,4] and [2,5,4] match; with dim 0 they do not. Equal rank is required first,
// which also guarantees that shape[dim] exists for each later input.
bool SameShapeExcept(const std::vector<int64_t> &a, const std::vector<int64_t> &b,
                     int32_t dim) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i != a.size(); ++i) {
    if (static_cast<int32_t>(i) != dim && a[i] != b[i]) return false;
  }
  return true;
}

// `func` is the public name, so that the log lines say "Cat" or "CatFloat16".
Ort::Value CatImpl(OrtAllocator *allocator, const std::vector<const Ort::Value *> &values,
                   int32_t dim, ONNXTensorElementDataType type, size_t elem_size,
                   const char *func) {
  assert(!values.empty());
  // The data are copied by element size, so a tensor of another type would be
  // read past its end or only in part.
  for (size_t i = 0; i != values.size(); ++i) {
    ONNXTensorElementDataType t = values[i]->GetTensorTypeAndShapeInfo().GetElementType();
    if (t != type) {
      LogLine(__FILE__, func, __LINE__,
              "Incorrect element type in Cat ! Tensor %d has element type %d, "
              "expected %d",
              static_cast<int32_t>(i), static_cast<int>(t), static_cast<int>(type));
      FatalExit(-1);
    }
  }

  // A single input is cloned before dim is looked at, so dim has no effect here, but the type
  // check above has already run.
  if (values.size() == 1u) return Clone(allocator, values[0]);

  std::vector<int64_t> shape0 = values[0]->GetTensorTypeAndShapeInfo().GetShape();
  // Negative values do not count from the end, as they do in some tensor libraries.
  assert(dim >= 0 && dim < static_cast<int32_t>(shape0.size()));
  int64_t sum = shape0[dim];
  // Kept per input so that the copy loop can size its blocks without asking for shapes again.
  std::vector<int64_t> extents = {shape0[dim]};
  for (size_t i = 1; i != values.size(); ++i) {
    std::vector<int64_t> shape = values[i]->GetTensorTypeAndShapeInfo().GetShape();
    if (!SameShapeExcept(shape0, shape, dim)) {
      ShapeMismatch(func, shape0, static_cast<int32_t>(i), shape);
    }
    sum += shape[dim];
    extents.push_back(shape[dim]);
  }

  std::vector<int64_t> ans_shape = shape0;
  // Joining [2,3,4] and [2,5,4] along dim 1 gives [2,8,4].
  ans_shape[dim] = sum;
  Ort::Value ans =
      Ort::Value::CreateTensor(allocator, ans_shape.data(), ans_shape.size(), type);

  // For that example leading is 2 and trailing is 4. With dim 0 the empty product leaves leading
  // at 1, so each input is copied in one piece.
  int64_t leading = 1;
  for (int32_t i = 0; i < dim; ++i) leading *= shape0[i];
  int64_t trailing = 1;
  for (size_t i = dim + 1; i < shape0.size(); ++i) trailing *= shape0[i];

  auto *dst = static_cast<char *>(ans.GetTensorMutableRawData());
  // Output is written strictly front to back: for each leading index, one block from every input
  // in list order. That is why dst only advances while the source position is computed from l.
  for (int64_t l = 0; l != leading; ++l) {
    for (size_t k = 0; k != values.size(); ++k) {
      // As floats, the example's blocks are 3*4*4 = 48 and 5*4*4 = 80 bytes; two passes of 128
      // fill the 256 bytes of the result.
      size_t bytes = static_cast<size_t>(extents[k] * trailing) * elem_size;
      // An input with extent 0 adds nothing, and skipping it keeps a possibly null data pointer
      // away from memcpy.
      if (bytes == 0) continue;
      const auto *src = static_cast<const char *>(values[k]->GetTensorRawData());
      std::memcpy(dst, src + l * bytes, bytes);
      dst += bytes;
    }
  }
  return ans;
}

}  // namespace

// The text is gathered first so that a shape takes one log call: [2,3] prints as "2 3 ".
void PrintShape(const std::vector<int64_t> &shape) {
  std::string text;
  for (int64_t d : shape) {
    text += std::to_string(d);
    text += ' ';
  }
  TOVANA_LOGE("%s\n", text.c_str());
}

template <typename T>
Ort::Value Cat(OrtAllocator *allocator, const std::vector<const Ort::Value *> &values,
               int32_t dim) {
  return CatImpl(allocator, values, dim, Ort::TypeToTensorType<T>::type, sizeof(T), "Cat");
}

// The template body is visible only here, so other sources can link only against the types
// instantiated below; a new element type needs its own line.
template Ort::Value Cat<float>(OrtAllocator *allocator,
                               const std::vector<const Ort::Value *> &values, int32_t dim);
template Ort::Value Cat<int64_t>(OrtAllocator *allocator,
                                 const std::vector<const Ort::Value *> &values,
                                 int32_t dim);

Ort::Value CatFloat16(OrtAllocator *allocator,
                      const std::vector<const Ort::Value *> &values, int32_t dim) {
  return CatImpl(allocator, values, dim, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16,
                 sizeof(Ort::Float16_t), "CatFloat16");
}

}  // namespace tovana

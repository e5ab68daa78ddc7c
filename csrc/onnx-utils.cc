/*
 * Copies, aliases and reshapes ONNX Runtime tensors, and turns session names and model metadata
 * into plain C++ values. Clone, View and Fill share one table of element sizes, which decides the
 * types they accept; copying a record's tensor goes through Clone. The reshaping helpers check
 * shapes only with assert, so callers must keep to the documented shapes in builds that disable
 * it. Metadata readers look up the text first and then parse it, and a bad required value is
 * logged under the caller's position before the process ends.
 */
#include "csrc/onnx-utils.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

namespace {

// Bytes per element of the types Clone copies; 0 for the others.
size_t CloneElementSize(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return 8;
    // Zero means unsupported, and Clone and View end the process on it. A type added to this
    // switch is accepted by both at once, and by Fill for values of the same size.
    default:
      return 0;
  }
}

// Views also cover bool tensors.
size_t ViewElementSize(ONNXTensorElementDataType type) {
  // Bool is added here and not in the table above, so Clone and Fill still refuse it.
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL) return 1;
  return CloneElementSize(type);
}

template <typename T>
void FillImpl(Ort::Value *tensor, T value) {
  auto info = tensor->GetTensorTypeAndShapeInfo();
  ONNXTensorElementDataType type = info.GetElementType();
  // A wider value would write past the buffer.
  if (CloneElementSize(type) != sizeof(T)) {
    TOVANA_FATAL("Cannot fill a tensor of element type %d with a %d-byte value",
                 static_cast<int>(type), static_cast<int>(sizeof(T)));
  }
  size_t n = info.GetElementCount();
  if (n == 0) return;
  auto *p = static_cast<char *>(tensor->GetTensorMutableRawData());

  static const T kZero{};
  // The comparison is on bits, so -0.0f does not count as zero and keeps its sign through the loop
  // below.
  if (std::memcmp(&value, &kZero, sizeof(T)) == 0) {
    std::memset(p, 0, n * sizeof(T));
    return;
  }
  // Byte copies, since the int32 overload also writes float32 tensors.
  for (size_t i = 0; i != n; ++i) {
    std::memcpy(p + i * sizeof(T), &value, sizeof(T));
  }
}

void GetNames(Ort::Session *sess, bool inputs, std::vector<std::string> *names,
              std::vector<const char *> *ptrs) {
  Ort::AllocatorWithDefaultOptions allocator;
  size_t n = inputs ? sess->GetInputCount() : sess->GetOutputCount();
  names->clear();
  names->reserve(n);
  for (size_t i = 0; i != n; ++i) {
    Ort::AllocatedStringPtr name = inputs ? sess->GetInputNameAllocated(i, allocator)
                                          : sess->GetOutputNameAllocated(i, allocator);
    // The runtime's string is freed at the end of each pass, so its text has to be copied.
    names->emplace_back(name.get());
  }
  ptrs->clear();
  ptrs->reserve(n);
  // Pointers are taken only once the list is complete. A short string may keep its characters
  // inside the string object, so a later reallocation of names would leave them dangling.
  for (const auto &s : *names) ptrs->push_back(s.c_str());
}

// Never returns, which lets the readers go straight on to parsing after their empty check.
[[noreturn]] void MetaDataMissing(const char *key, CallSite site) {
  LogLine(site.file, site.func, site.line, "'%s' does not exist in the metadata", key);
  FatalExit(-1);
}

// The C library's decimal conversion, kept to non-negative int32 values.
int32_t ParseMetaDataInt(const std::string &text, const char *key, CallSite site) {
  const char *begin = text.c_str();
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good value.
  errno = 0;
  long v = std::strtol(begin, &end, 10);  // NOLINT
  // Both tests are needed because long may have 32 or 64 bits: "3000000000" sets ERANGE with the
  // former and fails the comparison with the latter.
  bool in_range = errno != ERANGE && v >= std::numeric_limits<int32_t>::min() &&
                  v <= std::numeric_limits<int32_t>::max();
  if (in_range && v >= 0) return static_cast<int32_t>(v);

  if (in_range) {
    LogLine(site.file, site.func, site.line, "Invalid value %d for '%s'",
            static_cast<int32_t>(v), key);
  } else {
    // Too large to show as a number: show the digits that were read.
    std::string digits = Trim(std::string(begin, static_cast<const char *>(end)));
    LogLine(site.file, site.func, site.line, "Invalid value %s for '%s'",
            digits.c_str(), key);
  }
  FatalExit(-1);
}

}  // namespace

Ort::Value Clone(OrtAllocator *allocator, const Ort::Value *v) {
  auto info = v->GetTensorTypeAndShapeInfo();
  ONNXTensorElementDataType type = info.GetElementType();
  size_t elem_size = CloneElementSize(type);
  if (elem_size == 0) {
    TOVANA_FATAL("Unsupported type: %d\n", static_cast<int>(type));
  }
  std::vector<int64_t> shape = info.GetShape();
  Ort::Value ans = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), type);
  size_t bytes = info.GetElementCount() * elem_size;
  // An empty tensor may have no buffer, and memcpy must not be given null pointers even for zero
  // bytes.
  if (bytes != 0) {
    std::memcpy(ans.GetTensorMutableRawData(), v->GetTensorRawData(), bytes);
  }
  return ans;
}

Ort::Value View(Ort::Value *v) {
  auto info = v->GetTensorTypeAndShapeInfo();
  ONNXTensorElementDataType type = info.GetElementType();
  size_t elem_size = ViewElementSize(type);
  if (elem_size == 0) {
    TOVANA_FATAL("Unsupported type: %d\n", static_cast<int>(type));
  }

  std::vector<int64_t> shape = info.GetShape();
  // Reusing the memory info of v describes the buffer as living where it really does. The length
  // is in bytes, so a float tensor of shape [2, 3] passes 24.
  return Ort::Value::CreateTensor(v->GetTensorMemoryInfo(), v->GetTensorMutableRawData(),
                                  info.GetElementCount() * elem_size, shape.data(),
                                  shape.size(), type);
}

std::vector<Ort::Value> Views(std::vector<Ort::Value> *values) {
  std::vector<Ort::Value> out;
  out.reserve(values->size());
  // The views point at tensor buffers, not at vector slots: moving the vector keeps them valid,
  // but replacing an element ends its view.
  for (Ort::Value &v : *values) out.push_back(View(&v));
  return out;
}

Ort::Value CopyConstructValue(const Ort::Value &src) {
  // An empty handle has no type or shape to query, so it must not reach Clone.
  if (static_cast<const OrtValue *>(src) == nullptr) return Ort::Value{nullptr};
  Ort::AllocatorWithDefaultOptions allocator;
  return Clone(allocator, &src);
}

void CopyAssignValue(Ort::Value &dst, const Ort::Value &src) {  // NOLINT
  if (&dst == &src || static_cast<const OrtValue *>(src) == nullptr) return;
  Ort::AllocatorWithDefaultOptions allocator;
  // The clone is complete before the old tensor of dst is released, so an exception during copying
  // leaves dst as it was.
  dst = Clone(allocator, &src);
}

// The argument's type selects the overload, so a plain 0 is int32 and ends the process on an int64
// tensor; such a tensor needs an int64_t value.
void Fill(Ort::Value *tensor, float value) { FillImpl(tensor, value); }
void Fill(Ort::Value *tensor, int32_t value) { FillImpl(tensor, value); }
void Fill(Ort::Value *tensor, int64_t value) { FillImpl(tensor, value); }

Ort::Value Transpose12(OrtAllocator *allocator, const Ort::Value *v) {
  std::vector<int64_t> shape = v->GetTensorTypeAndShapeInfo().GetShape();
  assert(shape.size() == 3);
  int64_t b = shape[0], t = shape[1], c = shape[2];
  std::vector<int64_t> out_shape = {b, c, t};
  Ort::Value ans = Ort::Value::CreateTensor<float>(allocator, out_shape.data(),
                                                   out_shape.size());
  const float *src = v->GetTensorData<float>();
  float *dst = ans.GetTensorMutableData<float>();
  for (int64_t i = 0; i != b; ++i) {
    const float *x = src + i * t * c;
    float *y = dst + i * c * t;
    for (int64_t j = 0; j != t; ++j) {
      for (int64_t k = 0; k != c; ++k) {
        // Input is stored frame by frame, output channel by channel. For t = 2 and c = 3, the
        // value at j = 1, k = 0 moves from index 3 to index 1, turning a0 a1 a2 b0 b1 b2 into a0
        // b0 a1 b1 a2 b2.
        y[k * t + j] = x[j * c + k];
      }
    }
  }
  return ans;
}

Ort::Value GetEncoderOutFrame(OrtAllocator *allocator, const Ort::Value *encoder_out,
                              int32_t t) {
  std::vector<int64_t> shape = encoder_out->GetTensorTypeAndShapeInfo().GetShape();
  assert(shape.size() == 3 && t >= 0 && t < shape[1]);
  int64_t n = shape[0], num_frames = shape[1], c = shape[2];
  std::vector<int64_t> out_shape = {n, c};
  Ort::Value ans = Ort::Value::CreateTensor<float>(allocator, out_shape.data(),
                                                   out_shape.size());
  const float *src = encoder_out->GetTensorData<float>();
  float *dst = ans.GetTensorMutableData<float>();
  for (int64_t i = 0; i != n; ++i) {
    // Skips i whole sequences and then t frames: with 10 frames of 4 values, frame 3 of row 1
    // starts at (10 + 3) x 4 = 52.
    const float *row = src + (i * num_frames + t) * c;
    std::copy(row, row + c, dst + i * c);
  }
  return ans;
}

Ort::Value RepeatRows(OrtAllocator *allocator, const Ort::Value *v,
                      const std::vector<int32_t> &row_splits) {
  std::vector<int64_t> shape = v->GetTensorTypeAndShapeInfo().GetShape();
  assert(shape.size() == 2 && !row_splits.empty() &&
         static_cast<int64_t>(row_splits.size()) == shape[0] + 1);
  int64_t c = shape[1];
  // The last split is the total number of output rows, so the buffer is exactly filled only if the
  // first split is 0.
  std::vector<int64_t> out_shape = {row_splits.back(), c};
  Ort::Value ans = Ort::Value::CreateTensor<float>(allocator, out_shape.data(),
                                                   out_shape.size());
  const float *src = v->GetTensorData<float>();
  float *dst = ans.GetTensorMutableData<float>();
  for (size_t i = 0; i + 1 < row_splits.size(); ++i) {
    const float *row = src + static_cast<int64_t>(i) * c;
    // Splits {0, 2, 2, 5} write row 0 twice, skip row 1 and write row 2 three times. The loop
    // stops only on equality, so it depends on the splits never decreasing.
    for (int32_t k = row_splits[i]; k != row_splits[i + 1]; ++k) {
      // std::copy returns the end of what it wrote, which is where the next output row begins.
      dst = std::copy(row, row + c, dst);
    }
  }
  return ans;
}

void GetInputNames(Ort::Session *sess, std::vector<std::string> *names,
                   std::vector<const char *> *ptrs) {
  GetNames(sess, true, names, ptrs);
}

void GetOutputNames(Ort::Session *sess, std::vector<std::string> *names,
                    std::vector<const char *> *ptrs) {
  GetNames(sess, false, names, ptrs);
}

std::string LookupCustomModelMetaData(const Ort::ModelMetadata &meta_data,
                                      const char *key, OrtAllocator *allocator) {
  Ort::AllocatedStringPtr v = meta_data.LookupCustomMetadataMapAllocated(key, allocator);
  // An absent key yields a null pointer, from which a std::string must not be built.
  return v ? std::string(v.get()) : std::string();
}

void PrintModelMetadata(std::ostream &os, const Ort::ModelMetadata &meta_data) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<Ort::AllocatedStringPtr> keys =
      meta_data.GetCustomMetadataMapKeysAllocated(allocator);
  for (const auto &key : keys) {
    os << key.get() << "=" << LookupCustomModelMetaData(meta_data, key.get(), allocator)
       << "\n";
  }
}

int32_t ReadMetaDataInt(const Ort::ModelMetadata &meta_data, const char *key,
                        OrtAllocator *allocator, CallSite site) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  if (text.empty()) MetaDataMissing(key, site);
  // The site is passed on explicitly; letting a default argument apply inside a reader would
  // report the reader's own position.
  return ParseMetaDataInt(text, key, site);
}

int32_t ReadMetaDataIntOr(const Ort::ModelMetadata &meta_data, const char *key,
                          int32_t default_value, OrtAllocator *allocator,
                          CallSite site) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  // The default is returned without a range check, so a negative one can mark an absent key. A
  // value that is present but invalid still ends the process.
  if (text.empty()) return default_value;
  return ParseMetaDataInt(text, key, site);
}

std::vector<int32_t> ReadMetaDataIntList(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator,
                                         CallSite site) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  if (text.empty()) MetaDataMissing(key, site);
  std::vector<int32_t> ans;
  // Unlike the single-integer reader, nothing here rejects negative values; only a failed split is
  // an error.
  if (!SplitStringToIntegers(text, ",", true, &ans)) {
    LogLine(site.file, site.func, site.line, "Invalid value '%s' for '%s'",
            text.c_str(), key);
    FatalExit(-1);
  }
  return ans;
}

std::vector<float> ReadMetaDataFloatList(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator,
                                         CallSite site) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  if (text.empty()) {
    // The key is printed without the quotes that MetaDataMissing puts around it, so switching to
    // that helper would change the log text.
    LogLine(site.file, site.func, site.line, "%s does not exist in the metadata", key);
    FatalExit(-1);
  }
  std::vector<float> ans;
  if (!SplitStringToFloats(text, ",", true, &ans)) {
    LogLine(site.file, site.func, site.line, "Invalid value '%s' for '%s'",
            text.c_str(), key);
    FatalExit(-1);
  }
  return ans;
}

std::string ReadMetaDataString(const Ort::ModelMetadata &meta_data, const char *key,
                               OrtAllocator *allocator, CallSite site) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  if (text.empty()) MetaDataMissing(key, site);
  return text;
}

// Takes no CallSite because it has no failure to report: any text is accepted, and an empty stored
// value gives the default just as an absent key does.
std::string ReadMetaDataStringOr(const Ort::ModelMetadata &meta_data, const char *key,
                                 const std::string &default_value,
                                 OrtAllocator *allocator) {
  std::string text = LookupCustomModelMetaData(meta_data, key, allocator);
  return text.empty() ? default_value : text;
}

std::string ReadMetaDataStringAllowEmpty(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator) {
  return LookupCustomModelMetaData(meta_data, key, allocator);
}

}  // namespace tovana

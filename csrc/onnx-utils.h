// Helpers for the inference runtime's tensors (copies, views, fills, small
// reshuffles), session input/output names and model metadata.
//
// This header exposes Ort types: include it only where tensors are handled.
#ifndef TOVANA_CSRC_ONNX_UTILS_H_
#define TOVANA_CSRC_ONNX_UTILS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// ---- Tensors ----------------------------------------------------------------

// Deep copy made with `allocator`. Element types: float32, uint16, int32,
// int64, float16; any other ends the process ("Unsupported type: %d").
Ort::Value Clone(OrtAllocator *allocator, const Ort::Value *v);

// A tensor over the same buffer as `v` (no copy, does not own it): valid only
// while `v` lives, and writes through it change `v`. Also takes bool tensors.
Ort::Value View(Ort::Value *v);
// Views of every tensor of a stream's state list: a decode runs the model on
// them and replaces the stream's states only after it succeeded.
std::vector<Ort::Value> Views(std::vector<Ort::Value> *values);

// Copy construction and assignment of a record's tensor member: an empty
// source gives an empty handle (construction) or leaves the target as it is
// (assignment); otherwise a Clone with the default allocator.
Ort::Value CopyConstructValue(const Ort::Value &src);
void CopyAssignValue(Ort::Value &dst, const Ort::Value &src);  // NOLINT

// Sets every element. The value's size must match the element size (the
// int32 overload also zeroes float32 tensors); a mismatch ends the process.
void Fill(Ort::Value *tensor, float value);
void Fill(Ort::Value *tensor, int32_t value);
void Fill(Ort::Value *tensor, int64_t value);

// float32 [B, T, C] -> new float32 [B, C, T].
Ort::Value Transpose12(OrtAllocator *allocator, const Ort::Value *v);

// float32 [N, T, C] -> new float32 [N, C] holding frame t of every row.
// Requires 0 <= t < T.
Ort::Value GetEncoderOutFrame(OrtAllocator *allocator, const Ort::Value *encoder_out,
                              int32_t t);

// float32 [N, C] -> new float32 [M, C]: row i repeated
// row_splits[i+1] - row_splits[i] times. row_splits has N + 1 non-decreasing
// entries from 0 to M.
Ort::Value RepeatRows(OrtAllocator *allocator, const Ort::Value *v,
                      const std::vector<int32_t> &row_splits);

// ---- Sessions -----------------------------------------------------------------

// Names in the session's order; `ptrs` points into `names`, so `names` must
// not change while `ptrs` is used (it is what Run takes).
void GetInputNames(Ort::Session *sess, std::vector<std::string> *names,
                   std::vector<const char *> *ptrs);
void GetOutputNames(Ort::Session *sess, std::vector<std::string> *names,
                    std::vector<const char *> *ptrs);

// ---- Model metadata -----------------------------------------------------------

// The value stored under `key`; "" when the key is absent (an empty value
// cannot be told apart).
std::string LookupCustomModelMetaData(const Ort::ModelMetadata &meta_data,
                                      const char *key, OrtAllocator *allocator);

// "key=value\n" for every custom key, in the runtime's order.
void PrintModelMetadata(std::ostream &os, const Ort::ModelMetadata &meta_data);

// Where a metadata reader was called from: its failures are reported under the
// caller's file, function and line (such as InitEncoder), not the reader's.
struct CallSite {
  const char *file;
  const char *func;
  int line;

  static constexpr CallSite Here(const char *file = __builtin_FILE(),
                                 const char *func = __builtin_FUNCTION(),
                                 int line = __builtin_LINE()) {
    return {file, func, line};
  }
};

// The readers of the metadata rules shared by every model. A missing (or
// empty) required value, or a bad one, is logged and ends the process.
//
// Integers: leading white space, an optional sign and the digits up to the
// first other character, so "12ab" reads 12 and "ab" reads 0; a negative
// value or one outside int32 is invalid.
int32_t ReadMetaDataInt(const Ort::ModelMetadata &meta_data, const char *key,
                        OrtAllocator *allocator, CallSite site = CallSite::Here());

// As ReadMetaDataInt, but a missing value gives `default_value`.
int32_t ReadMetaDataIntOr(const Ort::ModelMetadata &meta_data, const char *key,
                          int32_t default_value, OrtAllocator *allocator,
                          CallSite site = CallSite::Here());

// Comma-separated int32 values; empty fields are skipped; negatives allowed.
std::vector<int32_t> ReadMetaDataIntList(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator,
                                         CallSite site = CallSite::Here());

// Comma-separated floats (also "inf", "nan" and the like); empty fields are
// skipped.
std::vector<float> ReadMetaDataFloatList(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator,
                                         CallSite site = CallSite::Here());

// A required text.
std::string ReadMetaDataString(const Ort::ModelMetadata &meta_data, const char *key,
                               OrtAllocator *allocator, CallSite site = CallSite::Here());

// A text that falls back to `default_value` when missing.
std::string ReadMetaDataStringOr(const Ort::ModelMetadata &meta_data, const char *key,
                                 const std::string &default_value,
                                 OrtAllocator *allocator);

// A text that may be missing ("" then); same as LookupCustomModelMetaData.
std::string ReadMetaDataStringAllowEmpty(const Ort::ModelMetadata &meta_data,
                                         const char *key, OrtAllocator *allocator);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONNX_UTILS_H_

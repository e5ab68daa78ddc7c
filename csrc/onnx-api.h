// Selects the inference runtime's function table that the library is written against.
#ifndef TOVANA_CSRC_ONNX_API_H_
#define TOVANA_CSRC_ONNX_API_H_

namespace tovana {

// The API version whose function table every call goes through.
constexpr int kOrtApiVersion = 28;

// Installs the version-28 function table for the C++ wrappers; idempotent and
// thread-safe. Call it before any Ort:: object is made (model adapters do).
void InitOnnxApi();

}  // namespace tovana

#endif  // TOVANA_CSRC_ONNX_API_H_

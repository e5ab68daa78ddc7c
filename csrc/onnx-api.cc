#include "csrc/onnx-api.h"

#include <mutex>

#include "csrc/macros.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

void InitOnnxApi() {
  static std::once_flag once;
  std::call_once(once, [] {
    const OrtApi *api = OrtGetApiBase()->GetApi(kOrtApiVersion);
    if (api == nullptr) {
      TOVANA_FATAL("The inference runtime %s does not provide API version %d",
                   OrtGetApiBase()->GetVersionString(), kOrtApiVersion);
    }
    Ort::InitApi(api);
  });
}

}  // namespace tovana

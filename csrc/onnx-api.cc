#include "csrc/onnx-api.h"

#include <mutex>

#include "csrc/macros.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

// Referenced by the link options of tovana-core so that this object, and the
// initialiser below, are in every program: the C++ wrappers need the function
// table even to destroy an empty tensor handle.
extern "C" {
int tovana_onnx_api_anchor = 0;
}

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

namespace {
const bool kOnnxApiReady = (InitOnnxApi(), true);
}  // namespace

}  // namespace tovana

// Execution providers that a session can be asked to use.
#ifndef TOVANA_CSRC_PROVIDER_H_
#define TOVANA_CSRC_PROVIDER_H_

#include <string>

namespace tovana {

enum class Provider {
  kCPU = 0,
  kCUDA = 1,
  kCoreML = 2,
  kXnnpack = 3,
  kNNAPI = 4,
  kTRT = 5,
  kDirectML = 6,
  kSpacemiT = 7,
  kOpenVINO = 8,
};

// Case-insensitive: "cpu", "cuda", "coreml", "xnnpack", "nnapi", "trt",
// "directml", "spacemit", "openvino". Any other name (the empty one too) is
// logged and gives kCPU.
Provider StringToProvider(const std::string &name);

}  // namespace tovana

#endif  // TOVANA_CSRC_PROVIDER_H_

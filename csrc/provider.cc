#include "csrc/provider.h"

#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

Provider StringToProvider(const std::string &name) {
  // Only A-Z are folded, so the host program's locale cannot change the result.
  std::string s = ToLowerCase(name);
  if (s == "cpu") return Provider::kCPU;
  if (s == "cuda") return Provider::kCUDA;
  if (s == "coreml") return Provider::kCoreML;
  if (s == "xnnpack") return Provider::kXnnpack;
  if (s == "nnapi") return Provider::kNNAPI;
  if (s == "trt") return Provider::kTRT;
  if (s == "directml") return Provider::kDirectML;
  if (s == "spacemit") return Provider::kSpacemiT;
  if (s == "openvino") return Provider::kOpenVINO;

  TOVANA_LOGE("Unsupported string: %s. Fallback to cpu", s.c_str());
  return Provider::kCPU;
}

}  // namespace tovana

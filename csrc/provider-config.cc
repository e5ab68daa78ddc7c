/*
 * Checks and prints the execution provider settings. Validate logs the first problem it meets and
 * returns false, while ToString nests the text of both provider-specific records whatever provider
 * is chosen.
 */
#include "csrc/provider-config.h"

#include "csrc/config-text.h"
#include "csrc/macros.h"

namespace tovana {

bool ProviderConfig::Validate() const {
  if (device < 0) {
    TOVANA_LOGE("device: '%d' is invalid.", device);
    return false;
  }
  // Provider-specific options matter only for the chosen provider: a bad search value does not
  // fail a cpu setup.
  if (provider == "cuda") {
    int v = cuda_config.cudnn_conv_algo_search;
    if (v < 1 || v > 3) {
      TOVANA_LOGE(
          "cudnn_conv_algo_search: '%d' is not a valid option.Options : [1,3]. "
          "Check OnnxRT docs",
          v);
      return false;
    }
  }
  if (provider == "trt") return trt_config.Validate();
  return true;
}

std::string ProviderConfig::ToString() const {
  return ConfigText("ProviderConfig")
      .Add("device", device)
      .Quoted("provider", provider)
      .Nested("cuda_config", cuda_config.ToString())
      .Nested("trt_config", trt_config.ToString())
      .Finish();
}

}  // namespace tovana

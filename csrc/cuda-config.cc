/*
 * Renders the settings as text; the default gives CudaConfig(cudnn_conv_algo_search=1).
 */
#include "csrc/cuda-config.h"

#include "csrc/config-text.h"

namespace tovana {

std::string CudaConfig::ToString() const {
  return ConfigText("CudaConfig").Add("cudnn_conv_algo_search", cudnn_conv_algo_search).Finish();
}

}  // namespace tovana

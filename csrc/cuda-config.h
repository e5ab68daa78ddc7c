#ifndef TOVANA_CSRC_CUDA_CONFIG_H_
#define TOVANA_CSRC_CUDA_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

// Checked by ProviderConfig.
struct CudaConfig {
  int32_t cudnn_conv_algo_search = 1;  // 1 to 3

  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_CUDA_CONFIG_H_

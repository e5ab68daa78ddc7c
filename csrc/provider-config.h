#ifndef TOVANA_CSRC_PROVIDER_CONFIG_H_
#define TOVANA_CSRC_PROVIDER_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/cuda-config.h"
#include "csrc/tensorrt-config.h"

namespace tovana {

struct ProviderConfig {
  TensorrtConfig trt_config;
  CudaConfig cuda_config;
  // Provider name, optionally followed by ':' and the path of an option file.
  std::string provider = "cpu";
  int32_t device = 0;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_PROVIDER_CONFIG_H_

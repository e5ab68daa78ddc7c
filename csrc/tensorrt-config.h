#ifndef TOVANA_CSRC_TENSORRT_CONFIG_H_
#define TOVANA_CSRC_TENSORRT_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

// Each field is passed to the TensorRT provider under an option of the same name.
struct TensorrtConfig {
  int64_t trt_max_workspace_size = 2147483647;
  int32_t trt_max_partition_iterations = 10;
  int32_t trt_min_subgraph_size = 5;
  bool trt_fp16_enable = true;
  bool trt_detailed_build_log = false;
  bool trt_engine_cache_enable = true;
  bool trt_timing_cache_enable = true;
  std::string trt_engine_cache_path = ".";
  std::string trt_timing_cache_path = ".";
  bool trt_dump_subgraphs = false;

  bool Validate() const;
  // Booleans are quoted here, unlike in the other records.
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_TENSORRT_CONFIG_H_

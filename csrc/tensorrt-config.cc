/*
 * Checks the numeric TensorRT limits and renders the whole record as one line of text. Validate
 * logs the first negative limit it meets and returns false; zero passes, and the switches and
 * paths are not examined. Neither method changes the record.
 */
#include "csrc/tensorrt-config.h"

#include <cinttypes>

#include "csrc/macros.h"

namespace tovana {

namespace {
const char *Quoted(bool b) { return b ? "\"True\"" : "\"False\""; }
}  // namespace

bool TensorrtConfig::Validate() const {
  if (trt_max_workspace_size < 0) {
    // PRId64 supplies the right conversion for int64_t, which is long on some platforms and long
    // long on others; the int32_t limits below take plain %d.
    TOVANA_LOGE("trt_max_workspace_size: %" PRId64 " is not valid.", trt_max_workspace_size);
    return false;
  }
  if (trt_max_partition_iterations < 0) {
    TOVANA_LOGE("trt_max_partition_iterations: %d is not valid.", trt_max_partition_iterations);
    return false;
  }
  if (trt_min_subgraph_size < 0) {
    TOVANA_LOGE("trt_min_subgraph_size: %d is not valid.", trt_min_subgraph_size);
    return false;
  }
  return true;
}

std::string TensorrtConfig::ToString() const {
  // The exact form (no blank after the timing cache path, one blank before the
  // closing parenthesis) is what readers of these lines have always seen.
  std::string s = "TensorrtConfig(";
  s += "trt_max_workspace_size=" + std::to_string(trt_max_workspace_size) + ", ";
  s += "trt_max_partition_iterations=" + std::to_string(trt_max_partition_iterations) + ", ";
  s += "trt_min_subgraph_size=" + std::to_string(trt_min_subgraph_size) + ", ";
  // Quoted returns a const char *, so the label has to become a std::string first: two C strings
  // cannot be joined with +.
  s += std::string("trt_fp16_enable=") + Quoted(trt_fp16_enable) + ", ";
  s += std::string("trt_detailed_build_log=") + Quoted(trt_detailed_build_log) + ", ";
  s += std::string("trt_engine_cache_enable=") + Quoted(trt_engine_cache_enable) + ", ";
  s += "trt_engine_cache_path=\"" + trt_engine_cache_path + "\", ";
  s += std::string("trt_timing_cache_enable=") + Quoted(trt_timing_cache_enable) + ", ";
  s += "trt_timing_cache_path=\"" + trt_timing_cache_path + "\",";
  s += std::string("trt_dump_subgraphs=") + Quoted(trt_dump_subgraphs) + " )";
  return s;
}

}  // namespace tovana

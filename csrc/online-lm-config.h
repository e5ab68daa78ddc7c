#ifndef TOVANA_CSRC_ONLINE_LM_CONFIG_H_
#define TOVANA_CSRC_ONLINE_LM_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

// Neural language model of modified beam search, with optional LODR.
struct OnlineLMConfig {
  std::string model;  // empty: no language model
  float scale = 0.5f;
  int32_t lm_num_threads = 1;
  std::string lm_provider = "cpu";
  std::string lodr_fst;  // empty: no LODR
  float lodr_scale = 0.01f;
  int32_t lodr_backoff_id = -1;  // -1: look it up in the FST
  bool shallow_fusion = true;    // false: rescore

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_LM_CONFIG_H_

/*
 * Holds the WeNet CTC settings; the defaults of 16 and 4 give an attention cache of 64 entries.
 */
#ifndef TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

struct OnlineWenetCtcModelConfig {
  std::string model;
  int32_t chunk_size = 16;
  int32_t num_left_chunks = 4;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_CONFIG_H_

/*
 * Settings of the graph-based CTC search.
 */
#ifndef TOVANA_CSRC_ONLINE_CTC_FST_DECODER_CONFIG_H_
#define TOVANA_CSRC_ONLINE_CTC_FST_DECODER_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

struct OnlineCtcFstDecoderConfig {
  std::string graph;  // empty: greedy CTC search
  // Checked only when graph is set; 20 is refused, 21 accepted.
  int32_t max_active = 3000;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_FST_DECODER_CONFIG_H_

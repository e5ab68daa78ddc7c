/*
 * Holds the path of the single NeMo CTC network, with a check and a printout.
 */
#ifndef TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_CONFIG_H_

#include <string>

namespace tovana {

struct OnlineNeMoCtcModelConfig {
  std::string model;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_CONFIG_H_

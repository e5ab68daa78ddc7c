/*
 * Holds the path of a single model file; nothing is checked until Validate() is called.
 */
#ifndef TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_CONFIG_H_

#include <string>

namespace tovana {

struct OnlineRavel2CtcModelConfig {
  std::string model;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_CONFIG_H_

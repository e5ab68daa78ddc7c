/*
 * Holds the paths of the two Paraformer networks; both must be set for Validate() to succeed.
 */
#ifndef TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_CONFIG_H_

#include <string>

namespace tovana {

struct OnlineParaformerModelConfig {
  std::string encoder;
  std::string decoder;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_PARAFORMER_MODEL_CONFIG_H_

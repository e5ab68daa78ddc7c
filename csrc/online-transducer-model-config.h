#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace tovana {

struct OnlineTransducerModelConfig {
  std::string encoder;
  std::string decoder;
  std::string joiner;
  QnnConfig qnn_config;

  bool Validate() const;
  std::string ToString() const;
};

// A model path ending in ".so" names a QNN model library.
bool IsQnnModelLibrary(const std::string &path);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_CONFIG_H_

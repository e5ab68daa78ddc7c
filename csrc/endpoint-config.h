#ifndef TOVANA_CSRC_ENDPOINT_CONFIG_H_
#define TOVANA_CSRC_ENDPOINT_CONFIG_H_

#include <string>

#include "csrc/endpoint-rule.h"

namespace tovana {

struct EndpointConfig {
  // Long trailing silence, even without speech.
  EndpointRule rule1{false, 2.4f, 0};
  // Shorter trailing silence after some speech.
  EndpointRule rule2{true, 1.2f, 0};
  // A very long utterance ends whatever follows.
  EndpointRule rule3{false, 0, 20};

  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ENDPOINT_CONFIG_H_

/*
 * Prints the three rules as nested records, each rule's own text following its key unquoted.
 */
#include "csrc/endpoint-config.h"

#include "csrc/config-text.h"

namespace tovana {

std::string EndpointConfig::ToString() const {
  return ConfigText("EndpointConfig")
      .Nested("rule1", rule1.ToString())
      .Nested("rule2", rule2.ToString())
      .Nested("rule3", rule3.ToString())
      .Finish();
}

}  // namespace tovana

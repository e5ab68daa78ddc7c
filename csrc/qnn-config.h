/*
 * Holds the QNN library and context-binary paths as strings, with a consistency check and a
 * printable form.
 */
#ifndef TOVANA_CSRC_QNN_CONFIG_H_
#define TOVANA_CSRC_QNN_CONFIG_H_

#include <string>

namespace tovana {

struct QnnConfig {
  std::string backend_lib;
  std::string context_binary;  // three comma-joined paths
  std::string system_lib;

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_QNN_CONFIG_H_

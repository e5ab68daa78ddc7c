#ifndef TOVANA_CSRC_HOMOPHONE_REPLACER_CONFIG_H_
#define TOVANA_CSRC_HOMOPHONE_REPLACER_CONFIG_H_

#include <string>

namespace tovana {

struct HomophoneReplacerConfig {
  std::string dict_dir;  // no longer used
  std::string lexicon;
  std::string rule_fsts;  // exactly one path
  bool debug = false;

  // Ends the process when more than one rule FST is given.
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_HOMOPHONE_REPLACER_CONFIG_H_

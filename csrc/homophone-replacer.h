// Corrects CJK text by sound: words are segmented into lexicon phrases, turned
// into pronunciations, and one rule FST rewrites runs of pronunciations into
// the words it names. What the rule leaves alone comes back unchanged.
#ifndef TOVANA_CSRC_HOMOPHONE_REPLACER_H_
#define TOVANA_CSRC_HOMOPHONE_REPLACER_H_

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "csrc/homophone-replacer-config.h"

namespace tovana {

class HomophoneReplacer {
 public:
  // Reads the lexicon (an unopenable one reads as empty) and the rule FSTs;
  // an unreadable rule FST throws std::runtime_error.
  explicit HomophoneReplacer(const HomophoneReplacerConfig &config);
  ~HomophoneReplacer();

  HomophoneReplacer(const HomophoneReplacer &) = delete;
  HomophoneReplacer &operator=(const HomophoneReplacer &) = delete;

  // The corrected text; always valid UTF-8.
  std::string Apply(const std::string &text) const;

  // The pronunciation stored for `word` (lower-cased), or "" when there is
  // none. For tests and diagnostics.
  std::string Pronunciation(const std::string &word) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_HOMOPHONE_REPLACER_H_

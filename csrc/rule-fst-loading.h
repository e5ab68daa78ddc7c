// Builds the recognizer's text post-processing from its configuration: the
// rule-FST normalisers (rule FSTs, then the FSTs of each rule archive) and the
// optional homophone replacer.
#ifndef TOVANA_CSRC_RULE_FST_LOADING_H_
#define TOVANA_CSRC_RULE_FST_LOADING_H_

#include <memory>
#include <string>
#include <vector>

#include "csrc/homophone-replacer.h"
#include "csrc/online-recognizer-config.h"

namespace peltofst {
class TextNormalizer;
}  // namespace peltofst

namespace tovana {

using TextNormalizerList = std::vector<std::unique_ptr<peltofst::TextNormalizer>>;

// Appends one normaliser per name of `rule_fsts`, then one per FST of each
// archive of `rule_fars`, in order. Unreadable files throw std::runtime_error
// naming them.
void LoadRuleNormalizers(const OnlineRecognizerConfig &config, TextNormalizerList *list);

// Appends the FSTs of the archive `far` (STTable, STList or a single FST).
void LoadRuleArchive(const std::string &far, TextNormalizerList *list);

// The homophone replacer when both its lexicon and its rule FST are set,
// else null.
std::unique_ptr<HomophoneReplacer> LoadHomophoneReplacer(const OnlineRecognizerConfig &config);

}  // namespace tovana

#endif  // TOVANA_CSRC_RULE_FST_LOADING_H_

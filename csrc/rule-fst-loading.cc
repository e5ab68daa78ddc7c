/*
 * Turns the configured rule files into a list of text normalizers and builds the homophone
 * replacer. LoadRuleNormalizers handles single rule FSTs first and then passes each archive to
 * LoadRuleArchive, so the list order follows the configuration. Failures surface as exceptions,
 * and normalizers appended before one stay in the caller's list.
 */
#include "csrc/rule-fst-loading.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "fst/fst.h"
#include "peltofst/csrc/fst-check.h"
#include "peltofst/csrc/fst-io.h"
#include "peltofst/csrc/pelto-io.h"
#include "peltofst/csrc/text-normalizer.h"

namespace tovana {

namespace {

// Marked noreturn because callers go on as if the failed check had passed; it always throws.
[[noreturn]] void ArchiveError(const std::string &far, const std::string &why) {
  throw std::runtime_error("Cannot read rule far '" + far + "': " + why);
}

}  // namespace

void LoadRuleArchive(const std::string &far, TextNormalizerList *list) {
  // Archive errors must come back as a null reader, never end the process.
  peltofst::DisableFstFatalErrors();
  if (!peltofst::IsPlainFileRxfilename(far)) ArchiveError(far, "not a plain file name");
  std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> rules;
  // The whole archive is read before anything is appended, so one that fails to read adds nothing
  // to the list. An empty string means success.
  const std::string why = peltofst::ReadCheckedArchive(far, &rules);
  if (!why.empty()) ArchiveError(far, why);
  for (auto &rule : rules) {
    // After release() the unique_ptr no longer deletes the FST; the pointer is handed on to the
    // conversion.
    list->push_back(std::make_unique<peltofst::TextNormalizer>(
        peltofst::CastOrConvertToConstFst(rule.release())));
  }
}

void LoadRuleNormalizers(const OnlineRecognizerConfig &config, TextNormalizerList *list) {
  const bool debug = config.model_config.debug;
  std::vector<std::string> names;
  if (!config.rule_fsts.empty()) {
    SplitStringToVector(config.rule_fsts, ",", false, &names);
    list->reserve(list->size() + names.size());
    for (const auto &name : names) {
      TOVANA_LOGD(debug, "rule fst: %s", name.c_str());
      // Configured names are plain files; validation refuses the other forms.
      if (!peltofst::IsPlainFileRxfilename(name)) {
        throw std::runtime_error("Rule fst '" + name + "' is not a plain file name");
      }
      list->push_back(std::make_unique<peltofst::TextNormalizer>(name));
    }
  }
  if (!config.rule_fars.empty()) {
    TOVANA_LOGD(debug, "Loading FST archives");
    SplitStringToVector(config.rule_fars, ",", false, &names);
    list->reserve(list->size() + names.size());
    for (const auto &far : names) {
      TOVANA_LOGD(debug, "rule far: %s", far.c_str());
      LoadRuleArchive(far, list);
    }
    TOVANA_LOGD(debug, "FST archives loaded!");
  }
}

std::unique_ptr<HomophoneReplacer> LoadHomophoneReplacer(const OnlineRecognizerConfig &config) {
  // Either setting alone is not enough. dict_dir is passed on but does not decide whether a
  // replacer is made.
  if (config.hr.lexicon.empty() || config.hr.rule_fsts.empty()) return nullptr;
  HomophoneReplacerConfig hr;
  hr.dict_dir = config.hr.dict_dir;
  hr.lexicon = config.hr.lexicon;
  hr.rule_fsts = config.hr.rule_fsts;
  // The debug flag comes from the model configuration, not from config.hr.
  hr.debug = config.model_config.debug;
  return std::make_unique<HomophoneReplacer>(hr);
}

}  // namespace tovana

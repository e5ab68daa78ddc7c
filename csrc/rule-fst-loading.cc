#include "csrc/rule-fst-loading.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "fst/extensions/far/far.h"
#include "fst/fst.h"
#include "peltofst/csrc/fst-check.h"
#include "peltofst/csrc/fst-io.h"
#include "peltofst/csrc/pelto-io.h"
#include "peltofst/csrc/text-normalizer.h"

namespace tovana {

namespace {

[[noreturn]] void ArchiveError(const std::string &far, const std::string &why) {
  throw std::runtime_error("Cannot read rule far '" + far + "': " + why);
}

}  // namespace

// OpenFst's archive readers believe every key length, entry header and count,
// and are not released when opening fails: the walk over the archive's bytes
// refuses every damaged archive before OpenFst opens it. The FSTs OpenFst
// reads then get the same checks as single rule FSTs.
void LoadRuleArchive(const std::string &far, TextNormalizerList *list) {
  // Archive errors must come back as a null reader, never end the process.
  peltofst::DisableFstFatalErrors();
  if (!peltofst::IsPlainFileRxfilename(far)) ArchiveError(far, "not a plain file name");
  const std::string damage = peltofst::CheckArchiveBytes(far);
  if (!damage.empty()) ArchiveError(far, damage);
  std::unique_ptr<fst::FarReader<fst::StdArc>> reader(fst::FarReader<fst::StdArc>::Open(far));
  if (!reader) ArchiveError(far, "not an FST archive, or it cannot be opened");
  for (; !reader->Done(); reader->Next()) {
    const fst::Fst<fst::StdArc> *f = reader->GetFst();
    if (f == nullptr) break;  // reported by Error() below
    std::string why;
    std::unique_ptr<fst::Fst<fst::StdArc>> rule =
        peltofst::CheckReadFst(std::unique_ptr<fst::Fst<fst::StdArc>>(f->Copy()),
                               peltofst::StoredProperties::kRecomputeAll, &why);
    if (!rule) ArchiveError(far, "a damaged or truncated entry: " + why);
    list->push_back(std::make_unique<peltofst::TextNormalizer>(
        peltofst::CastOrConvertToConstFst(rule.release())));
  }
  if (reader->Error()) ArchiveError(far, "a damaged or truncated entry");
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
  if (config.hr.lexicon.empty() || config.hr.rule_fsts.empty()) return nullptr;
  HomophoneReplacerConfig hr;
  hr.dict_dir = config.hr.dict_dir;
  hr.lexicon = config.hr.lexicon;
  hr.rule_fsts = config.hr.rule_fsts;
  hr.debug = config.model_config.debug;
  return std::make_unique<HomophoneReplacer>(hr);
}

}  // namespace tovana

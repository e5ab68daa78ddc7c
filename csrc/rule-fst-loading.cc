#include "csrc/rule-fst-loading.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "fst/extensions/far/far.h"
#include "peltofst/csrc/fst-io.h"
#include "peltofst/csrc/pelto-io.h"
#include "peltofst/csrc/text-normalizer.h"

namespace tovana {

namespace {

[[noreturn]] void ArchiveError(const std::string &far, const char *why) {
  throw std::runtime_error("Cannot read rule far '" + far + "': " + why);
}

// OpenFst trusts the entry count and positions at the end of an STTable
// archive: a truncated file would make it allocate and seek wherever its last
// bytes point. Check that the index fits inside the file first.
bool STTableIndexFits(const std::string &far) {
  std::ifstream is(far, std::ios_base::in | std::ios_base::binary);
  if (!is.seekg(0, std::ios_base::end)) return false;
  const int64_t size = is.tellg();
  const int64_t kHeader = 8;  // magic number and version
  const int64_t kCount = sizeof(int64_t);
  if (size < kHeader + kCount) return false;
  int64_t n = -1;
  is.seekg(size - kCount);
  if (!is.read(reinterpret_cast<char *>(&n), sizeof(n))) return false;
  if (n < 0 || n > (size - kHeader - kCount) / static_cast<int64_t>(sizeof(int64_t))) return false;
  const int64_t index_start = size - kCount - n * static_cast<int64_t>(sizeof(int64_t));
  is.seekg(index_start);
  for (int64_t i = 0; i < n; ++i) {
    int64_t pos = -1;
    if (!is.read(reinterpret_cast<char *>(&pos), sizeof(pos))) return false;
    if (pos < kHeader || pos >= index_start) return false;
  }
  return true;
}

}  // namespace

void LoadRuleArchive(const std::string &far, TextNormalizerList *list) {
  // Archive errors must come back as a null reader, never end the process.
  peltofst::DisableFstFatalErrors();
  if (!peltofst::IsPlainFileRxfilename(far)) ArchiveError(far, "not a plain file name");
  if (fst::IsSTTable(far) && !STTableIndexFits(far)) ArchiveError(far, "truncated archive");
  std::unique_ptr<fst::FarReader<fst::StdArc>> reader(fst::FarReader<fst::StdArc>::Open(far));
  if (!reader) ArchiveError(far, "not an FST archive, or it cannot be opened");
  for (; !reader->Done(); reader->Next()) {
    const fst::Fst<fst::StdArc> *f = reader->GetFst();
    if (f == nullptr) break;  // reported by Error() below
    list->push_back(std::make_unique<peltofst::TextNormalizer>(
        peltofst::CastOrConvertToConstFst(f->Copy())));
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

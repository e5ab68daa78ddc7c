#include "csrc/rule-fst-loading.h"

#include <cstdint>
#include <fstream>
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

// Entry positions of an STTable archive: its last 8 bytes count them, the
// positions come just before. Each must lie between the archive's own header
// and the index.
std::vector<int64_t> ReadSTTableIndex(const std::string &far, std::istream &is, int64_t size) {
  const int64_t kHeader = 8;  // magic number and version
  const int64_t kWord = sizeof(int64_t);
  int64_t n = -1;
  if (size < kHeader + kWord || !is.seekg(size - kWord) ||
      !is.read(reinterpret_cast<char *>(&n), kWord) || n < 0 ||
      n > (size - kHeader - kWord) / kWord) {
    ArchiveError(far, "truncated archive");
  }
  const int64_t index_start = size - kWord - n * kWord;
  std::vector<int64_t> positions(n);
  is.seekg(index_start);
  for (int64_t &pos : positions) {
    if (!is.read(reinterpret_cast<char *>(&pos), kWord) || pos < kHeader || pos >= index_start) {
      ArchiveError(far, "truncated archive");
    }
  }
  positions.push_back(index_start);  // where the last entry must end
  return positions;
}

std::string ReadKey(const std::string &far, std::istream &is) {
  std::string key;
  if (!peltofst::ReadCheckedString(is, peltofst::BytesLeft(is), &key)) {
    ArchiveError(far, "a damaged or truncated entry key");
  }
  return key;
}

void CheckEntry(const std::string &far, std::istream &is) {
  const std::string why = peltofst::CheckFstBytes(is, far);
  if (!why.empty()) ArchiveError(far, "a damaged or truncated entry: " + why);
}

// Walks the archive (STTable, STList or a single FST) the way OpenFst's
// reader will read it, measuring every key and FST against the file's bytes.
void CheckArchiveBytes(const std::string &far) {
  std::ifstream is(far, std::ios_base::in | std::ios_base::binary);
  const int64_t size = peltofst::BytesLeft(is);
  int32_t magic = 0, version = 0;
  if (size < 0 || !is.read(reinterpret_cast<char *>(&magic), sizeof(magic))) {
    ArchiveError(far, "not an FST archive, or it cannot be opened");
  }
  if (magic != fst::kSTTableMagicNumber && magic != fst::kSTListMagicNumber) {
    is.seekg(0);
    fst::FstHeader hdr;
    if (!peltofst::ReadFstHeaderChecked(is, far, &hdr)) {
      ArchiveError(far, "not an FST archive, or it cannot be opened");
    }
    is.seekg(0);
    CheckEntry(far, is);
    return;
  }
  if (!is.read(reinterpret_cast<char *>(&version), sizeof(version)) ||
      version != (magic == fst::kSTListMagicNumber ? fst::kSTListFileVersion
                                                   : fst::kSTTableFileVersion)) {
    ArchiveError(far, "unsupported archive version");
  }
  if (magic == fst::kSTListMagicNumber) {
    // Key, FST, key, FST, ..., then an empty key.
    while (!ReadKey(far, is).empty()) CheckEntry(far, is);
    return;
  }
  // OpenFst reads the entries one after another from the first position, so
  // each must end where the next begins, and the last before the index.
  const std::vector<int64_t> positions = ReadSTTableIndex(far, is, size);
  is.seekg(positions[0]);
  for (size_t i = 0; i + 1 < positions.size(); ++i) {
    ReadKey(far, is);
    CheckEntry(far, is);
    const int64_t end = is.tellg();
    if (i + 2 < positions.size() ? end != positions[i + 1] : end > positions[i + 1]) {
      ArchiveError(far, "a damaged or truncated entry");
    }
  }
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
  CheckArchiveBytes(far);
  std::unique_ptr<fst::FarReader<fst::StdArc>> reader(fst::FarReader<fst::StdArc>::Open(far));
  if (!reader) ArchiveError(far, "not an FST archive, or it cannot be opened");
  for (; !reader->Done(); reader->Next()) {
    const fst::Fst<fst::StdArc> *f = reader->GetFst();
    if (f == nullptr) break;  // reported by Error() below
    std::string why;
    std::unique_ptr<fst::Fst<fst::StdArc>> rule =
        peltofst::CheckReadFst(std::unique_ptr<fst::Fst<fst::StdArc>>(f->Copy()), &why);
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

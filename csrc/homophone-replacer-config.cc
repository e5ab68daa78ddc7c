/*
 * Checks the homophone replacer's settings and renders them as text. A bad path is logged and
 * makes the check return false, while several rule files at once are fatal.
 */
#include "csrc/homophone-replacer-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "peltofst/csrc/pelto-io.h"

namespace tovana {

bool HomophoneReplacerConfig::Validate() const {
  if (!dict_dir.empty()) {
    TOVANA_LOGE(
        "From tovana v1.12.15, you don't need to provide dict_dir for this "
        "model. Ignore it");
  }
  if (!lexicon.empty() && !FileExists(lexicon)) {
    TOVANA_LOGE("--hr-lexicon: '%s' does not exist", lexicon.c_str());
    return false;
  }
  if (rule_fsts.empty()) return true;

  std::vector<std::string> files;
  SplitStringToVector(rule_fsts, ",", false, &files);
  if (files.size() > 1) {
    TOVANA_FATAL("Only 1 file is supported now.");
  }
  // Read as a plain file only: never a command, standard input or an offset.
  if (!files[0].empty() && !peltofst::IsPlainFileRxfilename(files[0])) {
    TOVANA_LOGE("Rule fst '%s' is not a plain file name. ", files[0].c_str());
    return false;
  }
  // An empty name skips the test above and is refused here, since stat fails on an empty path.
  if (!FileExists(files[0])) {
    TOVANA_LOGE("Rule fst '%s' does not exist. ", files[0].c_str());
    return false;
  }
  return true;
}

std::string HomophoneReplacerConfig::ToString() const {
  // The text leaves out dict_dir and debug, so a difference in those does not show in it.
  return ConfigText("HomophoneReplacerConfig")
      .Quoted("lexicon", lexicon)
      .Quoted("rule_fsts", rule_fsts)
      .Finish();
}

}  // namespace tovana

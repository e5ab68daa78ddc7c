#include "csrc/online-recognizer-config.h"

#include <cmath>
#include <vector>

#include "csrc/config-text.h"
#include "csrc/context-graph.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "peltofst/csrc/pelto-io.h"

namespace tovana {

namespace {

// Logs `message` with the first listed path that does not exist, under the
// caller's name (Validate).
bool AllExist(const std::string &list, const char *message,
              const char *func = __builtin_FUNCTION()) {
  std::vector<std::string> files;
  SplitStringToVector(list, ",", false, &files);
  for (const auto &f : files) {
    if (!FileExists(f)) {
      TOVANA_LOGE_AS(func, message, f.c_str());
      return false;
    }
  }
  return true;
}

// Configured FST names are read as plain files only: a name in the command
// ("cmd |"), standard-input or offset ("file:123") form is refused, so a
// configuration can never make the reader run a command.
bool AllPlainFiles(const std::string &list, const char *what) {
  std::vector<std::string> files;
  SplitStringToVector(list, ",", false, &files);
  for (const auto &f : files) {
    if (!f.empty() && !peltofst::IsPlainFileRxfilename(f)) {
      TOVANA_LOGE("%s '%s' is not a plain file name. ", what, f.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool OnlineRecognizerConfig::Validate() const {
  const bool beam_search = decoding_method == "modified_beam_search";
  if (beam_search && max_active_paths <= 0) {
    TOVANA_LOGE("max_active_paths must be > 0. Given: %d", max_active_paths);
    return false;
  }
  if (beam_search && max_active_paths > kMaxActivePaths) {
    TOVANA_LOGE("max_active_paths must be <= %d. Given: %d", kMaxActivePaths, max_active_paths);
    return false;
  }
  if (beam_search && !lm_config.model.empty() && !lm_config.Validate()) return false;
  // The searches divide the joiner's scores by it: 0 or less gives inf or NaN.
  if (!(temperature_scale > 0)) {
    TOVANA_LOGE("temperature_scale must be > 0. Given: %g",
                static_cast<double>(temperature_scale));
    return false;
  }

  // Every hotword line without a score of its own gets this boost: held to
  // the bound of the scores written in the hotword text.
  if (!(std::fabs(hotwords_score) <= kMaxHotwordScore)) {
    TOVANA_LOGE("hotwords_score must be finite and at most %g in magnitude. Given: %.9g",
                static_cast<double>(kMaxHotwordScore), static_cast<double>(hotwords_score));
    return false;
  }

  if (!hotwords_file.empty() && !beam_search) {
    TOVANA_LOGE(
        "Please use --decoding-method=modified_beam_search if you provide "
        "--hotwords-file. Given --decoding-method=%s",
        decoding_method.c_str());
    return false;
  }
  if (!ctc_fst_decoder_config.graph.empty() && !ctc_fst_decoder_config.Validate()) {
    TOVANA_LOGE("Errors in ctc_fst_decoder_config");
    return false;
  }
  if (!hotwords_file.empty() && !FileExists(hotwords_file)) {
    TOVANA_LOGE("--hotwords-file: '%s' does not exist", hotwords_file.c_str());
    return false;
  }
  if (!rule_fsts.empty() && (!AllPlainFiles(rule_fsts, "Rule fst") ||
                             !AllExist(rule_fsts, "Rule fst '%s' does not exist. "))) {
    return false;
  }
  if (!rule_fars.empty() && (!AllPlainFiles(rule_fars, "Rule far") ||
                             !AllExist(rule_fars, "Rule far '%s' does not exist. "))) {
    return false;
  }
  if (!hr.lexicon.empty() && !hr.rule_fsts.empty() && !hr.Validate()) return false;

  // The front end divides by these; reject them before any stream exists.
  if (!IsSupportedSamplingRate(feat_config.sampling_rate)) {
    TOVANA_LOGE("sampling_rate must be within %d to %d Hz. Given: %d", kMinSamplingRate,
                kMaxSamplingRate, feat_config.sampling_rate);
    return false;
  }
  if (feat_config.feature_dim <= 0) {
    TOVANA_LOGE("feature_dim must be > 0. Given: %d", feat_config.feature_dim);
    return false;
  }
  return model_config.Validate();
}

std::string OnlineRecognizerConfig::ToString() const {
  return ConfigText("OnlineRecognizerConfig")
      .Nested("feat_config", feat_config.ToString())
      .Nested("model_config", model_config.ToString())
      .Nested("lm_config", lm_config.ToString())
      .Nested("endpoint_config", endpoint_config.ToString())
      .Nested("ctc_fst_decoder_config", ctc_fst_decoder_config.ToString())
      .Add("enable_endpoint", enable_endpoint)
      .Add("max_active_paths", max_active_paths)
      .Add("hotwords_score", hotwords_score)
      .Quoted("hotwords_file", hotwords_file)
      .Quoted("decoding_method", decoding_method)
      .Add("blank_penalty", blank_penalty)
      .Add("temperature_scale", temperature_scale)
      .Quoted("rule_fsts", rule_fsts)
      .Quoted("rule_fars", rule_fars)
      .Add("reset_encoder", reset_encoder)
      .Nested("hr", hr.ToString())
      .Finish();
}

}  // namespace tovana

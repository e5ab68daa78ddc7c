#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_CONFIG_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/endpoint-config.h"
#include "csrc/feature-extractor-config.h"
#include "csrc/homophone-replacer-config.h"
#include "csrc/online-ctc-fst-decoder-config.h"
#include "csrc/online-lm-config.h"
#include "csrc/online-model-config.h"

namespace tovana {

// Widest beam of modified beam search: far above any real beam, yet small
// enough that the scores a beam ranks per frame (paths x vocabulary, at most
// 1000 x kMaxVocabSize) can be counted in int32.
constexpr int32_t kMaxActivePaths = 1000;

struct OnlineRecognizerConfig {
  FeatureExtractorConfig feat_config;
  OnlineModelConfig model_config;
  OnlineLMConfig lm_config;
  EndpointConfig endpoint_config;
  OnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  bool enable_endpoint = true;
  std::string decoding_method = "greedy_search";
  int32_t max_active_paths = 4;
  std::string hotwords_file;
  float hotwords_score = 1.5f;
  float blank_penalty = 0;
  float temperature_scale = 2.0f;
  std::string rule_fsts;  // comma-joined
  std::string rule_fars;  // comma-joined
  bool reset_encoder = false;
  HomophoneReplacerConfig hr;
  std::string hotwords_buf;  // replaces hotwords_file when non-empty

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_CONFIG_H_

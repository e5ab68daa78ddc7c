/*
 * Prints seven settings, sampling_rate to snip_edges; configurations that differ only in others,
 * such as frame_shift_ms or is_mfcc, give the same text.
 */
#include "csrc/feature-extractor-config.h"

#include "csrc/config-text.h"

namespace tovana {

std::string FeatureExtractorConfig::ToString() const {
  return ConfigText("FeatureExtractorConfig")
      .Add("sampling_rate", sampling_rate)
      .Add("feature_dim", feature_dim)
      .Add("low_freq", low_freq)
      .Add("high_freq", high_freq)
      .Add("dither", dither)
      .Add("normalize_samples", normalize_samples)
      .Add("snip_edges", snip_edges)
      .Finish();
}

}  // namespace tovana

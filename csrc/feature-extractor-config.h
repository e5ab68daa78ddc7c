// Front-end settings of every stream.
#ifndef TOVANA_CSRC_FEATURE_EXTRACTOR_CONFIG_H_
#define TOVANA_CSRC_FEATURE_EXTRACTOR_CONFIG_H_

#include <cstdint>
#include <string>

namespace tovana {

// Audio rates the front end accepts, fed or configured. The bounds keep the
// resampler's filter table small for every pair of accepted rates, coprime
// ones included (at most kMaxSamplingRate phases of a few hundred weights).
constexpr int32_t kMinSamplingRate = 1000;
constexpr int32_t kMaxSamplingRate = 384000;

inline bool IsSupportedSamplingRate(int32_t rate) {
  return rate >= kMinSamplingRate && rate <= kMaxSamplingRate;
}

struct FeatureExtractorConfig {
  int32_t sampling_rate = 16000;  // Hz the features are computed at
  int32_t feature_dim = 80;       // mel bins of a frame
  float low_freq = 20;
  float high_freq = -400;  // <= 0: added to the Nyquist frequency
  float dither = 0;
  bool normalize_samples = true;  // false: samples are scaled by 32768
  bool snip_edges = false;
  float frame_shift_ms = 10;
  float frame_length_ms = 25;
  bool librosa_style = false;
  bool remove_dc_offset = true;
  float preemphasis = 0.97f;
  std::string window_type = "povey";
  std::string nemo_normalize_type;  // set by the NeMo back ends only
  int32_t num_cepstra = 13;
  bool use_energy = true;
  bool is_mfcc = false;
  bool is_whisper = false;
  bool is_t_one = false;
  bool round_to_power_of_two = true;

  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_FEATURE_EXTRACTOR_CONFIG_H_

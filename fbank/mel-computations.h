// Triangular mel filter banks, stored sparsely (offset and non-zero run per bin).
#ifndef TOVANA_FBANK_MEL_COMPUTATIONS_H_
#define TOVANA_FBANK_MEL_COMPUTATIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fbank/feature-window.h"

namespace pnf {

struct MelOptions {
  int32_t num_bins = 25;
  float low_freq = 20;
  float high_freq = 0;  // <= 0: Nyquist + high_freq
  float warp_low = 100;
  float warp_high = -500;
  bool print_mel_banks = false;
  // HTK style: energies below 1 are raised to 1, bin 0's first weight is 0 when the
  // lowest mel point is not 0.
  bool htk_style = false;
  bool librosa_style = false;
  std::string norm = "slaney";  // librosa style: non-empty scales triangles to unit area
  bool use_slaney_mel_scale = true;
  bool floor_to_int_bin = false;
};

// The 1127 ln scale and its inverse.
float MelScale(float freq);
float InverseMelScale(float mel);
// The Slaney scale (linear below 1 kHz, logarithmic above) and its inverse.
float SlaneyMelScale(float freq);
float InverseSlaneyMelScale(float mel);

class MelBanks {
 public:
  // Ends the process when a bin covers no FFT index, when num_bins < 1, and for
  // settings this library does not implement (VTLN warping, corner snapping).
  MelBanks(const MelOptions &opts, const FrameOptions &frame_opts, float vtln_warp);

  // out[b] = sum of power[offset_b + j] * w_b[j]; power has N/2 + 1 values.
  void ComputeMelEnergies(const float *power_spectrum, float *mel_energies) const;

  int32_t NumBins() const { return static_cast<int32_t>(bins_.size()); }
  // (offset, weights) per bin.
  const std::vector<std::pair<int32_t, std::vector<float>>> &Bins() const { return bins_; }

 private:
  void BuildHtkStyle(const MelOptions &opts, float sample_freq, float low, float high);
  void BuildLibrosaStyle(const MelOptions &opts, float sample_freq, float low, float high);
  // Keeps the run from the first to the last non-zero weight; rejects an empty bin.
  void AddBin(int32_t bin, const std::vector<float> &weights, float sample_freq, float low,
              float high);

  // The banks laid out for computing kGroup consecutive bins at once, one per
  // SIMD lane (two vectors of kLanes, so that two chains of additions run side
  // by side), each bin summed in ascending index order as in the sparse form.
  // Lane k of a group reads power[start[k] + j] at step j, kLanes steps at a
  // time; steps outside the lane's bin have weight 0.
  static constexpr int32_t kLanes = 4;
  static constexpr int32_t kGroup = 2 * kLanes;
  struct Group {
    int32_t start[kGroup];  // every read stays within power[0, num_power_)
    int32_t num_blocks;     // of kLanes steps
  };
  void BuildGroups();

  std::vector<std::pair<int32_t, std::vector<float>>> bins_;
  std::vector<Group> groups_;
  std::vector<float> group_weights_;  // per step, kGroup weights
  int32_t num_power_ = 0;             // spectrum values any bin reads
  bool use_groups_ = false;
  bool debug_;
  bool htk_style_;
  int32_t padded_window_size_;
};

// Mel banks per VTLN warp factor, built on first use: the computers ask for
// the banks of every frame, and building them costs far more than a frame.
// The banks are read-only, so all caches of one setting share them (every
// stream of a recognizer has its own computer).
class MelBanksCache {
 public:
  MelBanksCache(const MelOptions &opts, const FrameOptions &frame_opts)
      : opts_(opts), frame_opts_(frame_opts) {}

  const MelBanks *Get(float vtln_warp);

 private:
  MelOptions opts_;
  FrameOptions frame_opts_;
  std::map<float, std::shared_ptr<const MelBanks>> banks_;
  // The banks asked for last: every frame asks, nearly always for the same.
  float last_warp_ = 0;
  const MelBanks *last_ = nullptr;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_MEL_COMPUTATIONS_H_

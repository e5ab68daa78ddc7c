// Log mel filter-bank features of one prepared frame.
#ifndef TOVANA_FBANK_FEATURE_FBANK_H_
#define TOVANA_FBANK_FEATURE_FBANK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fbank/feature-window.h"
#include "fbank/mel-computations.h"
#include "fbank/real-fft.h"

namespace pnf {

struct FbankOptions {
  FbankOptions() { mel_opts.num_bins = 23; }

  FrameOptions frame_opts;
  MelOptions mel_opts;
  bool use_energy = false;           // add a log-energy coefficient
  float energy_floor = 0;            // > 0: floor of that coefficient (linear)
  bool energy_before_window = true;  // energy of the frame before pre-emphasis and window
  bool energy_last = false;          // energy after the mel bins instead of before
  bool take_log = true;
  bool log_floor_by_max = true;  // the floor is always applied as max(e, log_floor)
  float log_floor = 1.1920929e-07f;
  bool use_power = true;  // false: magnitude spectrum
};

class FbankComputer {
 public:
  using Options = FbankOptions;

  explicit FbankComputer(const FbankOptions &opts);
  FbankComputer(const FbankComputer &) = delete;
  FbankComputer &operator=(const FbankComputer &) = delete;

  int32_t Dim() const { return opts_.mel_opts.num_bins + (opts_.use_energy ? 1 : 0); }
  bool NeedRawLogEnergy() const { return opts_.use_energy && opts_.energy_before_window; }
  const FrameOptions &GetFrameOptions() const { return opts_.frame_opts; }
  const FbankOptions &GetOptions() const { return opts_; }

  // Fills feature (Dim values) from one prepared window of PaddedWindowSize samples;
  // the window is overwritten.
  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

  // Banks for the warp factor, built on first use and cached.
  const MelBanks *GetMelBanks(float vtln_warp);

 private:
  FbankOptions opts_;
  float log_energy_floor_ = 0;
  MelBanksCache mel_banks_;
  std::unique_ptr<RealFft> fft_;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_FEATURE_FBANK_H_

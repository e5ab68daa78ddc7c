// Mel-frequency cepstral coefficients of one prepared frame.
#ifndef TOVANA_FBANK_FEATURE_MFCC_H_
#define TOVANA_FBANK_FEATURE_MFCC_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fbank/feature-window.h"
#include "fbank/mel-computations.h"
#include "fbank/real-fft.h"

namespace pnf {

struct MfccOptions {
  MfccOptions() { mel_opts.num_bins = 23; }

  FrameOptions frame_opts;
  MelOptions mel_opts;
  int32_t num_cepstra = 13;
  bool use_energy = true;            // c0 is replaced by the log energy
  float energy_floor = 0;            // > 0: floor of the log energy (linear)
  bool energy_before_window = true;  // energy of the frame before pre-emphasis and window
  float lifter = 22;                 // 0: no liftering
  bool energy_last = false;          // move c0 to the last place
};

// out[i] = 1 + 0.5 Q sin(pi i / Q), i < out->size().
void ComputeLifterCoeffs(float q, std::vector<float> *out);

class MfccComputer {
 public:
  using Options = MfccOptions;

  // Ends the process unless 1 <= num_cepstra <= num_bins.
  explicit MfccComputer(const MfccOptions &opts);
  MfccComputer(const MfccComputer &) = delete;
  MfccComputer &operator=(const MfccComputer &) = delete;

  int32_t Dim() const { return opts_.num_cepstra; }
  bool NeedRawLogEnergy() const { return opts_.use_energy && opts_.energy_before_window; }
  const FrameOptions &GetFrameOptions() const { return opts_.frame_opts; }
  const MfccOptions &GetOptions() const { return opts_; }

  // Fills feature (num_cepstra values) from one prepared window; the window is overwritten.
  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

  const MelBanks *GetMelBanks(float vtln_warp);

  // num_cepstra rows of num_bins values, row-major.
  const std::vector<float> &DctMatrix() const { return dct_matrix_; }

 private:
  MfccOptions opts_;
  float log_energy_floor_ = 0;
  MelBanksCache mel_banks_;
  std::unique_ptr<RealFft> fft_;
  std::vector<float> mel_energies_;
  std::vector<float> lifter_coeffs_;
  std::vector<float> dct_matrix_;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_FEATURE_MFCC_H_

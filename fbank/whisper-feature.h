// Whisper-style mel power features: fixed 25 ms / 10 ms framing at 16 kHz, a direct
// 400-point DFT and librosa-style Slaney mel banks. No logarithm here: the models'
// log-mel normalisation is applied per chunk by the caller.
#ifndef TOVANA_FBANK_WHISPER_FEATURE_H_
#define TOVANA_FBANK_WHISPER_FEATURE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "fbank/feature-window.h"
#include "fbank/mel-computations.h"

namespace pnf {

// Complex spectrum (interleaved re, im; 2n floats) of n real samples: a recursive
// radix-2 split down to an odd length, which is summed directly.
void ComputeDft(const float *samples, int32_t n, float *out);

struct WhisperFeatureOptions {
  int32_t dim = 80;  // mel bins
};

class WhisperFeatureComputer {
 public:
  using Options = WhisperFeatureOptions;

  explicit WhisperFeatureComputer(const WhisperFeatureOptions &opts);

  int32_t Dim() const { return dim_; }
  bool NeedRawLogEnergy() const { return false; }
  const FrameOptions &GetFrameOptions() const { return frame_opts_; }
  const MelBanks &GetMelBanks() const { return *mel_banks_; }

  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

 private:
  std::unique_ptr<MelBanks> mel_banks_;
  FrameOptions frame_opts_;
  int32_t dim_;
  std::vector<float> spectrum_;  // scratch: 2n values
};

}  // namespace pnf

#endif  // TOVANA_FBANK_WHISPER_FEATURE_H_

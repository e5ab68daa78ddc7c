/*
 * Turns one prepared frame into mel energies, normally as logs, with an optional log-energy value
 * before or after them. The frame buffer is reworked in place from samples to spectrum, so
 * whatever needs the samples must run first.
 */
#include "fbank/feature-fbank.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace pnf {

FbankComputer::FbankComputer(const FbankOptions &opts)
    : opts_(opts), mel_banks_(opts.mel_opts, opts.frame_opts) {
  if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
  fft_ = std::make_unique<RealFft>(opts_.frame_opts.PaddedWindowSize());
  GetMelBanks(1.0f);
}

const MelBanks *FbankComputer::GetMelBanks(float vtln_warp) { return mel_banks_.Get(vtln_warp); }

void FbankComputer::Compute(float signal_raw_log_energy, float vtln_warp,
                            std::vector<float> *signal_frame, float *feature) {
  const MelBanks &banks = *GetMelBanks(vtln_warp);
  float *frame = signal_frame->data();
  const int32_t n = static_cast<int32_t>(signal_frame->size());

  // Must precede the transform, which overwrites the samples; the FLT_EPSILON floor keeps an
  // all-zero frame from giving log(0).
  if (opts_.use_energy && !opts_.energy_before_window) {
    signal_raw_log_energy = std::log(std::max(Dot(frame, frame, n), FLT_EPSILON));
  }

  fft_->ComputePower(frame);
  // A padded size of 512 gives 257 spectrum values.
  if (!opts_.use_power) SqrtInPlace(frame, n / 2 + 1);

  const int32_t num_bins = opts_.mel_opts.num_bins;
  // Leaves feature[0] free for the energy when that goes first.
  float *mel = feature + (opts_.use_energy && !opts_.energy_last ? 1 : 0);
  banks.ComputeMelEnergies(frame, mel);
  if (opts_.take_log) {
    for (int32_t b = 0; b < num_bins; ++b) mel[b] = std::log(std::max(mel[b], opts_.log_floor));
  }

  if (opts_.use_energy) {
    if (opts_.energy_floor > 0.0f && signal_raw_log_energy < log_energy_floor_) {
      signal_raw_log_energy = log_energy_floor_;
    }
    feature[opts_.energy_last ? num_bins : 0] = signal_raw_log_energy;
  }
}

}  // namespace pnf

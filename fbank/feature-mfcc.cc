/*
 * Turns one prepared frame into cepstral coefficients: power spectrum, log mel energies, then a
 * product with a cosine matrix built once in the constructor. Liftering, the energy in place of c0
 * and the move of c0 to the end follow in that order, each working on the result so far. The mel
 * energies go through a member buffer, so one object must not run Compute on two threads at once.
 */
#include "fbank/feature-mfcc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fbank/fatal-error.h"

namespace pnf {

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

void ComputeLifterCoeffs(float q, std::vector<float> *out) {
  // With Q = 22 the factor is 1 at i = 0 and rises to 1 + 11 = 12 at i = 11.
  for (size_t i = 0; i < out->size(); ++i) {
    (*out)[i] = static_cast<float>(1.0 + 0.5 * q * std::sin(kPi * i / q));
  }
}

MfccComputer::MfccComputer(const MfccOptions &opts)
    : opts_(opts), mel_banks_(opts.mel_opts, opts.frame_opts) {
  const int32_t num_bins = opts_.mel_opts.num_bins;
  const int32_t num_ceps = opts_.num_cepstra;
  if (num_ceps < 1 || num_ceps > num_bins) {
    FatalError("num_cepstra must be between 1 and the number of mel bins (%d). Given: %d\n",
               num_bins, num_ceps);
  }

  // Orthonormal DCT-II, first num_ceps rows.
  dct_matrix_.resize(static_cast<size_t>(num_ceps) * num_bins);
  // Row 0 is constant; with 23 bins its squares sum to 23 * 1/23 = 1, so the row has unit length.
  const float first_row = std::sqrt(1.0f / num_bins);
  for (int32_t n = 0; n < num_bins; ++n) dct_matrix_[n] = first_row;
  const float normalizer = std::sqrt(2.0f / num_bins);
  for (int32_t k = 1; k < num_ceps; ++k) {
    for (int32_t n = 0; n < num_bins; ++n) {
      dct_matrix_[static_cast<size_t>(k) * num_bins + n] =
          static_cast<float>(normalizer * std::cos(kPi / num_bins * (n + 0.5) * k));
    }
  }

  // Q = 0 would divide by zero in the coefficients, so no table is built for it, and Compute tests
  // the same condition.
  if (opts_.lifter != 0.0f) {
    lifter_coeffs_.resize(num_ceps);
    ComputeLifterCoeffs(opts_.lifter, &lifter_coeffs_);
  }
  if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
  mel_energies_.resize(num_bins);
  fft_ = std::make_unique<RealFft>(opts_.frame_opts.PaddedWindowSize());
  GetMelBanks(1.0f);
}

const MelBanks *MfccComputer::GetMelBanks(float vtln_warp) { return mel_banks_.Get(vtln_warp); }

void MfccComputer::Compute(float signal_raw_log_energy, float vtln_warp,
                           std::vector<float> *signal_frame, float *feature) {
  const MelBanks &banks = *GetMelBanks(vtln_warp);
  float *frame = signal_frame->data();
  const int32_t n = static_cast<int32_t>(signal_frame->size());

  if (opts_.use_energy && !opts_.energy_before_window) {
    signal_raw_log_energy = std::log(std::max(Dot(frame, frame, n), FLT_EPSILON));
  }

  fft_->ComputePower(frame);

  const int32_t num_bins = opts_.mel_opts.num_bins;
  const int32_t num_ceps = opts_.num_cepstra;
  banks.ComputeMelEnergies(frame, mel_energies_.data());
  for (float &e : mel_energies_) e = std::log(std::max(e, FLT_EPSILON));

  for (int32_t k = 0; k < num_ceps; ++k) {
    feature[k] = Dot(&dct_matrix_[static_cast<size_t>(k) * num_bins], mel_energies_.data(),
                     num_bins);
  }
  if (opts_.lifter != 0.0f) {
    for (int32_t k = 0; k < num_ceps; ++k) feature[k] *= lifter_coeffs_[k];
  }

  if (opts_.use_energy) {
    if (opts_.energy_floor > 0.0f && signal_raw_log_energy < log_energy_floor_) {
      signal_raw_log_energy = log_energy_floor_;
    }
    feature[0] = signal_raw_log_energy;
  }

  if (opts_.energy_last) {
    const float c0 = feature[0];
    // Three values c0, c1, c2 become c1, c2, c0.
    for (int32_t k = 0; k + 1 < num_ceps; ++k) feature[k] = feature[k + 1];
    // The factor turns the sqrt(1/num_bins) scale of row 0 into the sqrt(2/num_bins) of the other
    // rows; a log energy has no such scale and stays as it is.
    feature[num_ceps - 1] = opts_.use_energy ? c0 : c0 * std::sqrt(2.0f);
  }
}

}  // namespace pnf

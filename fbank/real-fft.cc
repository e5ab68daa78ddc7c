/*
 * Runs kiss_fftr transforms on one caller-owned buffer and turns packed spectra into power
 * spectra. The library's separate complex bins go through a scratch member between input and
 * output. Calls on one object share that scratch and the config, so they must not overlap.
 */
#include "fbank/real-fft.h"

#include <kiss_fftr.h>

#include <cmath>

#include "fbank/fatal-error.h"

namespace pnf {

static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "interleaved complex floats");

RealFft::RealFft(int32_t n, bool inverse) : n_(n), inverse_(inverse) {
  if (n % 2 != 0) FatalError("n should be even. Given: %d \n", n);
  if (n <= 0) FatalError("n should be positive. Given: %d \n", n);
  config_ = kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
  if (config_ == nullptr) FatalError("Cannot set up a real FFT of size %d\n", n);
  // The n/2 + 1 complex bins take n + 2 floats: 402 for n = 400.
  scratch_.resize(n + 2);
}

RealFft::~RealFft() { kiss_fftr_free(config_); }

void RealFft::Compute(float *data) {
  const int32_t half = n_ / 2;
  auto *spectrum = reinterpret_cast<kiss_fft_cpx *>(scratch_.data());
  if (!inverse_) {
    kiss_fftr(config_, data, spectrum);
    data[0] = spectrum[0].r;
    // The first and middle bins of a real signal have no imaginary part, so this value takes the
    // slot of Im X0 and n floats hold everything.
    data[1] = spectrum[half].r;
    for (int32_t k = 1; k < half; ++k) {
      data[2 * k] = spectrum[k].r;
      data[2 * k + 1] = spectrum[k].i;
    }
  } else {
    spectrum[0] = {data[0], 0.0f};
    spectrum[half] = {data[1], 0.0f};
    for (int32_t k = 1; k < half; ++k) spectrum[k] = {data[2 * k], data[2 * k + 1]};
    kiss_fftri(config_, spectrum, data);
  }
}

void RealFft::ComputePower(float *data) {
  if (inverse_) FatalError("ComputePower needs a forward transform\n");
  const int32_t half = n_ / 2;
  auto *spectrum = reinterpret_cast<kiss_fft_cpx *>(scratch_.data());
  kiss_fftr(config_, data, spectrum);
  data[0] = spectrum[0].r * spectrum[0].r;
  for (int32_t k = 1; k < half; ++k) {
    data[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
  }
  data[half] = spectrum[half].r * spectrum[half].r;
}

void ComputePowerSpectrum(float *data, int32_t n) {
  const int32_t half = n / 2;
  // Both packed end values are saved first, because the loop overwrites slot 1 at k = 1.
  const float first = data[0] * data[0];
  const float last = data[1] * data[1];
  // Ascending k is safe in place: element k is written after 2k and 2k + 1 are read.
  for (int32_t k = 1; k < half; ++k) {
    const float re = data[2 * k];
    const float im = data[2 * k + 1];
    data[k] = re * re + im * im;
  }
  data[0] = first;
  data[half] = last;
}

void SqrtInPlace(float *data, int32_t n) {
  for (int32_t i = 0; i < n; ++i) data[i] = std::sqrt(data[i]);
}

}  // namespace pnf

// Real FFT of a fixed even size, with the packed spectrum layout the feature
// computers use, and the power spectrum of that layout.
#ifndef TOVANA_FBANK_REAL_FFT_H_
#define TOVANA_FBANK_REAL_FFT_H_

#include <cstdint>
#include <vector>

struct kiss_fftr_state;

namespace pnf {

class RealFft {
 public:
  // n must be even and positive; anything else ends the process.
  RealFft(int32_t n, bool inverse = false);
  ~RealFft();
  RealFft(const RealFft &) = delete;
  RealFft &operator=(const RealFft &) = delete;

  // Forward: n real samples in, packed unnormalised spectrum out:
  // [Re X0, Re X(n/2), Re X1, Im X1, ..., Re X(n/2-1), Im X(n/2-1)].
  // Inverse: the packed layout in, n real samples out (scaled by n).
  void Compute(float *data);
  // Forward only: n real samples in, the power spectrum in the first n/2 + 1
  // elements out; the same values as Compute then ComputePowerSpectrum,
  // without packing the spectrum in between.
  void ComputePower(float *data);

  int32_t Size() const { return n_; }
  bool IsInverse() const { return inverse_; }

 private:
  int32_t n_;
  bool inverse_;
  kiss_fftr_state *config_ = nullptr;  // built once: setting it up costs trig calls
  std::vector<float> scratch_;         // n/2 + 1 complex values, interleaved
};

// Packed spectrum of length n in, power spectrum in the first n/2 + 1 elements out.
void ComputePowerSpectrum(float *data, int32_t n);

void SqrtInPlace(float *data, int32_t n);

}  // namespace pnf

#endif  // TOVANA_FBANK_REAL_FFT_H_

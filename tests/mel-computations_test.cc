// Mel energies of several bins computed at once equal each bin's own serial sum.
#include "fbank/mel-computations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace pnf {
namespace {

// Checks the energies from ComputeMelEnergies against a plain left-to-right sum over the bin's
// weights, for several bank layouts. Each layout runs four trials on random powers, with
// infinities and NaN added as the trials advance. Results are compared as bit patterns because NaN
// never equals itself under ==, while 0 and -0 would.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

TEST(MelBanksEnergies, EqualSerialSumsBitForBitWithNonFinitePowers) {
  struct Case {
    const char *name;
    float rate;
    bool pow2;
    int32_t bins;
    bool librosa;
    bool htk;
  };
  const Case cases[] = {{"80 bins", 16000, true, 80, false, false},
                        {"23 bins", 16000, true, 23, false, false},
                        {"13 bins, a partial group", 16000, true, 13, false, false},
                        {"40 bins at 8 kHz", 8000, true, 40, false, false},
                        {"htk", 16000, true, 26, false, true},
                        {"librosa, Nyquist included", 16000, false, 80, true, false},
                        {"librosa at 48 kHz", 48000, true, 128, true, false}};
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FrameOptions frame;
    frame.sampling_rate = c.rate;
    frame.round_to_power_of_two = c.pow2;
    MelOptions mel;
    mel.num_bins = c.bins;
    mel.librosa_style = c.librosa;
    mel.htk_style = c.htk;
    mel.high_freq = c.librosa ? 0 : -400;
    const MelBanks banks(mel, frame, 1.0f);
    // The powers run from zero frequency through Nyquist, so a padded window of 512 samples gives
    // 257.
    const int32_t n = frame.PaddedWindowSize() / 2 + 1;

    std::mt19937 gen(5);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int32_t trial = 0; trial < 4; ++trial) {
      // Exactly n values: a read past the end shows under the address sanitizer.
      std::vector<float> power(n);
      // Exponents from -4 to 4 spread the powers over eight decades, so adding them in another
      // order would likely round differently.
      for (float &p : power) p = std::pow(10.0f, uni(gen) * 8 - 4);
      // Trial 0 stays finite; later trials add to these steps, and a later write may land on an
      // earlier one.
      if (trial >= 1) power[gen() % n] = inf;
      if (trial >= 2) power[gen() % n] = std::numeric_limits<float>::quiet_NaN();
      if (trial == 3) power[n - 1] = inf;
      // The 42 makes a bin that was never written stand out.
      std::vector<float> got(c.bins, 42.0f);
      banks.ComputeMelEnergies(power.data(), got.data());
      for (int32_t b = 0; b < c.bins; ++b) {
        const auto &[offset, weights] = banks.Bins()[b];
        float want = 0.0f;
        for (size_t j = 0; j < weights.size(); ++j) want += power[offset + j] * weights[j];
        // NaN fails this comparison and stays NaN, while 0.3 becomes 1.
        if (c.htk && want < 1.0f) want = 1.0f;
        ASSERT_EQ(Bits(got[b]), Bits(want)) << "trial " << trial << " bin " << b;
      }
    }
  }
}

}  // namespace
}  // namespace pnf

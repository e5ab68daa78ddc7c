// Spectral half of the filter-bank library, checked against references written
// here: naive DFTs, mel scales and triangles evaluated directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

#include "fbank/feature-fbank.h"
#include "fbank/feature-mfcc.h"
#include "fbank/frame-queue.h"
#include "fbank/mel-computations.h"
#include "fbank/online-feature.h"
#include "fbank/raw-samples.h"
#include "fbank/real-fft.h"
#include "fbank/whisper-feature.h"

namespace pnf {
namespace {

// Exercises the spectral chain stage by stage: Fourier transforms, mel scales and triangular banks
// first, then the streaming filter-bank, MFCC, Whisper and raw-sample extractors, and last the
// frame queue and sample buffering. Inputs are seeded noise, a sine, silence or short literals, so
// a failure repeats with the same data. Numeric results are compared within tolerances tied to
// signal size, while two routes through the library that must agree are compared exactly. Fatal
// option errors are tested as process exits, matched on exit status and message.
constexpr double kPi = 3.141592653589793;

// Evaluates all n complex bins straight from the definition, in quadratic time, with the forward
// sign (negative exponent) and no scaling. An empty input gives an empty result.
std::vector<std::complex<double>> NaiveDft(const std::vector<float> &x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing k * j modulo n keeps the angle within one turn, which leaves the phase unchanged
      // but avoids losing precision on large products.
      sum += double(x[j]) * std::polar(1.0, -2 * kPi * double(k * j % n) / n);
    }
    out[k] = sum;
  }
  return out;
}

// The generator is local and seeded by the caller, so the signal does not depend on which tests
// ran before.
std::vector<float> RandomSignal(size_t n, float amplitude, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float &v : x) v = dist(gen);
  return x;
}

// Sum of absolute values. No DFT coefficient can exceed it in magnitude, so tolerances derived
// from it grow with the signal and its length.
double Scale(const std::vector<float> &x) {
  double s = 0;
  for (float v : x) s += std::fabs(v);
  return s;
}

TEST(FbankRealFft, MatchesNaiveDftInPackedLayout) {
  for (int32_t n : {2, 4, 16, 400, 512}) {
    const std::vector<float> x = RandomSignal(n, 1.0f, n);
    const auto ref = NaiveDft(x);
    std::vector<float> data = x;
    RealFft fft(n);
    fft.Compute(data.data());
    const double tol = 1e-5 * Scale(x) + 1e-6;
    // For real input the DC and Nyquist bins have no imaginary part, so the packed layout puts the
    // Nyquist real part in slot 1. With n = 2 these are the only two values and the loop below
    // does not run.
    EXPECT_NEAR(data[0], ref[0].real(), tol) << n;
    EXPECT_NEAR(data[1], ref[n / 2].real(), tol) << n;
    for (int32_t k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(data[2 * k], ref[k].real(), tol) << n << " " << k;
      EXPECT_NEAR(data[2 * k + 1], ref[k].imag(), tol) << n << " " << k;
    }

    // Power spectrum of the packed layout; the fused one gives the same bits.
    ComputePowerSpectrum(data.data(), n);
    // The power spectrum replaces the packed data in place and has n / 2 + 1 values, one more than
    // the number of packed pairs. The tolerance is relative for strong bins, with a small absolute
    // part for bins near zero.
    for (int32_t k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(data[k], std::norm(ref[k]), 1e-4 * std::norm(ref[k]) + 2 * tol * tol) << k;
    }
    // Starts again from the signal, because data now holds powers rather than samples.
    std::vector<float> fused = x;
    fft.ComputePower(fused.data());
    for (int32_t k = 0; k <= n / 2; ++k) EXPECT_EQ(fused[k], data[k]) << n << " " << k;

    // The inverse direction undoes the forward one, scaled by n.
    std::vector<float> round = x;
    // The same object has already run Compute and ComputePower, so this also shows that neither
    // call disturbs its tables for a later transform.
    fft.Compute(round.data());
    RealFft inverse(n, true);
    inverse.Compute(round.data());
    // Neither direction normalises, hence the division by n before comparing with the input.
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(round[i] / n, x[i], 1e-5) << i;
  }
}

TEST(FbankRealFft, RejectsBadSizes) {
  // EXPECT_EXIT runs the statement in a child process, so the fatal error does not end the test
  // program. The pattern is matched against what the child writes to stderr.
  EXPECT_EXIT(RealFft(5), ::testing::ExitedWithCode(255), "n should be even. Given: 5 ");
  EXPECT_EXIT(RealFft(-4), ::testing::ExitedWithCode(255), "n should be positive. Given: -4 ");
}

TEST(FbankWhisperDft, MatchesNaiveDft) {
  // Unlike RealFft, this transform must accept odd sizes, including 1 and the primes 7 and 257.
  for (int32_t n : {1, 2, 7, 25, 50, 400, 257}) {
    const std::vector<float> x = RandomSignal(n, 1.0f, 100 + n);
    const auto ref = NaiveDft(x);
    // The output is plain interleaved real and imaginary pairs for all n bins, not the packed half
    // spectrum, so it needs 2 * n floats.
    std::vector<float> out(2 * n);
    ComputeDft(x.data(), n, out.data());
    const double tol = 1e-5 * Scale(x) + 1e-6;
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(out[2 * k], ref[k].real(), tol) << n << " " << k;
      EXPECT_NEAR(out[2 * k + 1], ref[k].imag(), tol) << n << " " << k;
    }
  }
}

TEST(FbankMelScale, ScalesAndInverses) {
  EXPECT_NEAR(MelScale(700), 1127 * std::log(2.0), 1e-3);
  // The Slaney scale is linear up to 1000 Hz at 200 / 3 Hz per mel, so 200 Hz gives 3 and 1000 Hz
  // gives 15. Above that it is logarithmic: 8000 Hz gives 15 + ln(8) * 14.545078, about 45.2456.
  EXPECT_FLOAT_EQ(SlaneyMelScale(1000), 15);
  EXPECT_FLOAT_EQ(SlaneyMelScale(200), 3);
  EXPECT_NEAR(SlaneyMelScale(8000), 45.2456, 1e-4);
  // 999 and 1000 Hz sit on either side of the point where the Slaney scale changes from linear to
  // logarithmic, so both branches and their join are covered.
  for (float f : {100.0f, 999.0f, 1000.0f, 3000.0f, 7600.0f}) {
    EXPECT_NEAR(InverseMelScale(MelScale(f)), f, 1e-3 * f) << f;
    EXPECT_NEAR(InverseSlaneyMelScale(SlaneyMelScale(f)), f, 1e-3 * f) << f;
  }
}

// Dense weights of one bin, from its sparse form.
std::vector<float> Dense(const std::pair<int32_t, std::vector<float>> &bin, int32_t size) {
  // A sparse bin is the index of its first weight plus a run of weights; all other positions stay
  // zero. The run must end within size, because the writes are not bounds-checked.
  std::vector<float> w(size, 0.0f);
  for (size_t j = 0; j < bin.second.size(); ++j) w[bin.first + j] = bin.second[j];
  return w;
}

TEST(FbankMelBanks, HtkStyleMatchesDirectTriangles) {
  MelOptions mel;
  mel.num_bins = 80;
  mel.low_freq = 20;
  // A negative upper limit counts down from the Nyquist frequency: 8000 - 400 = 7600 Hz, the value
  // used in mel_high below.
  mel.high_freq = -400;
  FrameOptions frame;  // 16 kHz, N = 512
  const MelBanks banks(mel, frame, 1.0f);
  ASSERT_EQ(banks.NumBins(), 80);

  const double mel_low = 1127 * std::log(1 + 20 / 700.0);
  const double mel_high = 1127 * std::log(1 + 7600 / 700.0);
  // 80 overlapping triangles need 82 equally spaced edge points, hence 81 gaps. Bin b spans points
  // b to b + 2, so its centre is the left edge of bin b + 1.
  const double delta = (mel_high - mel_low) / 81;
  for (int32_t b = 0; b < 80; ++b) {
    const auto &bin = banks.Bins()[b];
    // FFT index 256 (8000 Hz) is never used.
    EXPECT_LE(bin.first + static_cast<int32_t>(bin.second.size()), 256) << b;
    const std::vector<float> w = Dense(bin, 257);
    const double left = mel_low + b * delta;
    const double center = left + delta;
    const double right = center + delta;
    for (int32_t i = 0; i < 257; ++i) {
      // Index i lies at i * 16000 / 512 = 31.25 * i Hz. The triangles are linear in mel, so the
      // weight is worked out after converting to mel.
      const double m = 1127 * std::log(1 + i * 31.25 / 700);
      double expected = 0;
      if (i < 256 && m > left && m < right) {
        expected = m <= center ? (m - left) / delta : (right - m) / delta;
      }
      EXPECT_NEAR(w[i], expected, 1e-3) << "bin " << b << " index " << i;
    }
  }
}

TEST(FbankMelBanks, LibrosaStyleForWhisper) {
  WhisperFeatureComputer computer(WhisperFeatureOptions{});  // 80 bins, N = 400
  const MelBanks &banks = computer.GetMelBanks();
  ASSERT_EQ(banks.NumBins(), 80);
  // The upper edge is 8000 Hz on the Slaney scale, about 45.2456 mel, and the lower edge is 0.
  const double mel_high = 15 + std::log(8.0) * 14.545078;
  const double delta = mel_high / 81;
  auto to_hz = [](double m) {
    return m <= 15 ? m * 200 / 3 : 1000 * std::exp((m - 15) * 0.068751775);
  };
  int32_t max_index = 0;
  for (int32_t b = 0; b < 80; ++b) {
    const auto &bin = banks.Bins()[b];
    max_index = std::max(max_index, bin.first + static_cast<int32_t>(bin.second.size()) - 1);
    // Only the corner points are spaced evenly in mel. They are converted to Hz first because
    // these triangles have straight sides in Hz, unlike the HTK-style ones above.
    const double left = to_hz(b * delta);
    const double center = to_hz((b + 1) * delta);
    const double right = to_hz((b + 2) * delta);
    const std::vector<float> w = Dense(bin, 201);
    for (int32_t i = 0; i <= 200; ++i) {
      // A 400-point transform at 16 kHz has 40 Hz between indices, so index 200 is 8000 Hz.
      const double f = i * 40.0;
      double expected = 0;
      if (f > left && f < right) {
        // The factor 2 / (right - left) gives each triangle unit area in Hz, so wide
        // high-frequency bins get lower peaks. The weights are therefore small, which is why the
        // check below is mostly relative.
        expected = (f <= center ? (f - left) / (center - left) : (right - f) / (right - center)) *
                   2 / (right - left);
      }
      EXPECT_NEAR(w[i], expected, 1e-3 * expected + 2e-5) << b << " " << i;
    }
  }
  EXPECT_LE(max_index, 200);  // 201 power values
  EXPECT_GE(max_index, 195);  // the top bin reaches close to 8000 Hz
}

TEST(FbankMelBanks, RejectsBinsWithoutFftIndex) {
  MelOptions mel;
  // With 64 samples at 16 kHz the indices are 250 Hz apart, giving 33 up to Nyquist. A frequency
  // falls inside at most two overlapping triangles, so at most 66 of the 200 bins can be covered.
  mel.num_bins = 200;  // far more bins than a 64-point spectrum resolves
  FrameOptions frame;
  frame.frame_length_ms = 4;  // 64 samples
  EXPECT_EXIT(MelBanks(mel, frame, 1.0f), ::testing::ExitedWithCode(255),
              "Mel bin [0-9]+ covers no FFT bin");
  mel.num_bins = 0;
  EXPECT_EXIT(MelBanks(mel, FrameOptions(), 1.0f), ::testing::ExitedWithCode(255),
              "Mel banks need at least one bin. Given: 0");
  // A valid bin count is restored so that the warp factor of 0.9 is the only thing left to reject.
  mel.num_bins = 23;
  EXPECT_EXIT(MelBanks(mel, FrameOptions(), 0.9f), ::testing::ExitedWithCode(255),
              "Unsupported mel-bank setting: VTLN");
}

TEST(FbankMelBanks, HtkFlooring) {
  MelOptions mel;
  mel.num_bins = 4;
  mel.htk_style = true;
  FrameOptions frame;
  const MelBanks banks(mel, frame, 1.0f);
  // In HTK style the first weight of the lowest bin is exactly zero, not merely small.
  EXPECT_EQ(banks.Bins()[0].second[0], 0.0f);
  std::vector<float> power(257, 0.0f);
  std::vector<float> out(4);
  // With no power at all, each energy is raised to the HTK floor of 1, so its logarithm would be
  // 0.
  banks.ComputeMelEnergies(power.data(), out.data());
  for (float e : out) EXPECT_EQ(e, 1.0f);
}

// Caches of one setting share their banks; any other setting gets its own.
TEST(FbankMelBanks, CachesShareBanksOfTheSameSettingOnly) {
  MelOptions mel;
  mel.num_bins = 23;
  FrameOptions frame;
  MelBanksCache a(mel, frame);
  MelBanksCache b(mel, frame);
  const MelBanks *shared = a.Get(1.0f);
  // Compares addresses, not contents: two separate caches must hand out the very same object.
  EXPECT_EQ(b.Get(1.0f), shared);
  EXPECT_EQ(a.Get(1.0f), shared);

  MelOptions other_bins = mel;
  other_bins.num_bins = 24;
  MelOptions other_low = mel;
  // Moves the limit by the smallest possible float step. The banks must still differ, so settings
  // have to be compared exactly, without rounding.
  other_low.low_freq = std::nextafter(mel.low_freq, 100.0f);
  FrameOptions other_rate = frame;
  other_rate.sampling_rate = 8000;
  MelBanksCache c(other_bins, frame), d(other_low, frame), e(mel, other_rate);
  EXPECT_NE(c.Get(1.0f), shared);
  EXPECT_EQ(c.Get(1.0f)->NumBins(), 24);
  EXPECT_NE(d.Get(1.0f), shared);
  EXPECT_NE(e.Get(1.0f), shared);
}

// Extractor-like options: 16 kHz, 25/10 ms, povey window, centred frames.
FbankOptions TestFbankOptions(int32_t bins) {
  FbankOptions opts;
  // Dither adds random noise, so it is turned off to make results repeatable and exact comparisons
  // possible.
  opts.frame_opts.dither = 0;
  opts.frame_opts.snip_edges = false;
  opts.mel_opts.num_bins = bins;
  opts.mel_opts.low_freq = 20;
  opts.mel_opts.high_freq = -400;
  return opts;
}

// The sampling rate is fixed at 16 kHz, so callers must feed the result to an extractor running at
// that rate.
std::vector<float> Tone(float freq, float amplitude, int32_t n) {
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(2 * kPi * freq * i / 16000.0);
  return x;
}

TEST(FbankFeatures, SilenceGivesTheLogFloor) {
  OnlineFbank fbank(TestFbankOptions(80));
  const std::vector<float> zeros(16000, 0.0f);
  fbank.AcceptWaveform(16000, zeros.data(), 16000);
  // Frame t covers samples 160 t - 120 up to 160 t + 280. The last one that fits in 16000 samples
  // is t = 98, so 99 frames are ready; a later one would have to wait for more input or its end.
  ASSERT_EQ(fbank.NumFramesReady(), 99);
  for (int32_t t = 0; t < 99; ++t) {
    const float *f = fbank.GetFrame(t);
    // Zero energy is raised to FLT_EPSILON before the logarithm, which keeps the result finite:
    // ln(2^-23) is about -15.942385.
    for (int32_t b = 0; b < 80; ++b) ASSERT_EQ(f[b], std::log(FLT_EPSILON)) << t << " " << b;
  }
  EXPECT_NEAR(std::log(FLT_EPSILON), -15.942385, 1e-5);
}

TEST(FbankFeatures, ToneKHzPeaksInTheNearestMelBin) {
  OnlineFbank fbank(TestFbankOptions(80));
  const std::vector<float> x = Tone(1000, 1000, 8000);
  fbank.AcceptWaveform(16000, x.data(), 8000);
  // Frame 20 covers samples 3080 to 3479, well away from the reflected start, so it holds an
  // unbroken tone.
  const float *f = fbank.GetFrame(20);
  const int32_t peak = std::max_element(f, f + 80) - f;

  const double mel_low = 1127 * std::log(1 + 20 / 700.0);
  const double delta = (1127 * std::log(1 + 7600 / 700.0) - mel_low) / 81;
  const double mel_1k = 1127 * std::log(1 + 1000 / 700.0);
  int32_t nearest = 0;
  for (int32_t b = 1; b < 80; ++b) {
    // The centre of bin b is edge point b + 1, hence the offset when looking for the bin closest
    // to 1000 Hz in mel.
    if (std::fabs(mel_low + (b + 1) * delta - mel_1k) <
        std::fabs(mel_low + (nearest + 1) * delta - mel_1k)) {
      nearest = b;
    }
  }
  EXPECT_EQ(peak, nearest);
}

// One filter-bank frame computed from scratch in double precision.
std::vector<double> ReferenceFbankFrame(const std::vector<float> &signal, int64_t start,
                                        int32_t bins) {
  const int L = 400;
  const int N = 512;
  std::vector<double> x(L);
  for (int i = 0; i < L; ++i) {
    int64_t s = start + i;
    // Mirrors positions before the start with the first sample repeated: -1 reads sample 0 and
    // -120 reads sample 119. There is no mirroring at the other end, so start + 400 must not
    // exceed the signal length.
    if (s < 0) s = -s - 1;
    x[i] = signal[s];
  }
  double mean = 0;
  for (double v : x) mean += v;
  mean /= L;
  for (double &v : x) v -= mean;
  // Runs backwards so that x[i - 1] still holds its value from before pre-emphasis. Going forwards
  // would subtract already filtered samples.
  for (int i = L - 1; i > 0; --i) x[i] -= 0.97 * x[i - 1];
  // The first sample has no predecessor and uses itself instead, which leaves 0.03 of its value.
  x[0] -= 0.97 * x[0];
  // The Povey window is a symmetric Hann window raised to the power 0.85. Dividing by L - 1 makes
  // both end points zero.
  for (int i = 0; i < L; ++i) x[i] *= std::pow(0.5 - 0.5 * std::cos(2 * kPi * i / (L - 1)), 0.85);
  std::vector<double> power(N / 2);
  for (int k = 0; k < N / 2; ++k) {
    std::complex<double> sum = 0;
    // Only the 400 windowed samples are summed although the transform size is 512, because the
    // zero padding would add nothing.
    for (int j = 0; j < L; ++j) sum += x[j] * std::polar(1.0, -2 * kPi * double(k * j % N) / N);
    power[k] = std::norm(sum);
  }
  const double mel_low = 1127 * std::log(1 + 20 / 700.0);
  const double delta = (1127 * std::log(1 + 7600 / 700.0) - mel_low) / (bins + 1);
  std::vector<double> out(bins);
  for (int b = 0; b < bins; ++b) {
    const double left = mel_low + b * delta;
    const double center = left + delta;
    const double right = center + delta;
    double e = 0;
    for (int k = 0; k < N / 2; ++k) {
      const double m = 1127 * std::log(1 + k * 31.25 / 700);
      if (m > left && m < right) e += power[k] * (m <= center ? (m - left) : (right - m)) / delta;
    }
    out[b] = std::log(std::max(e, double(FLT_EPSILON)));
  }
  return out;
}

TEST(FbankFeatures, MatchesDirectComputation) {
  const std::vector<float> x = RandomSignal(4000, 1000.0f, 7);
  OnlineFbank fbank(TestFbankOptions(80));
  fbank.AcceptWaveform(16000, x.data(), 4000);
  // Frame 0 starts at -120 and tests the reflection; frames 5 and 20 lie wholly inside the signal.
  for (int32_t t : {0, 5, 20}) {
    const std::vector<double> ref = ReferenceFbankFrame(x, 160 * t - 120, 80);
    const float *f = fbank.GetFrame(t);
    // Both sides are natural logarithms, so 2e-3 allows roughly 0.2 percent difference in energy.
    for (int32_t b = 0; b < 80; ++b) EXPECT_NEAR(f[b], ref[b], 2e-3) << t << " " << b;
  }
}

TEST(FbankFeatures, EnergyCoefficientAndMagnitude) {
  FbankOptions opts = TestFbankOptions(23);
  opts.frame_opts.snip_edges = true;
  opts.use_energy = true;
  const std::vector<float> x = RandomSignal(400, 100.0f, 3);
  OnlineFbank with_energy(opts);
  with_energy.AcceptWaveform(16000, x.data(), 400);
  // The options object is changed between constructions, so each extractor reflects the settings
  // in force when it was built.
  opts.energy_last = true;
  OnlineFbank energy_last(opts);
  energy_last.AcceptWaveform(16000, x.data(), 400);
  opts.use_energy = false;
  OnlineFbank plain(opts);
  plain.AcceptWaveform(16000, x.data(), 400);
  ASSERT_EQ(with_energy.Dim(), 24);

  double mean = 0;
  for (float v : x) mean += v;
  mean /= 400;
  double energy = 0;
  // The expected energy is the sum of squares after DC removal, with neither pre-emphasis nor
  // window applied.
  for (float v : x) energy += (v - mean) * (v - mean);
  EXPECT_NEAR(with_energy.GetFrame(0)[0], std::log(energy), 1e-4);
  EXPECT_EQ(energy_last.GetFrame(0)[23], with_energy.GetFrame(0)[0]);
  for (int32_t b = 0; b < 23; ++b) {
    // The energy term shifts the mel bins up by one when it comes first and leaves them in place
    // when it comes last. The bins themselves must not change at all.
    EXPECT_EQ(with_energy.GetFrame(0)[b + 1], plain.GetFrame(0)[b]);
    EXPECT_EQ(energy_last.GetFrame(0)[b], plain.GetFrame(0)[b]);
  }
}

MfccOptions TestMfccOptions() {
  MfccOptions opts;
  opts.frame_opts.dither = 0;
  // Without edge reflection frame t starts at sample 160 t, which the raw energy sums below rely
  // on. 2000 samples then give 1 + (2000 - 400) / 160 = 11 frames.
  opts.frame_opts.snip_edges = true;
  opts.mel_opts.num_bins = 23;
  opts.mel_opts.low_freq = 20;
  opts.mel_opts.high_freq = -400;
  return opts;
}

TEST(FbankMfcc, CepstraOfTheLogMelEnergies) {
  const std::vector<float> x = RandomSignal(2000, 1000.0f, 11);
  OnlineMfcc mfcc(TestMfccOptions());
  mfcc.AcceptWaveform(16000, x.data(), 2000);
  FbankOptions fopts = TestFbankOptions(23);
  // The framing must match the MFCC options, since these log mel energies serve as input for the
  // expected cepstra.
  fopts.frame_opts.snip_edges = true;
  OnlineFbank fbank(fopts);
  fbank.AcceptWaveform(16000, x.data(), 2000);
  ASSERT_EQ(mfcc.NumFramesReady(), 11);
  ASSERT_EQ(mfcc.Dim(), 13);

  for (int32_t t = 0; t < 11; ++t) {
    // c0 is the frame's raw log energy: after DC removal, before pre-emphasis.
    double mean = 0;
    for (int i = 0; i < 400; ++i) mean += x[160 * t + i];
    mean /= 400;
    double energy = 0;
    for (int i = 0; i < 400; ++i) energy += (x[160 * t + i] - mean) * (x[160 * t + i] - mean);
    const float *c = mfcc.GetFrame(t);
    EXPECT_NEAR(c[0], std::log(energy), 1e-4) << t;

    // c_k, k > 0: liftered orthonormal DCT-II of the log mel energies.
    const float *logmel = fbank.GetFrame(t);
    for (int k = 1; k < 13; ++k) {
      double sum = 0;
      for (int n = 0; n < 23; ++n) sum += logmel[n] * std::cos(kPi / 23 * (n + 0.5) * k);
      // The lifter weight rises from 1 at k = 0 to 12 at k = 11. The tolerance is multiplied by it
      // because it magnifies rounding errors equally.
      const double lifter = 1 + 11 * std::sin(kPi * k / 22);
      EXPECT_NEAR(c[k], std::sqrt(2.0 / 23) * sum * lifter, 1e-3 * lifter) << t << " " << k;
    }
  }
}

TEST(FbankMfcc, EnergyLastAndWithoutEnergy) {
  const std::vector<float> x = RandomSignal(400, 1000.0f, 5);
  MfccOptions opts = TestMfccOptions();
  opts.use_energy = false;
  // A lifter of 0 turns liftering off, leaving the bare cepstra to compare between the two
  // orderings.
  opts.lifter = 0;
  OnlineMfcc plain(opts);
  plain.AcceptWaveform(16000, x.data(), 400);
  opts.energy_last = true;
  OnlineMfcc last(opts);
  last.AcceptWaveform(16000, x.data(), 400);
  const float *p = plain.GetFrame(0);
  const float *l = last.GetFrame(0);
  for (int k = 1; k < 13; ++k) EXPECT_EQ(l[k - 1], p[k]);
  // Besides moving to the end, c0 is scaled by the square root of 2 in this mode, while the others
  // only move down one place.
  EXPECT_FLOAT_EQ(l[12], p[0] * std::sqrt(2.0f));

  std::vector<float> lifter(12);
  ComputeLifterCoeffs(22, &lifter);
  // The weights are 1 + 11 * sin(pi * k / 22): the sine is 0 at k = 0 and 1 at k = 11.
  EXPECT_FLOAT_EQ(lifter[0], 1);
  EXPECT_FLOAT_EQ(lifter[11], 12);

  opts.num_cepstra = 24;
  EXPECT_EXIT(MfccComputer{opts}, ::testing::ExitedWithCode(255),
              "num_cepstra must be between 1 and the number of mel bins \\(23\\). Given: 24");
}

TEST(FbankWhisper, PowerOfTheHannWindowedFrame) {
  const std::vector<float> x = RandomSignal(3200, 0.5f, 13);
  OnlineWhisperFbank whisper(WhisperFeatureOptions{80});
  whisper.AcceptWaveform(16000, x.data(), 3200);
  ASSERT_EQ(whisper.Dim(), 80);
  ASSERT_EQ(whisper.NumFramesReady(),
            NumFrames(3200, whisper.GetComputer().GetFrameOptions(), false));
  const MelBanks &banks = whisper.GetComputer().GetMelBanks();
  for (int32_t t : {0, 3, 10}) {
    // Centred frames: frame t starts at 160 t - 120, reflected at the start.
    std::vector<float> frame(400);
    for (int i = 0; i < 400; ++i) {
      int64_t s = 160 * t - 120 + i;
      if (s < 0) s = -s - 1;
      // This Hann window is periodic, dividing by 400 rather than 399 as in the filter-bank
      // reference. There is no DC removal or pre-emphasis.
      frame[i] = static_cast<float>(x[s] * (0.5 - 0.5 * std::cos(2 * kPi * i / 400)));
    }
    const auto spectrum = NaiveDft(frame);
    const float *f = whisper.GetFrame(t);
    for (int32_t b = 0; b < 80; ++b) {
      const auto &bin = banks.Bins()[b];
      double e = 0;
      for (size_t j = 0; j < bin.second.size(); ++j) {
        e += std::norm(spectrum[bin.first + j]) * bin.second[j];
      }
      // The extractor returns linear mel energies; no logarithm is taken at this stage. The small
      // absolute term covers bins with very little energy.
      EXPECT_NEAR(f[b], e, 1e-4 * e + 1e-7) << t << " " << b;
    }
  }
}

TEST(FbankRawSamples, FramesSizedByTheGivenDimension) {
  RawSamplesOptions opts;
  opts.frame_opts.sampling_rate = 1000;
  opts.frame_opts.frame_length_ms = 4;
  opts.frame_opts.frame_shift_ms = 4;
  // This and the next four settings switch off everything that would alter or pad the samples, so
  // frames can be compared exactly.
  opts.frame_opts.window_type = "rectangular";
  opts.frame_opts.dither = 0;
  opts.frame_opts.preemphasis = 0;
  opts.frame_opts.remove_dc_offset = false;
  opts.frame_opts.round_to_power_of_two = false;
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int32_t dim : {2, 4, 6}) {
    opts.dim = dim;
    OnlineRawSamples raw(opts);
    raw.AcceptWaveform(1000, x.data(), 8);
    ASSERT_EQ(raw.NumFramesReady(), 2);
    const std::vector<float> second(raw.GetFrame(1), raw.GetFrame(1) + dim);
    // A frame holds 4 samples and frames do not overlap, so frame 1 is 5 to 8. A dimension of 2
    // cuts it short and 6 fills it with zeros; dim / 2 - 1 selects the matching entry.
    const std::vector<float> expected[] = {{5, 6}, {5, 6, 7, 8}, {5, 6, 7, 8, 0, 0}};
    EXPECT_EQ(second, expected[dim / 2 - 1]);
  }
}

TEST(FbankFrameQueue, PopAndAt) {
  FrameQueue queue;
  for (int i = 0; i < 10; ++i) queue.PushBack(std::vector<float>{float(i)});
  queue.Pop(3);
  // Size counts frames ever pushed, not those still held, and indices stay absolute after popping.
  // Only 3 to 9 remain readable here.
  EXPECT_EQ(queue.Size(), 10);
  EXPECT_EQ(queue.FirstIndex(), 3);
  EXPECT_THROW(queue.At(2), std::out_of_range);
  EXPECT_THROW(queue.At(10), std::out_of_range);
  EXPECT_EQ(*queue.At(3), 3.0f);
  queue.Pop(100);  // more than held
  EXPECT_EQ(queue.Size(), 10);
  // First index equal to size means the queue is empty, and the next push would get index 10.
  EXPECT_EQ(queue.FirstIndex(), 10);

  FrameQueue bounded(2);
  for (int i = 0; i < 5; ++i) bounded.PushBack(std::vector<float>{float(i)});
  // With a limit of 2, each push beyond it drops the oldest frame, leaving 3 and 4 of the five.
  EXPECT_EQ(bounded.FirstIndex(), 3);
  EXPECT_EQ(*bounded.At(4), 4.0f);
}

TEST(FbankOnlineFeature, BuffersOnlyWhatTheNextFrameNeeds) {
  OnlineFbank fbank(TestFbankOptions(80));
  const std::vector<float> x = RandomSignal(440, 1.0f, 17);
  // An empty chunk is accepted and must produce neither frames nor buffered samples.
  fbank.AcceptWaveform(16000, x.data(), 0);
  EXPECT_EQ(fbank.NumFramesReady(), 0);
  EXPECT_EQ(fbank.NumBufferedSamples(), 0);
  fbank.AcceptWaveform(16000, x.data(), 440);
  // Frame 1 ends exactly at sample 440, so it is ready. Frame 2 needs samples 200 to 599, so the
  // 240 from 200 onwards are kept and the earlier ones dropped.
  EXPECT_EQ(fbank.NumFramesReady(), 2);
  EXPECT_EQ(fbank.WaveformOffset(), 200);  // frame 2 starts at 200
  EXPECT_EQ(fbank.NumBufferedSamples(), 240);
  // Frame 1 is the newest one ready, but it cannot count as the last while more input may come.
  EXPECT_FALSE(fbank.IsLastFrame(1));

  // Ending the input adds the trailing frame, reflected at the end.
  fbank.InputFinished();
  EXPECT_EQ(fbank.NumFramesReady(), 3);
  EXPECT_TRUE(fbank.IsLastFrame(2));
  EXPECT_EXIT(fbank.AcceptWaveform(16000, x.data(), 1), ::testing::ExitedWithCode(255),
              "AcceptWaveform called after InputFinished");
}

}  // namespace
}  // namespace pnf

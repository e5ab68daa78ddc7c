// Linear (windowed-sinc) resampler: output counts, phase tables, chunking and the
// signal it produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <random>
#include <vector>

#include "csrc/feature-extractor-config.h"
#include "csrc/linear-resample.h"

namespace tovana {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(LinearResample, OutputCountsPerChunk) {
  struct Case {
    int32_t in_rate;
    std::vector<int32_t> chunks;
    std::vector<size_t> outputs;
  };
  const Case cases[] = {
      {48000, {480, 480}, {154, 160}},  // interval 462 ticks, 3 per output sample
      {44100, {441, 441}, {154, 160}},
      {48000, {18}, {0}},  // all held back by the filter's half-width
      {48000, {54}, {12}},
      {48000, {54, 0, 0}, {12, 0, 0}},  // an empty chunk completes nothing new
      {8000, {80, 80}, {148, 160}},     // upsampling: 12 ticks held back, 1 per output
  };
  for (const Case &c : cases) {
    LinearResample resampler(c.in_rate, 16000, 0.99f * 0.5f * std::min(c.in_rate, 16000), 6);
    std::vector<float> output;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      std::vector<float> input(c.chunks[i], 0.25f);
      resampler.Resample(input.data(), c.chunks[i], false, &output);
      EXPECT_EQ(output.size(), c.outputs[i]) << c.in_rate << " chunk " << i;
    }
  }
}

TEST(LinearResample, PhaseTables) {
  LinearResample r48(48000, 16000, 7920, 6);
  ASSERT_EQ(r48.FirstInputIndexes().size(), 1u);
  EXPECT_EQ(r48.FirstInputIndexes()[0], -18);
  EXPECT_EQ(r48.Weights()[0].size(), 37u);
  std::vector<float> input(480, 0.0f), output;
  r48.Resample(input.data(), 480, false, &output);
  EXPECT_EQ(r48.RemainderSize(), 37);  // ceil(6 * 48000 / 7920)

  LinearResample r44(44100, 16000, 7920, 6);
  ASSERT_EQ(r44.FirstInputIndexes().size(), 160u);
  EXPECT_EQ(r44.FirstInputIndexes()[0], -16);
  EXPECT_EQ(r44.Weights()[0].size(), 33u);
  EXPECT_EQ(r44.FirstInputIndexes()[1], -13);
  EXPECT_EQ(r44.FirstInputIndexes()[2], -11);
  r44.Resample(input.data(), 441, false, &output);
  EXPECT_EQ(r44.RemainderSize(), 34);

  // The weights of each phase sum to about 1: a constant stays constant.
  for (const auto &w : r44.Weights()) {
    double sum = 0;
    for (float v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 0.02);
  }
}

// Every pair of accepted rates, coprime ones included, keeps the phase table
// small: about 13 weights per Hz of the highest accepted rate.
TEST(LinearResample, TableIsBoundedForEveryAcceptedRate) {
  const int32_t lo = kMinSamplingRate, hi = kMaxSamplingRate;
  const std::pair<int32_t, int32_t> pairs[] = {
      {hi, lo}, {lo, hi}, {hi - 1, lo + 1}, {lo + 1, hi - 1}, {hi - 1, 16000}, {16000, hi - 1}};
  for (const auto &[in, out] : pairs) {
    const float cutoff = static_cast<float>(0.99 * 0.5 * std::min(in, out));
    LinearResample r(in, out, cutoff, 6);
    EXPECT_LE(r.NumWeights(), 13u * hi) << in << " -> " << out;
  }
}

TEST(LinearResample, Gcd) {
  EXPECT_EQ(LinearResample::Gcd(12, 18), 6);
  EXPECT_EQ(LinearResample::Gcd(-4, 6), 2);
  EXPECT_EQ(LinearResample::Gcd(0, 5), 5);
  EXPECT_EQ(LinearResample::Gcd(7, 0), 7);
  EXPECT_EQ(LinearResample::Gcd(-7, 0), 7);
  EXPECT_EXIT(LinearResample::Gcd(0, 0), ::testing::ExitedWithCode(255),
              "Undefined GCD since m = 0, n = 0.");
}

TEST(LinearResample, RejectsNonPositiveSettings) {
  EXPECT_EXIT(LinearResample(0, 16000, 100, 6), ::testing::ExitedWithCode(255),
              "A resampler needs positive rates, cutoff and zeros");
}

std::vector<float> RandomSignal(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> x(n);
  for (float &v : x) v = dist(gen);
  return x;
}

TEST(LinearResample, ChunkingDoesNotChangeTheOutput) {
  for (int32_t in_rate : {48000, 44100, 8000, 22050}) {
    const std::vector<float> x = RandomSignal(20000, in_rate);
    const float cutoff = 0.99f * 0.5f * std::min(in_rate, 16000);
    LinearResample whole(in_rate, 16000, cutoff, 6);
    std::vector<float> expected;
    whole.Resample(x.data(), static_cast<int32_t>(x.size()), false, &expected);

    LinearResample chunked(in_rate, 16000, cutoff, 6);
    std::mt19937 gen(1);
    std::uniform_int_distribution<int32_t> size(0, 700);
    std::vector<float> got, part;
    for (size_t pos = 0; pos < x.size();) {
      const int32_t n = std::min<int32_t>(size(gen), x.size() - pos);
      chunked.Resample(x.data() + pos, n, false, &part);
      got.insert(got.end(), part.begin(), part.end());
      pos += n;
    }
    EXPECT_EQ(got, expected) << in_rate;  // bit for bit
  }
}

TEST(LinearResample, ToneKeepsItsShapeAndFlushResets) {
  // A 1 kHz tone at 48 kHz becomes the same tone at 16 kHz: output sample s lies at
  // time s / 16000 exactly.
  const int32_t n = 48000;
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = std::sin(2 * kPi * 1000 * i / 48000.0);
  LinearResample resampler(48000, 16000, 7920, 6);
  std::vector<float> y;
  resampler.Resample(x.data(), n, true, &y);
  ASSERT_EQ(y.size(), 16000u);  // with flush nothing is held back
  for (size_t s = 20; s < 15980; ++s) {
    ASSERT_NEAR(y[s], std::sin(2 * kPi * 1000 * s / 16000.0), 0.01) << s;
  }
  // Flushing reset the state: the same input gives the same output again.
  std::vector<float> again;
  resampler.Resample(x.data(), n, true, &again);
  EXPECT_EQ(again, y);
}

TEST(LinearResample, CoprimeRatesNeedSixtyFourBitTicks) {
  // lcm(192001, 16000) = 3072016000 does not fit 32 bits.
  LinearResample resampler(192001, 16000, 7920, 6);
  EXPECT_EQ(resampler.NumOutputSamples(192001, true), 16000);
  EXPECT_EQ(resampler.NumOutputSamples(192001 * 10, true), 160000);
  const int64_t held = resampler.NumOutputSamples(192001, false);
  EXPECT_GE(held, 15990);
  EXPECT_LT(held, 16000);

  const std::vector<float> x(192001, 0.5f);
  std::vector<float> y;
  resampler.Resample(x.data(), 192001, false, &y);
  EXPECT_EQ(static_cast<int64_t>(y.size()), held);
  EXPECT_NEAR(y[8000], 0.5f, 0.01f);
}

}  // namespace
}  // namespace tovana

// Per-chunk feature normalisations.
#include "csrc/feature-normalization.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovana {
namespace {

TEST(FeatureNormalization, Cases) {
  enum Kind { kWhisper, kPerFeature };
  struct Case {
    const char *name;
    Kind kind;
    int32_t frames;
    int32_t dim;
    std::vector<float> input;
    std::vector<float> expected;
  };
  // After the log and the clamp, a Whisper value becomes (x + 4) / 4: 100 gives (2 + 4) / 4 = 1.5,
  // the floor gives (-6 + 4) / 4 = -0.5, and a zero, whose log is held at -10, gives -1.5.
  const Case cases[] = {
      {"whisper zeros", kWhisper, 2, 2, {0, 0, 0, 0}, {-1.5f, -1.5f, -1.5f, -1.5f}},
      // log10 gives 2 and -10; the floor is 2 - 8 = -6.
      {"whisper clamp", kWhisper, 1, 2, {100, 1e-20f}, {1.5f, -0.5f}},
      {"whisper empty", kWhisper, 0, 80, {}, {}},
      {"per-feature single frame", kPerFeature, 1, 3, {1, -2, 7}, {0, 0, 0}},
      // Mean 2, standard deviation 1 (divided by T): scale 1 / 1.00001.
      {"per-feature two frames", kPerFeature, 2, 2, {1, 10, 3, 10},
       {-0.99999f, 0, 0.99999f, 0}},
      {"per-feature no frames", kPerFeature, 0, 4, {}, {}},
  };
  for (const Case &c : cases) {
    std::vector<float> v = c.input;
    // A stray value after the block must stay untouched.
    v.push_back(123.0f);
    if (c.kind == kWhisper) {
      NormalizeWhisperFeatures(v.data(), c.frames, c.dim);
    } else {
      NormalizePerFeature(v.data(), c.frames, c.dim);
    }
    // Stops a row whose two lists differ in length before the loop can index past the end of v.
    ASSERT_EQ(v.size(), c.expected.size() + 1) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Tight enough to tell 0.99999 from 1, so the 0.00001 added to the deviation is checked too.
      EXPECT_NEAR(v[i], c.expected[i], 1e-6) << c.name << " " << i;
    }
    // With zero frames the stray value is v[0], so a single write shows here.
    EXPECT_EQ(v.back(), 123.0f) << c.name;
  }
}

TEST(FeatureNormalization, PerFeatureStandardisesEachColumn) {
  // Three frames of two dimensions with different scales.
  std::vector<float> v = {1, 100, 2, 300, 6, 200};
  NormalizePerFeature(v.data(), 3, 2);
  for (int j = 0; j < 2; ++j) {
    double mean = 0, var = 0;
    for (int i = 0; i < 3; ++i) mean += v[i * 2 + j];
    mean /= 3;
    for (int i = 0; i < 3; ++i) var += (v[i * 2 + j] - mean) * (v[i * 2 + j] - mean);
    EXPECT_NEAR(mean, 0, 1e-6) << j;
    // The divisor is T = 3; normalising by T - 1 would give 2/3 here.
    EXPECT_NEAR(var / 3, 1, 1e-3) << j;
  }
  // Flipped signs would pass the mean and variance checks, so column 0 must also keep its order 1,
  // 2, 6.
  EXPECT_LT(v[0], v[2]);
  EXPECT_LT(v[2], v[4]);
}

}  // namespace
}  // namespace tovana

// The numeric steps of Paraformer decoding, on hand-computed values.
#include "csrc/paraformer-steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovana {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

TEST(ParaformerStepsTest, LowFrameRateStacksOverlappingWindows) {
  // Frame t holds {10t, 10t + 1}.
  std::vector<float> frames;
  for (int t = 0; t < 5; ++t) frames.insert(frames.end(), {10.0f * t, 10.0f * t + 1});
  EXPECT_THAT(StackLowFrameRate(frames.data(), 5, 2, 3, 2),
              ElementsAre(0, 1, 10, 11, 20, 21, 20, 21, 30, 31, 40, 41));
  // A window wider than the frames stacks nothing.
  EXPECT_TRUE(StackLowFrameRate(frames.data(), 2, 2, 3, 2).empty());

  // The usual chunk: 61 frames, windows of 7 every 6 -> 10 frames, the last
  // ending on frame 60.
  std::vector<float> chunk(61);
  for (int t = 0; t < 61; ++t) chunk[t] = static_cast<float>(t);
  std::vector<float> lfr = StackLowFrameRate(chunk.data(), 61, 1, 7, 6);
  ASSERT_EQ(lfr.size(), 70u);
  EXPECT_EQ(lfr[7], 6);
  EXPECT_EQ(lfr[69], 60);
}

TEST(ParaformerStepsTest, CmvnAddsTheNegativeMeanThenScales) {
  std::vector<float> frames = {3, 4, 5, 6};
  ApplyCmvn({-1, 2}, {2, 0.5f}, &frames);
  EXPECT_THAT(frames, ElementsAre(4, 3, 8, 4));
}

TEST(ParaformerStepsTest, PositionalCodeSinesThenCosines) {
  // Two frames of 4 at positions 1 and 2; rate of j = 1 is expf(-0.033011973).
  std::vector<float> frames(8, 0.0f);
  frames[0] = 10;  // the code is added
  AddPositionalCode(1, 4, &frames);
  const float r = 0.96752703f;
  EXPECT_THAT(frames, Pointwise(FloatNear(1e-6f),
                                std::vector<float>{10 + std::sin(1.0f), std::sin(r),
                                                   std::cos(1.0f), std::cos(r), std::sin(2.0f),
                                                   std::sin(2 * r), std::cos(2.0f),
                                                   std::cos(2 * r)}));
  EXPECT_NEAR(frames[5], 0.93438846, 1e-6);

  // The slowest rate of a 560-wide frame is 1e-4: at position 10000 its
  // angle is 1.
  std::vector<float> wide(560, 0.0f);
  AddPositionalCode(10000, 560, &wide);
  EXPECT_NEAR(wide[0], -0.30561439, 1e-4);
  EXPECT_NEAR(wide[280], -0.95215537, 1e-4);
  EXPECT_NEAR(wide[279], 0.84147098, 1e-3);
  EXPECT_NEAR(wide[559], 0.54030231, 1e-3);
}

TEST(ParaformerStepsTest, ContextWeightsAreZeroedWithinBounds) {
  std::vector<float> a(10, 1.0f);
  ZeroContextWeights(5, 3, a.data(), 10);
  EXPECT_THAT(a, ElementsAre(0, 0, 0, 0, 0, 1, 1, 0, 0, 0));
  // Fewer weights than context frames: all of them, nothing beyond.
  std::vector<float> shorter(7, 1.0f);
  ZeroContextWeights(5, 3, shorter.data(), 6);
  EXPECT_THAT(shorter, ElementsAre(0, 0, 0, 0, 0, 0, 1));
  ZeroContextWeights(5, 3, nullptr, 0);
}

TEST(ParaformerStepsTest, IntegrateAndFireCarriesWeightAndValue) {
  // 0.4 + 0.4 + 0.2 fire at the third frame; 0.2 of it is carried.
  std::vector<float> cache(2, 0.0f);
  float integrate = 0;
  const float alphas[] = {0.4f, 0.4f, 0.4f};
  const float frames[] = {1, 0, 0, 1, 1, 1};
  std::vector<float> fired = IntegrateAndFire(alphas, frames, 3, 2, &cache, &integrate);
  EXPECT_THAT(fired, Pointwise(FloatNear(1e-6f), std::vector<float>{0.6f, 0.6f}));
  EXPECT_NEAR(integrate, 0.2f, 1e-6);
  EXPECT_THAT(cache, Pointwise(FloatNear(1e-6f), std::vector<float>{0.2f, 0.2f}));

  // The next call continues: 0.2 + 0.3 stay below 1, then 0.5 of the second
  // frame fires and 0.4 of it is carried.
  const float alphas2[] = {0.3f, 0.9f};
  const float frames2[] = {2, 0, 0, 2};
  fired = IntegrateAndFire(alphas2, frames2, 2, 2, &cache, &integrate);
  EXPECT_THAT(fired, Pointwise(FloatNear(1e-6f), std::vector<float>{0.8f, 1.2f}));
  EXPECT_NEAR(integrate, 0.4f, 1e-6);
  EXPECT_THAT(cache, Pointwise(FloatNear(1e-6f), std::vector<float>{0.0f, 0.8f}));

  // Below the threshold nothing fires; a frame fires at most one token.
  std::vector<float> c(1, 0.0f);
  float w = 0;
  const float low[] = {0.25f, 0.5f};
  const float ones[] = {1, 1};
  EXPECT_TRUE(IntegrateAndFire(low, ones, 2, 1, &c, &w).empty());
  EXPECT_EQ(w, 0.75f);
  EXPECT_THAT(c, ElementsAreArray({0.75f}));
  const float big[] = {2.5f};
  EXPECT_EQ(IntegrateAndFire(big, ones, 1, 1, &c, &w).size(), 1u);
  EXPECT_EQ(w, 2.25f);
}

}  // namespace
}  // namespace tovana

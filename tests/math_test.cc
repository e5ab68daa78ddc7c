#include "csrc/math.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace tovana {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(MathTest, ArgMaxTakesTheFirstLargest) {
  std::vector<float> x = {1, 3, 3, 2};
  EXPECT_EQ(ArgMax(x.data(), 4), 1);
  std::vector<float> y = {-5, -1, -2, -1, -9, 0.5f, 0.25f, 0.5f, 0.5f};
  EXPECT_EQ(ArgMax(y.data(), y.size()), 5);
  EXPECT_EQ(ArgMax(y.data(), 1), 0);
}

TEST(MathTest, TopkIndex) {
  std::vector<float> x = {0.1f, 0.5f, 0.3f};
  struct Case {
    int32_t n;
    int32_t k;
    std::vector<int32_t> expected;
  } cases[] = {
      {3, 2, {1, 2}}, {3, 3, {1, 2, 0}}, {3, 5, {1, 2, 0}},
      {3, 0, {}},     {3, -1, {}},       {0, 2, {}},
      {1, 2, {0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " k=" << c.k);
    EXPECT_EQ(TopkIndex(x.data(), c.n, c.k), c.expected);
  }
}

TEST(MathTest, TopkIndexNeverLetsALaterEqualValueDisplaceAHeldOne) {
  std::vector<float> same = {2, 2, 2};
  EXPECT_THAT(TopkIndex(same.data(), 3, 1), ElementsAre(0));

  std::vector<float> x = {5, 4, 4};
  EXPECT_THAT(TopkIndex(x.data(), 3, 2), ElementsAre(0, 1));

  // Index 2 enters by beating the held 1; index 3 only equals what is held.
  std::vector<float> y = {4, 1, 4, 4};
  EXPECT_THAT(TopkIndex(y.data(), 4, 2), UnorderedElementsAre(0, 2));
}

// The same indices in the same order as std::partial_sort of all indices,
// ties included, over values drawn from a few levels.
TEST(MathTest, TopkIndexIsThePartialSortOfAllIndices) {
  std::mt19937 rng(3);
  for (int32_t trial = 0; trial < 2000; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 40);
    const int32_t levels = 1 + static_cast<int32_t>(rng() % 6);
    std::vector<float> x(n);
    for (float &v : x) v = static_cast<float>(rng() % levels);
    for (int32_t k : {1, 2, 4, 8, n}) {
      std::vector<int32_t> all(n);
      std::iota(all.begin(), all.end(), 0);
      const int32_t m = std::min(k, n);
      std::partial_sort(all.begin(), all.begin() + m, all.end(),
                        [&x](int32_t a, int32_t b) { return x[a] > x[b]; });
      all.resize(m);
      ASSERT_EQ(TopkIndex(x.data(), n, k), all) << "trial " << trial << " k " << k;
    }
  }
}

TEST(MathTest, LogSoftmax) {
  const float ln2 = std::log(2.0f);
  std::vector<float> x = {0, 0};
  LogSoftmax(x.data(), 2);
  EXPECT_FLOAT_EQ(x[0], -ln2);
  EXPECT_FLOAT_EQ(x[1], -ln2);

  // Shifting every value changes nothing, even far from zero; the
  // probabilities sum to one.
  std::vector<float> a = {1, 2, 3, -4};
  std::vector<float> b = {1001, 1002, 1003, 996};
  LogSoftmax(a.data(), 4);
  LogSoftmax(b.data(), 4);
  float sum = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(a[i], b[i], 1e-5f) << i;
    sum += std::exp(a[i]);
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(a[2], -std::log(std::exp(-2.0f) + std::exp(-1.0f) + 1 + std::exp(-7.0f)));
}

// Bit for bit the plain definition: the first maximum, then the sum of exp in
// index order, in single precision; at every width around the blocks the
// loops work in, with the maximum anywhere, infinities and signed zeros.
TEST(MathTest, LogSoftmaxIsThePlainSumInIndexOrder) {
  auto plain = [](std::vector<float> x) {
    const float m = *std::max_element(x.begin(), x.end());
    float sum = 0;
    for (float v : x) sum += std::exp(v - m);
    const float offset = std::log(sum) + m;
    for (float &v : x) v -= offset;
    return x;
  };
  for (int32_t n : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129, 500}) {
    for (int32_t peak = 0; peak < n; peak += std::max(1, n / 5)) {
      std::vector<float> x(n);
      for (int32_t i = 0; i < n; ++i) x[i] = std::sin(0.7f * static_cast<float>(i)) * 9.0f;
      x[peak] = 12.5f;
      std::vector<float> got = x;
      LogSoftmax(got.data(), n);
      const std::vector<float> want = plain(x);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << n << " " << peak << " " << i;
      }
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> edges = {
      {-0.0f, 0.0f, -0.0f}, {-0.0f, -0.0f, -1, -0.0f, -2, -3, -4, -5, -6, -0.0f, 0.0f},
      {-inf, 1, -inf, 2, -inf, 3, -inf, 4, -inf, 5}, {1, 2, 3, 4, 5, 6, 7, 8, inf, 1}};
  for (const auto &x : edges) {
    std::vector<float> got = x;
    LogSoftmax(got.data(), static_cast<int32_t>(x.size()));
    const std::vector<float> want = plain(x);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), x.size() * sizeof(float)), 0);
  }
}

TEST(MathTest, LogSoftmaxRowsAreIndependent) {
  const float ln2 = std::log(2.0f);
  std::vector<float> x = {0, 0, 1, 1, 5, -100};
  LogSoftmax(x.data(), 2, 2);
  EXPECT_THAT(x, ElementsAre(-ln2, -ln2, -ln2, -ln2, 5, -100));  // third row untouched

  std::vector<float> y = {0, 100, 100, 0};
  LogSoftmax(y.data(), 2, 2);
  EXPECT_FLOAT_EQ(y[1], y[2]);
  EXPECT_FLOAT_EQ(y[0], y[3]);
}

}  // namespace
}  // namespace tovana

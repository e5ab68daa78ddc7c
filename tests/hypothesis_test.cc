#include "csrc/hypothesis.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovana {
namespace {

Ort::Value Scores(float v) {
  Ort::AllocatorWithDefaultOptions allocator;
  int64_t shape[] = {1, 2};
  Ort::Value t = Ort::Value::CreateTensor<float>(allocator, shape, 2);
  t.GetTensorMutableData<float>()[0] = v;
  t.GetTensorMutableData<float>()[1] = v;
  return t;
}

TEST(HypothesisTest, AssignmentAndReplacementAreWholesale) {
  Hypothesis with({1, 2}, -1);
  with.lm_scores = Scores(7);
  with.lm_states.push_back(Scores(8));
  Hypothesis without({1, 2}, -3);

  // No tensor of the old path survives an assignment.
  Hypothesis target = with;
  target = without;
  EXPECT_FALSE(static_cast<bool>(target.lm_scores));
  EXPECT_TRUE(target.lm_states.empty());
  EXPECT_EQ(target.log_prob, -3);

  // Copies are deep.
  Hypothesis copy = with;
  copy.lm_scores.GetTensorMutableData<float>()[0] = 1;
  EXPECT_EQ(with.lm_scores.GetTensorData<float>()[0], 7);

  // A later hypothesis with the same key replaces the earlier one entirely.
  Hypotheses set({with, without});
  ASSERT_EQ(set.Size(), 1u);
  EXPECT_FALSE(static_cast<bool>(set.begin()->second.lm_scores));
  EXPECT_EQ(set.begin()->second.log_prob, -3);
}

}  // namespace
}  // namespace tovana

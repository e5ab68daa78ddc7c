#include "csrc/context-graph.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace tovana {
namespace {

const ContextState *Child(const ContextState *s, int32_t token) {
  return s->next.at(token).get();
}

TEST(ContextGraphTest, SharedPrefixTakesTheLargerScoreDownToEveryNode) {
  // The second phrase raises node 5 after node 6 already existed; node 6's
  // score must follow.
  ContextGraph g({{5, 6}, {5, 7}}, 1.5f, {2, 3});
  const ContextState *n5 = Child(g.Root(), 5);
  EXPECT_FLOAT_EQ(n5->token_score, 3);
  EXPECT_FLOAT_EQ(n5->node_score, 3);
  EXPECT_FLOAT_EQ(Child(n5, 6)->node_score, 5);
  EXPECT_FLOAT_EQ(Child(n5, 7)->node_score, 6);
  EXPECT_FLOAT_EQ(Child(n5, 6)->output_score, 5);
  EXPECT_FLOAT_EQ(Child(n5, 7)->output_score, 6);

  // A broken partial match gives back exactly what it earned.
  auto [s1, st1, m1] = g.Advance(g.Root(), 5, false);
  auto [s2, st2, m2] = g.Advance(st1, 9, false);
  EXPECT_FLOAT_EQ(s1, 3);
  EXPECT_FLOAT_EQ(s1 + s2, 0);
  EXPECT_EQ(st2, g.Root());
  EXPECT_EQ(m2, nullptr);

  // In the other order the first phrase's larger score stays.
  ContextGraph down({{5, 7}, {5, 6}}, 1.5f, {3, 2});
  EXPECT_FLOAT_EQ(Child(down.Root(), 5)->token_score, 3);
  EXPECT_FLOAT_EQ(Child(Child(down.Root(), 5), 6)->node_score, 5);
}

TEST(ContextGraphTest, FailAndOutputLinks) {
  // Phrases [1, 2] and [2].
  ContextGraph g({{1, 2}, {2}}, 1.0f);
  const ContextState *a = Child(g.Root(), 1);
  const ContextState *ab = Child(a, 2);
  const ContextState *b = Child(g.Root(), 2);
  EXPECT_EQ(a->fail, g.Root());
  EXPECT_EQ(ab->fail, b);
  EXPECT_EQ(ab->output, b);
  EXPECT_FLOAT_EQ(ab->output_score, ab->node_score + b->output_score);
  EXPECT_EQ(g.Root()->fail, g.Root());

  // With [1, 2, 3] and [2], the step 1 2 completes [2] through the output
  // link: of the 2 earned on the way only [2]'s 1 is kept, and the path
  // starts over.
  ContextGraph longer({{1, 2, 3}, {2}}, 1.0f);
  auto [s1, st1, m1] = longer.Advance(longer.Root(), 1, false);
  auto [s2, st2, m2] = longer.Advance(st1, 2, false);
  EXPECT_FLOAT_EQ(s1, 1);
  EXPECT_FLOAT_EQ(s2, 0);
  EXPECT_EQ(st2, longer.Root());
  EXPECT_EQ(m2, Child(longer.Root(), 2));
}

TEST(ContextGraphTest, AFailedStepFollowsTheFailChainToTheRoot) {
  // From [1, 2, 3], token 7 fails over [2, 3] and [3] to the root's [7].
  ContextGraph g({{1, 2, 3, 9}, {2, 3, 9}, {3, 9}, {7}}, 1.0f);
  const ContextState *n123 = Child(Child(Child(g.Root(), 1), 2), 3);
  auto [s, st, m] = g.Advance(n123, 7, false);
  EXPECT_FLOAT_EQ(s, 1 - 3);
  EXPECT_EQ(st, g.Root());
  EXPECT_EQ(m, Child(g.Root(), 7));
}

TEST(ContextGraphTest, AdvanceScores) {
  ContextGraph g({{1, 2, 3}}, 2.0f);
  // A token that starts no phrase.
  auto [s0, st0, m0] = g.Advance(g.Root(), 7, false);
  EXPECT_FLOAT_EQ(s0, 0);
  EXPECT_EQ(st0, g.Root());

  // Two of three tokens, then an unrelated one: minus the bonus so far.
  auto [s1, st1, m1] = g.Advance(g.Root(), 1, false);
  auto [s2, st2, m2] = g.Advance(st1, 2, false);
  auto [s3, st3, m3] = g.Advance(st2, 9, false);
  EXPECT_FLOAT_EQ(s1 + s2, 4);
  EXPECT_FLOAT_EQ(s3, -4);
  EXPECT_EQ(st3, g.Root());

  // Completing the phrase (non-strict): only the last token's score, back to root.
  auto [s4, st4, m4] = g.Advance(st2, 3, false);
  EXPECT_FLOAT_EQ(s4, 2);
  EXPECT_EQ(st4, g.Root());
  ASSERT_NE(m4, nullptr);
  EXPECT_TRUE(m4->is_end);
  // Strict mode stays on the end node and adds its output score.
  auto [s5, st5, m5] = g.Advance(st2, 3, true);
  EXPECT_FLOAT_EQ(s5, 2 + 6);
  EXPECT_EQ(st5, m4);

  // A broken match that restarts a phrase: [1, 1] gives back 2 and earns 2.
  auto [s6, st6, m6] = g.Advance(st1, 1, false);
  EXPECT_FLOAT_EQ(s6, 0);
  EXPECT_EQ(st6, st1);
}

TEST(ContextGraphTest, ZeroBoostMeansDefaultAndEmptyPhrasesAddNothing) {
  ContextGraph g({{4}, {}, {5}}, 1.5f, {0, 9, 2});
  EXPECT_FLOAT_EQ(Child(g.Root(), 4)->token_score, 1.5f);
  EXPECT_FLOAT_EQ(Child(g.Root(), 5)->token_score, 2);
  EXPECT_EQ(g.Root()->next.size(), 2u);
}

// Scores of the largest magnitude the hotword text may give keep every score
// of the graph and of Advance finite, even where sums of sums meet: every
// prefix of a run of 7s is a phrase, so a deep node's output score adds the
// node scores of all the ends on its output chain. (3.4e38, which the text
// refuses, made a two-token phrase's node score inf and Advance NaN.)
TEST(ContextGraphTest, ScoresAtTheBoundStayFinite) {
  constexpr int32_t kLength = 1000;
  for (float score : {kMaxHotwordScore, -kMaxHotwordScore}) {
    std::vector<std::vector<int32_t>> phrases;
    for (int32_t n = 1; n <= kLength; ++n) phrases.push_back(std::vector<int32_t>(n, 7));
    phrases.push_back({7, 8});
    ContextGraph g(phrases, 1.5f, std::vector<float>(phrases.size(), score));
    const ContextState *state = g.Root();
    for (int32_t step = 0; step < kLength; ++step) {
      for (bool strict : {false, true}) {
        auto [s, next, matched] = g.Advance(state, 7, strict);
        ASSERT_TRUE(std::isfinite(s)) << score << " " << step << " " << strict;
        ASSERT_TRUE(std::isfinite(next->output_score)) << score << " " << step;
        auto [s8, next8, matched8] = g.Advance(state, 8, strict);
        ASSERT_TRUE(std::isfinite(s8)) << score << " " << step << " " << strict;
        ASSERT_TRUE(std::isfinite(next8->node_score)) << score << " " << step;
      }
      state = std::get<1>(g.Advance(state, 7, true));
    }
    EXPECT_EQ(state->level, kLength);
    // The deepest end gathers the node scores of all shallower ends.
    const double expected = static_cast<double>(score) * kLength * (kLength + 1) / 2;
    EXPECT_NEAR(state->output_score, expected, std::fabs(expected) * 1e-4);
  }
}

// Runs `f` on a thread with a 64 KiB stack: room for a few hundred frames,
// far too little for a frame per token of a long phrase, in every build.
void RunOnSmallStack(const std::function<void()> &f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&f));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// One phrase of 100,000 tokens is a chain that deep: building and freeing it
// must not take a stack frame per token, which a small stack shows. With
// [7, 7] as a phrase too, every deep node's output link is the [7, 7] end, as
// walking the fail chain finds.
TEST(ContextGraphTest, LongRepetitivePhrase) {
  constexpr int32_t kLength = 100000;
  std::unique_ptr<ContextGraph> g;
  RunOnSmallStack([&g] {
    g = std::make_unique<ContextGraph>(
        std::vector<std::vector<int32_t>>{std::vector<int32_t>(kLength, 7), {7, 7}}, 1.0f);
  });
  ASSERT_NE(g, nullptr);
  const ContextState *two = Child(Child(g->Root(), 7), 7);
  const ContextState *node = two;
  for (int32_t level = 3; level <= kLength; ++level) {
    node = Child(node, 7);
    ASSERT_EQ(node->output, two) << level;
    ASSERT_EQ(node->fail->level, level - 1) << level;
  }
  EXPECT_TRUE(node->is_end);
  EXPECT_FLOAT_EQ(node->output_score, kLength + two->output_score);
  RunOnSmallStack([&g] { g.reset(); });
  EXPECT_EQ(g, nullptr);
}

}  // namespace
}  // namespace tovana

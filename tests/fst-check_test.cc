#include "peltofst/csrc/fst-check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fst/vector-fst.h"

namespace peltofst {
namespace {

using Arcs = std::vector<std::tuple<int, int, float, int>>;  // from, ilabel, weight, to

fst::StdVectorFst Build(int num_states, const Arcs &arcs) {
  fst::StdVectorFst f;
  for (int s = 0; s < num_states; ++s) f.AddState();
  f.SetStart(0);
  for (const auto &[from, ilabel, weight, to] : arcs) {
    f.AddArc(from, fst::StdArc(ilabel, 0, weight, to));
  }
  return f;
}

TEST(FstCheckTest, OnlyNegativeInputEpsilonCyclesAreRefused) {
  struct Case {
    const char *what;
    int num_states;
    Arcs arcs;
    std::string why;
  } cases[] = {
      {"negative self-loop", 1, {{0, 0, -0.5f, 0}}, "an epsilon cycle of negative cost"},
      {"negative pair", 2, {{0, 0, -1, 1}, {1, 0, 0.5f, 0}}, "an epsilon cycle of negative cost"},
      {"zero-cost pair", 2, {{0, 0, -1, 1}, {1, 0, 1, 0}}, ""},
      {"negative cycle on a label", 2, {{0, 3, -1, 1}, {1, 0, -1, 0}}, ""},
      {"negative arcs without a cycle", 3, {{0, 0, -1, 1}, {1, 0, -1, 2}, {0, 0, -5, 2}}, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CheckEpsilonCycles(Build(c.num_states, c.arcs)), c.why) << c.what;
  }
}

// The search for a negative cycle is bounded: a ring whose cost spreads one
// state per round over all its arcs is refused rather than checked for long.
TEST(FstCheckTest, CycleSearchIsBounded) {
  const int n = 20000;
  Arcs ring;
  for (int s = 0; s < n; ++s) {
    ring.emplace_back(s, 0, s == 1 ? -1.0f : s == 2 ? 1.0f : 0.0f, (s + n - 1) % n);
  }
  EXPECT_EQ(CheckEpsilonCycles(Build(n, ring)),
            "epsilon cycles too large to check for negative cost");
}

}  // namespace
}  // namespace peltofst

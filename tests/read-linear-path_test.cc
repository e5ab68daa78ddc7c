/*
 * Builds small lattices by hand and runs ReadLinearPath on them. A single chain must give its
 * nonzero input labels, its nonzero output labels and its total weight, while a lattice that is
 * not one finite chain makes the call return false. A lattice with no start state is a success
 * with empty labels.
 */
#include "csrc/read-linear-path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fst/vector-fst.h"

namespace tovana {
namespace {

using pelto_decoder::Lattice;
using pelto_decoder::LatticeArc;
using pelto_decoder::LatticeWeight;

TEST(ReadLinearPathTest, LabelsAndWeightOfALinearPath) {
  Lattice fst;
  for (int i = 0; i < 4; ++i) fst.AddState();
  fst.SetStart(0);
  fst.AddArc(0, LatticeArc(1, 0, LatticeWeight(1, 2), 1));
  fst.AddArc(1, LatticeArc(0, 7, LatticeWeight(0.5f, 0), 2));
  fst.AddArc(2, LatticeArc(3, 8, LatticeWeight(0, 1), 3));
  // The final weight counts too. Times adds each component, so the total is 1 + 0.5 + 0 + 2 = 3.5
  // and 2 + 0 + 1 + 0 = 3.
  fst.SetFinal(3, LatticeWeight(2, 0));
  std::vector<int32_t> in, out;
  LatticeWeight w;
  ASSERT_TRUE(ReadLinearPath(fst, &in, &out, &w));
  EXPECT_EQ(in, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(out, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(w, LatticeWeight(3.5f, 3));
  EXPECT_TRUE(ReadLinearPath(fst, nullptr, nullptr, nullptr));
}

TEST(ReadLinearPathTest, NonLinearFstsAreRefusedAndOutputsKept) {
  const std::vector<int32_t> kept = {42};
  // The outputs are filled with known values first, so a refusal that had already written part of
  // a path would show.
  auto check = [&](const Lattice &fst) {
    std::vector<int32_t> in = kept, out = kept;
    LatticeWeight w(5, 5);
    EXPECT_FALSE(ReadLinearPath(fst, &in, &out, &w));
    EXPECT_EQ(in, kept);
    EXPECT_EQ(out, kept);
    EXPECT_EQ(w, LatticeWeight(5, 5));
  };
  Lattice branching;
  branching.AddState();
  branching.AddState();
  branching.SetStart(0);
  branching.AddArc(0, LatticeArc(1, 1, LatticeWeight::One(), 1));
  // Both arcs lead to state 1, so it is the second arc that makes this lattice non-linear, not a
  // second destination.
  branching.AddArc(0, LatticeArc(2, 2, LatticeWeight::One(), 1));
  branching.SetFinal(1, LatticeWeight::One());
  check(branching);

  Lattice final_with_arc;
  final_with_arc.AddState();
  final_with_arc.AddState();
  final_with_arc.SetStart(0);
  final_with_arc.SetFinal(0, LatticeWeight::One());
  final_with_arc.AddArc(0, LatticeArc(1, 1, LatticeWeight::One(), 1));
  final_with_arc.SetFinal(1, LatticeWeight::One());
  check(final_with_arc);

  Lattice dead_end;  // not final and no arc
  dead_end.AddState();
  dead_end.SetStart(0);
  check(dead_end);

  Lattice cycle;  // one arc per state, but never final
  cycle.AddState();
  cycle.SetStart(0);
  // Following the single arc would never end here, so a reader has to notice the loop to return at
  // all.
  cycle.AddArc(0, LatticeArc(1, 1, LatticeWeight::One(), 0));
  check(cycle);
}

TEST(ReadLinearPathTest, NoStartStateIsAnEmptyPathOfWeightZero) {
  Lattice empty;
  std::vector<int32_t> in = {1}, out = {2};
  LatticeWeight w;
  ASSERT_TRUE(ReadLinearPath(empty, &in, &out, &w));
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(std::isinf(w.Value1()) && std::isinf(w.Value2()));
}

}  // namespace
}  // namespace tovana

/*
 * Checks that RemoveEpsilonsLocally, which edits its FST in place, leaves the labels and weights
 * of the paths as they were. For chains, Linear builds the lattice and ReadLinear sums it up
 * before and after the call. The branching case uses a tropical FST and lists its paths with a
 * recursive walk, because ReadLinear follows only the first arc of each state.
 */
#include "pelto-decoder/csrc/remove-eps-local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "fst/vector-fst.h"
#include "pelto-decoder/csrc/lattice-weight.h"

namespace pelto_decoder {
namespace {

using W = LatticeWeight;

struct Path {
  std::vector<int> ilabels, olabels;
  // One is the identity of Times, so a path without arcs weighs just its final weight.
  W weight = W::One();
  int num_arcs = 0;
};

// Follows a linear lattice from its start state.
Path ReadLinear(const Lattice &lat) {
  Path p;
  // The lattice needs a start state and no cycle: the loop below stops only at a state without
  // arcs.
  int s = lat.Start();
  while (true) {
    fst::ArcIterator<Lattice> aiter(lat, s);
    if (aiter.Done()) break;
    const LatticeArc &arc = aiter.Value();
    if (arc.ilabel != 0) p.ilabels.push_back(arc.ilabel);
    if (arc.olabel != 0) p.olabels.push_back(arc.olabel);
    p.weight = Times(p.weight, arc.weight);
    ++p.num_arcs;
    s = arc.nextstate;
  }
  p.weight = Times(p.weight, lat.Final(s));
  return p;
}

// The nextstate of the given arcs is ignored. Each arc is copied and pointed at a newly added
// state, which is why the cases can write 0 there. With no arcs the one state is both start and
// final.
Lattice Linear(const std::vector<LatticeArc> &arcs, W final_weight) {
  Lattice lat;
  int s = lat.AddState();
  lat.SetStart(s);
  for (LatticeArc arc : arcs) {
    arc.nextstate = lat.AddState();
    lat.AddArc(s, arc);
    s = arc.nextstate;
  }
  lat.SetFinal(s, final_weight);
  return lat;
}

TEST(RemoveEpsLocalTest, KeepsLabelsAndWeightOfALinearPath) {
  struct Case {
    std::vector<LatticeArc> arcs;
    int max_arcs;
  } cases[] = {
      {{LatticeArc(1, 0, W(1, 2), 0), LatticeArc(0, 7, W(0.5f, 0), 0),
        LatticeArc(3, 0, W(0, 1), 0)},
       2},
      {{LatticeArc(0, 0, W(1, 0), 0), LatticeArc(2, 0, W(0, 3), 0),
        LatticeArc(0, 0, W(0.25f, 0), 0), LatticeArc(0, 9, W(0, 0), 0)},
       2},
      {{LatticeArc(4, 5, W(1, 1), 0), LatticeArc(6, 7, W(2, 2), 0)}, 2},
  };
  // max_arcs demands that epsilons really go. In the first case 1:0, 0:7, 3:0 can shrink to two
  // arcs such as 1:7, 3:0; in the last there is nothing to remove and both arcs may stay.
  for (const auto &c : cases) {
    Lattice lat = Linear(c.arcs, W(0.125f, 0));
    const Path before = ReadLinear(lat);
    RemoveEpsilonsLocally(&lat);
    const Path after = ReadLinear(lat);
    EXPECT_EQ(after.ilabels, before.ilabels);
    EXPECT_EQ(after.olabels, before.olabels);
    // Removal may add the weights up in another order, so rounding can differ slightly.
    EXPECT_TRUE(ApproxEqual(after.weight, before.weight))
        << after.weight << " vs " << before.weight;
    EXPECT_LE(after.num_arcs, c.max_arcs);
  }
  Lattice lat = Linear(cases[0].arcs, W(0.125f, 0));
  RemoveEpsilonsLocally(&lat);
  const Path p = ReadLinear(lat);
  EXPECT_EQ(p.ilabels, (std::vector<int>{1, 3}));
  EXPECT_EQ(p.olabels, (std::vector<int>{7}));
}

TEST(RemoveEpsLocalTest, EmptyFstStaysEmpty) {
  Lattice lat;
  RemoveEpsilonsLocally(&lat);
  EXPECT_EQ(lat.NumStates(), 0);
}

// A branching FST over the tropical semiring: every path keeps its labels
// and weight.
TEST(RemoveEpsLocalTest, BranchingPathsKeepTheirWeights) {
  fst::StdVectorFst f;
  for (int i = 0; i < 5; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, fst::StdArc(0, 0, 1.0f, 1));  // epsilon into a branching state
  f.AddArc(1, fst::StdArc(2, 3, 0.5f, 2));
  f.AddArc(1, fst::StdArc(4, 0, 2.0f, 3));
  f.AddArc(3, fst::StdArc(0, 5, 0.25f, 4));
  f.SetFinal(2, 0.0f);
  f.SetFinal(4, 1.0f);
  RemoveEpsilonsLocally(&f);
  // Enumerate both paths: (2:3, 1.5) and (4:5, 4.25).
  std::vector<std::pair<std::vector<int>, float>> paths;
  // A std::function lets the lambda call itself. The recursion ends because the FST has no cycle.
  std::function<void(int, std::vector<int>, float)> walk = [&](int s, std::vector<int> labels,
                                                               float w) {
    if (f.Final(s) != fst::TropicalWeight::Zero()) {
      paths.emplace_back(labels, w + f.Final(s).Value());
    }
    for (fst::ArcIterator<fst::StdVectorFst> aiter(f, s); !aiter.Done(); aiter.Next()) {
      std::vector<int> next = labels;
      if (aiter.Value().ilabel) next.push_back(aiter.Value().ilabel);
      // Output labels are stored negated so that one list holds both sides: 2:3 becomes {2, -3}.
      // Epsilons add nothing, so 4:0 followed by 0:5 gives the same {4, -5} as a single arc 4:5.
      if (aiter.Value().olabel) next.push_back(-aiter.Value().olabel);
      walk(aiter.Value().nextstate, next, w + aiter.Value().weight.Value());
    }
  };
  walk(f.Start(), {}, 0);
  // Sorting makes the checks independent of the order in which the arcs are stored.
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].first, (std::vector<int>{2, -3}));
  EXPECT_FLOAT_EQ(paths[0].second, 1.5f);
  EXPECT_EQ(paths[1].first, (std::vector<int>{4, -5}));
  // The weight is 1 + 2 + 0.25 on the arcs plus 1 at the final state.
  EXPECT_FLOAT_EQ(paths[1].second, 4.25f);
}

}  // namespace
}  // namespace pelto_decoder

/*
 * Checks a two-part cost weight as a semiring, in its text and binary forms, and as the arc weight
 * of an OpenFst lattice. The first two tests use bare weights; the last builds a small graph,
 * trims it with Connect and sends it through a stream, so it depends on both the arithmetic and
 * the binary form.
 */
#include "pelto-decoder/csrc/lattice-weight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "fst/connect.h"
#include "fst/vector-fst.h"

namespace pelto_decoder {
namespace {

using W = LatticeWeight;
const float kInf = std::numeric_limits<float>::infinity();

TEST(LatticeWeightTest, SemiringOperations) {
  EXPECT_EQ(W::One(), W(0, 0));
  EXPECT_EQ(W::Zero(), W(kInf, kInf));
  EXPECT_EQ(W::Type(), "lattice4");
  EXPECT_EQ(LatticeArc::Type(), "lattice4");
  EXPECT_EQ(Times(W(1, 2), W(3, 4)), W(4, 6));
  // Plus is the better weight: smaller sum, then smaller graph cost, then the first.
  EXPECT_EQ(Plus(W(1, 2), W(0, 4)), W(1, 2));
  // Both sums are 3, so the lower first cost decides: 1 beats 2.
  EXPECT_EQ(Plus(W(2, 1), W(1, 2)), W(1, 2));
  EXPECT_EQ(Plus(W(1, 2), W::Zero()), W(1, 2));
  EXPECT_EQ(Plus(W::Zero(), W(1, 2)), W(1, 2));
  EXPECT_EQ(Divide(W(1, 2), W(1, 2)), W(0, 0));
  EXPECT_EQ(Divide(W(5, 7), W(1, 2)), W(4, 5));
  EXPECT_EQ(Divide(W(1, 2), W::Zero()), W::Zero());
  EXPECT_EQ(Divide(W::Zero(), W(1, 2)), W::Zero());
  // One infinite part is enough to give Zero; plain subtraction would leave the mixed pair (inf,
  // -1).
  EXPECT_EQ(Divide(W(kInf, 1), W(1, 2)), W::Zero());
  EXPECT_TRUE(W(1, 2).Member());
  EXPECT_TRUE(W::Zero().Member());
  EXPECT_FALSE(W::NoWeight().Member());
  EXPECT_FALSE(W(-kInf, 0).Member());
  EXPECT_TRUE(ApproxEqual(W(1, 2), W(1.0000001f, 2)));
  // Rounds to the nearest multiple of 0.5: 1.26 / 0.5 = 2.52, which rounds to 3 steps, or 1.5.
  EXPECT_EQ(W(1.26f, 2).Quantize(0.5f), W(1.5f, 2));
  EXPECT_EQ(W(1, 2).Hash(), W(1, 2).Hash());
}

TEST(LatticeWeightTest, TextAndBinaryForms) {
  std::stringstream text;
  text << W(1.5f, -2);
  EXPECT_EQ(text.str(), "1.5,-2");
  W back;
  text >> back;
  EXPECT_EQ(back, W(1.5f, -2));

  std::stringstream binary;
  W(3, 4).Write(binary);
  W read;
  read.Read(binary);
  EXPECT_EQ(read, W(3, 4));
}

TEST(LatticeWeightTest, LatticeFstsWorkWithOpenFst) {
  Lattice lat;
  for (int i = 0; i < 4; ++i) lat.AddState();
  lat.SetStart(0);
  lat.AddArc(0, LatticeArc(1, 2, W(1, 1), 1));
  lat.AddArc(1, LatticeArc(3, 0, W(0, 2), 2));
  lat.AddArc(0, LatticeArc(5, 5, W(1, 0), 3));  // state 3 is a dead end
  lat.SetFinal(2, W(0.5f, 0));
  // Drops state 3, which reaches no final state, together with the arc leading to it; the path 0,
  // 1, 2 remains.
  fst::Connect(&lat);
  EXPECT_EQ(lat.NumStates(), 3);
  int num_arcs = 0;
  for (fst::StateIterator<Lattice> siter(lat); !siter.Done(); siter.Next()) {
    for (fst::ArcIterator<Lattice> aiter(lat, siter.Value()); !aiter.Done(); aiter.Next()) {
      ++num_arcs;
    }
  }
  EXPECT_EQ(num_arcs, 2);

  // The arc type is registered, so the generic reader knows the lattice.
  std::stringstream stream;
  ASSERT_TRUE(lat.Write(stream, fst::FstWriteOptions("lattice")));
  // Read returns a raw pointer that the caller owns, and null on failure, hence the check before
  // it is used.
  std::unique_ptr<fst::Fst<LatticeArc>> read(
      fst::Fst<LatticeArc>::Read(stream, fst::FstReadOptions("lattice")));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Type(), "vector");
  EXPECT_EQ(read->Final(2), W(0.5f, 0));
}

}  // namespace
}  // namespace pelto_decoder

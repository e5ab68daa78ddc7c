/*
 * Joins small tensors along one axis and checks shape and contents of the result. Input values
 * count upwards from a different start for each tensor, so the expected lists show which input
 * every output value came from and in which order. The cases run from a single input through the
 * first, middle and last axis to half-precision values. The death tests then pin the messages
 * printed before the process exits on inputs that do not fit together.
 */
#include "csrc/cat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/tensor-test-util.h"

namespace tovana {
namespace {

using test::MakeTensor;
using test::Data;
using test::Shape;
using ::testing::ElementsAre;

// Values start, start + 1, ... in row-major order.
template <typename T>
Ort::Value Iota(const std::vector<int64_t> &shape, T start) {
  // The int64_t seed makes the product 64 bits wide; an extent of 0 gives no values.
  int64_t n = std::accumulate(shape.begin(), shape.end(), int64_t{1}, std::multiplies<>());
  std::vector<T> data(n);
  std::iota(data.begin(), data.end(), start);
  return MakeTensor<T>(shape, data);
}

TEST(CatTest, SingleTensorIsASeparateCopyWhateverTheAxis) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value a = Iota<float>({2, 3}, 0);
  // Axis 5 does not exist in a tensor of rank 2, which shows that the axis is not looked at when
  // there is nothing to join.
  Ort::Value c = Cat(allocator, {&a}, 5);
  EXPECT_THAT(Shape(c), ElementsAre(2, 3));
  // Writing to the result and finding the input unchanged proves that they do not share a buffer.
  c.GetTensorMutableData<float>()[0] = 100;
  EXPECT_THAT(Data<float>(a), ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_THAT(Data<float>(c), ElementsAre(100, 1, 2, 3, 4, 5));
}

TEST(CatTest, Axis0AppendsTheBuffers) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value a = Iota<int64_t>({1, 2}, 0);
  Ort::Value b = Iota<int64_t>({2, 2}, 10);
  // An Ort::Value does not reveal its element type at compile time, so int64_t has to be named;
  // calls without it work on float.
  Ort::Value c = Cat<int64_t>(allocator, {&a, &b}, 0);
  EXPECT_THAT(Shape(c), ElementsAre(3, 2));
  EXPECT_THAT(Data<int64_t>(c), ElementsAre(0, 1, 10, 11, 12, 13));
}

TEST(CatTest, Axis1InterleavesTheBlocks) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value a = Iota<float>({2, 1, 3}, 0);    // blocks {0 1 2} {3 4 5}
  Ort::Value b = Iota<float>({2, 2, 3}, 100);  // blocks {100..105} {106..111}
  // For each of the 2 outer rows, 1 * 3 values of a are followed by 2 * 3 values of b, which makes
  // 9 values per output row.
  Ort::Value c = Cat(allocator, {&a, &b}, 1);
  EXPECT_THAT(Shape(c), ElementsAre(2, 3, 3));
  EXPECT_THAT(Data<float>(c), ElementsAre(0, 1, 2, 100, 101, 102, 103, 104, 105,  //
                                          3, 4, 5, 106, 107, 108, 109, 110, 111));
}

TEST(CatTest, LastAxisAndEmptyExtents) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value a = Iota<float>({2, 1}, 0);
  Ort::Value empty = MakeTensor<float>({2, 0}, {});
  Ort::Value b = Iota<float>({2, 2}, 10);
  // Each row takes 1, 0 and 2 values from the three inputs, so the empty one leaves no trace.
  Ort::Value c = Cat(allocator, {&a, &empty, &b}, 1);
  EXPECT_THAT(Shape(c), ElementsAre(2, 3));
  EXPECT_THAT(Data<float>(c), ElementsAre(0, 10, 11, 1, 12, 13));
}

TEST(CatTest, Float16) {
  Ort::AllocatorWithDefaultOptions allocator;
  auto h = [](uint16_t bits) { return Ort::Float16_t::FromBits(bits); };
  Ort::Value a = MakeTensor<Ort::Float16_t>({2, 1}, {h(0x3c00), h(0x7e01)});
  Ort::Value b = MakeTensor<Ort::Float16_t>({2, 1}, {h(0x8000), h(0xfc00)});
  Ort::Value c = CatFloat16(allocator, {&a, &b}, 1);
  EXPECT_THAT(Shape(c), ElementsAre(2, 2));
  std::vector<uint16_t> bits(4);
  // Bits are compared rather than numbers: 0x7e01 is a NaN, which is unequal even to itself, and
  // 0x8000 is a negative zero, which equals plain zero. Four values of 2 bytes make the 8.
  std::memcpy(bits.data(), c.GetTensorRawData(), 8);
  EXPECT_THAT(bits, ElementsAre(0x3c00, 0x8000, 0x7e01, 0xfc00));
}

TEST(CatDeathTest, ShapeMismatchShowsBothShapes) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value a = Iota<float>({4, 5}, 0);
  Ort::Value b = Iota<float>({4, 6}, 0);
  // Along axis 0 the other extents must agree, and 5 differs from 6. The "[^\n]*" parts skip the
  // log prefix of each line.
  EXPECT_EXIT(Cat(allocator, {&a, &b}, 0), ::testing::ExitedWithCode(255),
              "Incorrect shape in Cat !\n\n"
              "[^\n]* Shape for tensor 0: \n[^\n]* 4 5 \n\n"
              "[^\n]* Shape for tensor 1: \n[^\n]* 4 6 \n\n$");
}

TEST(CatDeathTest, RankMismatchNamesTheTensorIndex) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<Ort::Float16_t> zeros(5, Ort::Float16_t::FromBits(0));
  Ort::Value ok = MakeTensor<Ort::Float16_t>({1, 5}, zeros);
  Ort::Value bad = MakeTensor<Ort::Float16_t>({1, 5, 1}, zeros);
  // Both shapes hold 5 elements, so the rank alone is wrong. The message lists tensor 0 as the
  // reference and then the offending index 2.
  EXPECT_EXIT(CatFloat16(allocator, {&ok, &ok, &bad, &ok, &ok}, 0),
              ::testing::ExitedWithCode(255),
              "Shape for tensor 0: \n[^\n]* 1 5 \n\n"
              "[^\n]* Shape for tensor 2: \n[^\n]* 1 5 1 \n\n$");
}

TEST(CatDeathTest, ElementTypeMismatchIsFatal) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value f = Iota<float>({2, 2}, 0);
  Ort::Value i = Iota<int64_t>({2, 2}, 0);
  // The shapes agree, so the type is the sole difference; 7 and 1 are ONNX's numbers for int64 and
  // float.
  EXPECT_EXIT(Cat(allocator, {&f, &i}, 0), ::testing::ExitedWithCode(255),
              "Incorrect element type in Cat ! Tensor 1 has element type 7, expected 1\n");
}

}  // namespace
}  // namespace tovana

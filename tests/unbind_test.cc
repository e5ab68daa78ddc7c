/*
 * Tests that Unbind splits a tensor along one axis into pieces that keep that axis with extent 1.
 * The first tests use small tensors whose values show which source element landed where, then come
 * the edge extents 1 and 0. The round-trip test joins tensors with Cat or CatFloat16 and expects
 * Unbind to return the same bits, and the last test covers a mismatched element type, which ends
 * the process.
 */
#include "csrc/unbind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "csrc/cat.h"
#include "tests/tensor-test-util.h"

namespace tovana {
namespace {

using test::MakeTensor;
using test::Data;
using test::Shape;
using ::testing::ElementsAre;

// Every type other than int64 and float counts as 2 bytes, which fits the Float16 tensors used
// here.
size_t Bytes(const Ort::Value &v) {
  auto info = v.GetTensorTypeAndShapeInfo();
  size_t size = info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64   ? 8
                : info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ? 4
                                                                               : 2;
  return info.GetElementCount() * size;
}

// Compares raw bytes because by value a NaN differs from itself and negative zero equals zero.
// Type, shape and size are checked first, so memcmp reads the same length from both.
bool SameBits(const Ort::Value &a, const Ort::Value &b) {
  return a.GetTensorTypeAndShapeInfo().GetElementType() ==
             b.GetTensorTypeAndShapeInfo().GetElementType() &&
         Shape(a) == Shape(b) && Bytes(a) == Bytes(b) &&
         std::memcmp(a.GetTensorRawData(), b.GetTensorRawData(), Bytes(a)) == 0;
}

TEST(UnbindTest, RowsOfAMatrix) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value x = MakeTensor<float>({3, 2}, {0, 1, 10, 11, 20, 21});
  std::vector<Ort::Value> rows = Unbind(allocator, &x, 0);
  ASSERT_EQ(rows.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_THAT(Shape(rows[k]), ElementsAre(1, 2));
    // Row k was filled with 10k and 10k + 1, so row 2 must read 20, 21.
    EXPECT_THAT(Data<float>(rows[k]), ElementsAre(10 * k, 10 * k + 1));
  }
}

TEST(UnbindTest, MiddleAxisKeepsTheAxis) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<int64_t> data(2 * 3 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = i;
  Ort::Value x = MakeTensor<int64_t>({2, 3, 4}, data);
  std::vector<Ort::Value> pieces = Unbind<int64_t>(allocator, &x, 1);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_THAT(Shape(pieces[1]), ElementsAre(2, 1, 4));
  // Element (a, b, c) holds 12a + 4b + c. Fixing b = 1 leaves 4 to 7 for a = 0 and 16 to 19 for a
  // = 1.
  EXPECT_THAT(Data<int64_t>(pieces[1]), ElementsAre(4, 5, 6, 7, 16, 17, 18, 19));
}

TEST(UnbindTest, ExtentOneCopiesAndExtentZeroGivesNothing) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value x = MakeTensor<float>({2, 1}, {1, 2});
  std::vector<Ort::Value> one = Unbind(allocator, &x, 1);
  ASSERT_EQ(one.size(), 1u);
  // A single piece has the same contents as the input but must own a separate buffer.
  EXPECT_NE(one[0].GetTensorRawData(), x.GetTensorRawData());
  EXPECT_TRUE(SameBits(one[0], x));

  Ort::Value empty = MakeTensor<float>({2, 0, 3}, {});
  EXPECT_TRUE(Unbind(allocator, &empty, 1).empty());
}

// Cat over tensors of extent 1, then Unbind on the same axis, gives them back.
TEST(UnbindTest, InvertsCatBitForBit) {
  Ort::AllocatorWithDefaultOptions allocator;
  for (int32_t axis : {0, 1}) {
    SCOPED_TRACE(axis);
    std::vector<int64_t> shape = {2, 2, 3};
    // Either axis leaves 1 * 2 * 3 = 6 elements, which is the size of the data vectors below.
    shape[axis] = 1;

    std::vector<Ort::Value> f, i, h;
    for (int k = 0; k < 3; ++k) {
      std::vector<float> fd(6);
      std::vector<int64_t> id(6);
      std::vector<Ort::Float16_t> hd(6);
      for (int e = 0; e < 6; ++e) {
        fd[e] = k * 10.5f - e;
        // For k = 2, e = 1 this is 2^41 - 1, which neither 32 bits nor a float can hold, so a
        // narrowing copy would be noticed.
        id[e] = (int64_t{k} << 40) - e;
        // Includes NaN payloads and negative zero: copied, never converted.
        hd[e] = Ort::Float16_t::FromBits(static_cast<uint16_t>(0x7c01 + 0x1111 * k + e));
      }
      f.push_back(MakeTensor<float>(shape, fd));
      i.push_back(MakeTensor<int64_t>(shape, id));
      h.push_back(MakeTensor<Ort::Float16_t>(shape, hd));
    }
    h[0].GetTensorMutableData<Ort::Float16_t>()[0] = Ort::Float16_t::FromBits(0x8000);

    auto ptrs = [](const std::vector<Ort::Value> &v) {
      return std::vector<const Ort::Value *>{&v[0], &v[1], &v[2]};
    };
    Ort::Value fc = Cat<float>(allocator, ptrs(f), axis);
    Ort::Value ic = Cat<int64_t>(allocator, ptrs(i), axis);
    Ort::Value hc = CatFloat16(allocator, ptrs(h), axis);
    // Three tensors of extent 1 join to extent 3, so Unbind must yield three pieces again.
    EXPECT_EQ(Shape(fc)[axis], 3);

    std::vector<Ort::Value> fu = Unbind<float>(allocator, &fc, axis);
    std::vector<Ort::Value> iu = Unbind<int64_t>(allocator, &ic, axis);
    std::vector<Ort::Value> hu = Unbind<Ort::Float16_t>(allocator, &hc, axis);
    ASSERT_EQ(fu.size(), 3u);
    ASSERT_EQ(iu.size(), 3u);
    ASSERT_EQ(hu.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(SameBits(fu[k], f[k])) << k;
      EXPECT_TRUE(SameBits(iu[k], i[k])) << k;
      EXPECT_TRUE(SameBits(hu[k], h[k])) << k;
    }
  }
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(UnbindDeathTest, ElementTypeMismatchIsFatal) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value x = MakeTensor<float>({2, 2}, {1, 2, 3, 4});
  // The statement runs in a child process. On POSIX exit(-1) is seen as status 255, and in the
  // message 1 and 7 are the ONNX codes for float and int64.
  EXPECT_EXIT(Unbind<int64_t>(allocator, &x, 0), ::testing::ExitedWithCode(255),
              "Incorrect element type in Unbind ! The tensor has element type 1, expected 7\n");
}

}  // namespace
}  // namespace tovana

/*
 * Exercises the tensor and metadata helpers that the models share. The first half builds small
 * tensors and checks copying, viewing, filling and rearranging them by value and by buffer
 * address, which tells a copy from a view. The second half reads two fixture models, one with
 * metadata and one without, through sessions opened once for the whole suite. Fatal errors are
 * checked as child processes that exit with 255 and print a given message.
 */
#include "csrc/onnx-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tensor-test-util.h"
#include "csrc/session.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::MakeTensor;
using test::Data;
using test::Shape;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A deep copy: same type, shape and bytes, in a buffer of its own.
template <typename T>
void ExpectClones(const std::vector<int64_t> &shape, const std::vector<T> &data) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value src = MakeTensor<T>(shape, data);
  Ort::Value copy = Clone(allocator, &src);
  EXPECT_EQ(copy.GetTensorTypeAndShapeInfo().GetElementType(),
            src.GetTensorTypeAndShapeInfo().GetElementType());
  EXPECT_EQ(Shape(copy), shape);
  // An empty tensor has no bytes to compare, and its data address says nothing about sharing.
  if (data.empty()) return;
  EXPECT_NE(copy.GetTensorRawData(), src.GetTensorRawData());
  // Bytes are compared, not values: NaN is unequal to itself, and -0.0 equals 0.0, so == would
  // fail on the first and miss a lost sign on the second.
  EXPECT_EQ(std::memcmp(copy.GetTensorRawData(), data.data(), data.size() * sizeof(T)), 0);
}

TEST(CloneTest, CopiesEverySupportedType) {
  {
    SCOPED_TRACE("float32");
    ExpectClones<float>({2, 2}, {1.5f, -0.0f, NAN, 4});
  }
  {
    SCOPED_TRACE("int32, empty");
    ExpectClones<int32_t>({2, 0}, {});
  }
  {
    SCOPED_TRACE("uint16");
    ExpectClones<uint16_t>({3}, {1, 0xffff, 7});
  }
  {
    SCOPED_TRACE("int64");
    ExpectClones<int64_t>({1, 2}, {std::numeric_limits<int64_t>::min(), 5});
  }
  {
    SCOPED_TRACE("float16");
    // Built from bit patterns, so no conversion from float can alter them before the comparison.
    ExpectClones<Ort::Float16_t>(
        {2}, {Ort::Float16_t::FromBits(0x3c00), Ort::Float16_t::FromBits(0x7e01)});
  }
}

TEST(CloneTest, BoolIsFatalButCanBeViewed) {
  std::vector<int64_t> shape = {3};
  // A plain array, because std::vector<bool> packs its elements and has no bool buffer to lend to
  // a tensor.
  bool data[] = {true, false, true};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  Ort::Value flags = Ort::Value::CreateTensor<bool>(mem, data, 3, shape.data(), 1);

  Ort::Value view = View(&flags);
  EXPECT_EQ(view.GetTensorTypeAndShapeInfo().GetElementType(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
  // The view points at the very array that flags borrows, so the array must outlive both.
  EXPECT_EQ(view.GetTensorData<bool>(), data);

  Ort::AllocatorWithDefaultOptions allocator;
  // 9 is ONNX Runtime's number for the bool element type.
  EXPECT_EXIT(Clone(allocator, &flags), ::testing::ExitedWithCode(255),
              "Unsupported type: 9\n\n");
}

TEST(ViewTest, SharesTheBuffer) {
  Ort::Value t = MakeTensor<float>({2, 3}, {0, 1, 2, 3, 4, 5});
  Ort::Value v = View(&t);
  EXPECT_EQ(Shape(v), Shape(t));
  // Written through the view and read through the original, which a copy would fail.
  v.GetTensorMutableData<float>()[4] = 40;
  EXPECT_EQ(t.GetTensorData<float>()[4], 40);
}

TEST(CopyValueTest, ConstructAndAssign) {
  Ort::Value empty{nullptr};
  // The cast reads the raw handle: copying an empty value gives another empty value instead of
  // failing.
  EXPECT_EQ(static_cast<OrtValue *>(CopyConstructValue(empty)), nullptr);

  Ort::Value src = MakeTensor<int64_t>({2}, {3, 4});
  Ort::Value copy = CopyConstructValue(src);
  EXPECT_NE(copy.GetTensorRawData(), src.GetTensorRawData());
  EXPECT_THAT(Data<int64_t>(copy), ElementsAre(3, 4));

  // An empty source leaves the target's tensor in place, as does self-assignment.
  const void *before = copy.GetTensorRawData();
  CopyAssignValue(copy, empty);
  CopyAssignValue(copy, copy);
  EXPECT_EQ(copy.GetTensorRawData(), before);

  // Three elements go into a target that held two, so assignment has to take over the source's
  // shape and cannot reuse the old buffer as it is.
  Ort::Value other = MakeTensor<int64_t>({3}, {7, 8, 9});
  CopyAssignValue(copy, other);
  EXPECT_NE(copy.GetTensorRawData(), other.GetTensorRawData());
  EXPECT_THAT(Data<int64_t>(copy), ElementsAre(7, 8, 9));
}

TEST(FillTest, EveryElement) {
  Ort::Value f = MakeTensor<float>({2, 2}, {1, 2, 3, 4});
  Fill(&f, 1.5f);
  EXPECT_THAT(Data<float>(f), ElementsAre(1.5f, 1.5f, 1.5f, 1.5f));
  Fill(&f, -0.0f);  // not all-zero bytes: the sign must stay
  for (float x : Data<float>(f)) EXPECT_TRUE(std::signbit(x));
  // A literal 0 is an int and picks the int32 overload. This works on floats because both have 4
  // bytes and zero bits mean 0.0. The tensor holds -0.0 at this point, so the sign bits must be
  // cleared too.
  Fill(&f, 0);  // the int32 overload zeroes float32 states
  for (float x : Data<float>(f)) EXPECT_FALSE(std::signbit(x) || x != 0);

  Ort::Value i32 = MakeTensor<int32_t>({3}, {0, 0, 0});
  Fill(&i32, int32_t{-7});
  EXPECT_THAT(Data<int32_t>(i32), ElementsAre(-7, -7, -7));

  Ort::Value i64 = MakeTensor<int64_t>({3}, {1, 2, 3});
  // The type is spelled out because a bare literal would pick the int32 overload, whose values are
  // narrower than these elements.
  Fill(&i64, int64_t{-1});
  EXPECT_THAT(Data<int64_t>(i64), ElementsAre(-1, -1, -1));
  Fill(&i64, int64_t{0});
  EXPECT_THAT(Data<int64_t>(i64), ElementsAre(0, 0, 0));

  Ort::Value none = MakeTensor<float>({0, 4}, {});
  // With no elements there is nothing to write, and the call must simply return.
  Fill(&none, 2.0f);
}

TEST(FillTest, ValueWiderThanTheElementsIsFatal) {
  Ort::Value f = MakeTensor<float>({2}, {1, 2});
  // Two 8-byte values would need 16 bytes where the float tensor has 8, so the size is checked
  // even when the value is zero. Element type 1 is float.
  EXPECT_EXIT(Fill(&f, int64_t{0}), ::testing::ExitedWithCode(255),
              "Cannot fill a tensor of element type 1 with a 8-byte value");
}

TEST(ReshuffleTest, Transpose12) {
  Ort::AllocatorWithDefaultOptions allocator;
  // [2, 3, 2]: x[b][t][c] = 100 b + 10 t + c
  std::vector<float> x;
  for (int b = 0; b < 2; ++b)
    for (int t = 0; t < 3; ++t)
      for (int c = 0; c < 2; ++c) x.push_back(100 * b + 10 * t + c);
  Ort::Value in = MakeTensor<float>({2, 3, 2}, x);
  // The last two axes swap: out[b][c][t] is in[b][t][c]. The input's [1][2][0] = 120 lands at
  // [1][0][2], position 1 * 6 + 0 * 3 + 2 = 8.
  Ort::Value out = Transpose12(allocator, &in);
  EXPECT_THAT(Shape(out), ElementsAre(2, 2, 3));
  EXPECT_THAT(Data<float>(out),
              ElementsAre(0, 10, 20, 1, 11, 21, 100, 110, 120, 101, 111, 121));

  // With one frame the order of the data stays the same and just the shape changes.
  Ort::Value row = MakeTensor<float>({1, 1, 3}, {1, 2, 3});
  out = Transpose12(allocator, &row);
  EXPECT_THAT(Shape(out), ElementsAre(1, 3, 1));
  EXPECT_THAT(Data<float>(out), ElementsAre(1, 2, 3));
}

TEST(ReshuffleTest, GetEncoderOutFrame) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<float> x(2 * 3 * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = i;
  Ort::Value in = MakeTensor<float>({2, 3, 2}, x);
  // Frame 1 of row b starts at b * 6 + 1 * 2, so the values are 2, 3 and 8, 9. The frame axis
  // disappears from the shape.
  Ort::Value out = GetEncoderOutFrame(allocator, &in, 1);
  EXPECT_THAT(Shape(out), ElementsAre(2, 2));
  EXPECT_THAT(Data<float>(out), ElementsAre(2, 3, 8, 9));
}

TEST(ReshuffleTest, RepeatRows) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value in = MakeTensor<float>({3, 2}, {0, 1, 10, 11, 20, 21});
  // The list holds running totals, one entry more than there are rows. Row i is repeated by the
  // difference of entries i and i + 1: 2, 0 and 3 times here, so the middle row vanishes. The last
  // entry is the output's row count.
  Ort::Value out = RepeatRows(allocator, &in, {0, 2, 2, 5});
  EXPECT_THAT(Shape(out), ElementsAre(5, 2));
  EXPECT_THAT(Data<float>(out), ElementsAre(0, 1, 0, 1, 20, 21, 20, 21, 20, 21));
}

// The metadata fixtures: one key per reading rule (see make_metadata_models.py).
class MetaDataTest : public ::testing::Test {
 protected:
  // Runs once, before the first test object is built, whose constructor already needs the
  // sessions. The environment comes first because both sessions are opened in it.
  static void SetUpTestSuite() {
    env_ = new Ort::Env(CreateEnv());
    Ort::SessionOptions options;
    std::string path = test::FixturePath("metadata.onnx");
    session_ = new Ort::Session(*env_, path.c_str(), options);
    path = test::FixturePath("no_metadata.onnx");
    bare_session_ = new Ort::Session(*env_, path.c_str(), options);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the sessions go before the environment they were opened in.
    delete bare_session_;
    delete session_;
    delete env_;
  }

  MetaDataTest()
      : meta_(session_->GetModelMetadata()), bare_meta_(bare_session_->GetModelMetadata()) {}

  // Static because the suite's set-up has no test object to store them in.
  static Ort::Env *env_;
  static Ort::Session *session_;
  static Ort::Session *bare_session_;
  Ort::AllocatorWithDefaultOptions allocator_;
  Ort::ModelMetadata meta_;
  Ort::ModelMetadata bare_meta_;
};

Ort::Env *MetaDataTest::env_ = nullptr;
Ort::Session *MetaDataTest::session_ = nullptr;
Ort::Session *MetaDataTest::bare_session_ = nullptr;

TEST_F(MetaDataTest, InputAndOutputNames) {
  std::vector<std::string> names;
  std::vector<const char *> ptrs;
  GetInputNames(session_, &names, &ptrs);
  EXPECT_THAT(names, ElementsAre("x", "y"));
  ASSERT_EQ(ptrs.size(), 2u);
  // The pointers refer to the strings in names, so they hold as long as that vector is left
  // unchanged.
  EXPECT_EQ(ptrs[1], names[1].c_str());

  // The vectors are used again without clearing; the old names must be replaced, not added to.
  GetOutputNames(session_, &names, &ptrs);
  EXPECT_THAT(names, ElementsAre("sum", "y_out"));
  EXPECT_EQ(ptrs[0], names[0].c_str());
}

TEST_F(MetaDataTest, LookupAndPrint) {
  EXPECT_EQ(LookupCustomModelMetaData(meta_, "text", allocator_), "hello world");
  // A key with an empty value and an absent key look the same through this lookup.
  EXPECT_EQ(LookupCustomModelMetaData(meta_, "empty", allocator_), "");
  EXPECT_EQ(LookupCustomModelMetaData(meta_, "absent", allocator_), "");

  std::ostringstream os;
  PrintModelMetadata(os, meta_);
  std::string text = os.str();
  EXPECT_THAT(text, HasSubstr("vocab_size=500\n"));
  EXPECT_THAT(text, HasSubstr("text=hello world\n"));
  EXPECT_THAT(text, HasSubstr("empty=\n"));
  // One line per key, so adding a key to the fixture changes this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);

  std::ostringstream bare;
  PrintModelMetadata(bare, bare_meta_);
  EXPECT_EQ(bare.str(), "");
}

TEST_F(MetaDataTest, Integers) {
  struct Case {
    const char *key;
    int32_t value;
  } cases[] = {{"vocab_size", 500}, {"trailing", 12}, {"letters", 0},
               {"spaces", 7},       {"plus", 8},      {"int32_max", 2147483647}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReadMetaDataInt(meta_, c.key, allocator_), c.value);
    // The default -5 must not show through while the key holds a value, even when that value is 0.
    EXPECT_EQ(ReadMetaDataIntOr(meta_, c.key, -5, allocator_), c.value);
  }
  // Missing or empty: the default, unchecked.
  EXPECT_EQ(ReadMetaDataIntOr(meta_, "absent", -5, allocator_), -5);
  EXPECT_EQ(ReadMetaDataIntOr(meta_, "empty", 80, allocator_), 80);
}

TEST_F(MetaDataTest, ListsAndTexts) {
  // List elements may be negative, whereas ReadMetaDataInt refuses -3.
  EXPECT_THAT(ReadMetaDataIntList(meta_, "int_list", allocator_), ElementsAre(1, 2, -3));
  EXPECT_THAT(ReadMetaDataFloatList(meta_, "float_list", allocator_),
              ElementsAre(0.5f, -1.0f, std::numeric_limits<float>::infinity()));
  EXPECT_EQ(ReadMetaDataString(meta_, "text", allocator_), "hello world");
  EXPECT_EQ(ReadMetaDataStringOr(meta_, "text", "x", allocator_), "hello world");
  EXPECT_EQ(ReadMetaDataStringOr(meta_, "absent", "x", allocator_), "x");
  // Empty text counts as missing here and gives the default.
  EXPECT_EQ(ReadMetaDataStringOr(meta_, "empty", "x", allocator_), "x");
  EXPECT_EQ(ReadMetaDataStringAllowEmpty(meta_, "text", allocator_), "hello world");
  EXPECT_EQ(ReadMetaDataStringAllowEmpty(meta_, "absent", allocator_), "");
}

// Stands for a model's reading function: failures are reported under its name.
void InitEncoder(const Ort::ModelMetadata &meta, OrtAllocator *allocator) {
  // The reported name has to be that of the function making this call, not that of the reader, so
  // the test depends on the name InitEncoder.
  ReadMetaDataInt(meta, "vocab_size", allocator);
}

TEST_F(MetaDataTest, MissingRequiredKeyIsFatal) {
  EXPECT_EXIT(InitEncoder(bare_meta_, allocator_), ::testing::ExitedWithCode(255),
              ":InitEncoder:[0-9]+ 'vocab_size' does not exist in the metadata\n");
  // A required string that is present but empty stops the load just as an absent one does.
  EXPECT_EXIT(ReadMetaDataString(meta_, "empty", allocator_), ::testing::ExitedWithCode(255),
              "'empty' does not exist in the metadata\n");
  EXPECT_EXIT(ReadMetaDataIntList(bare_meta_, "int_list", allocator_),
              ::testing::ExitedWithCode(255), "'int_list' does not exist in the metadata\n");
}

TEST_F(MetaDataTest, MissingFloatListIsFatal) {
  // This reader prints the key without quotes, unlike the other readers.
  EXPECT_EXIT(ReadMetaDataFloatList(bare_meta_, "float_list", allocator_),
              ::testing::ExitedWithCode(255), "[0-9] float_list does not exist in the metadata\n");
}

TEST_F(MetaDataTest, InvalidIntegerIsFatal) {
  EXPECT_EXIT(ReadMetaDataInt(meta_, "negative", allocator_), ::testing::ExitedWithCode(255),
              "Invalid value -3 for 'negative'\n");
  // Outside int32: never wrapped into a small or negative number.
  EXPECT_EXIT(ReadMetaDataIntOr(meta_, "too_big", 1, allocator_),
              ::testing::ExitedWithCode(255), "Invalid value 3000000000 for 'too_big'\n");
}

TEST_F(MetaDataTest, InvalidListIsFatal) {
  // One bad element rejects the whole list; no partial result is returned, and the message quotes
  // the full text.
  EXPECT_EXIT(ReadMetaDataIntList(meta_, "bad_int_list", allocator_),
              ::testing::ExitedWithCode(255), "Invalid value '1,2x' for 'bad_int_list'\n");
  EXPECT_EXIT(ReadMetaDataFloatList(meta_, "bad_float_list", allocator_),
              ::testing::ExitedWithCode(255), "Invalid value '1.5,y' for 'bad_float_list'\n");
}

}  // namespace
}  // namespace tovana

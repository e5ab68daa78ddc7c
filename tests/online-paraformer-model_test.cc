// Loading the Paraformer model: metadata, the scaled normalisation, the
// decoder's caches, and the refusal of malformed metadata.
#include "csrc/online-paraformer-model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "csrc/onnx-utils.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// Both arguments are paths below the fixture directory. A test that varies the encoder keeps the
// usual decoder, so a failure comes from the encoder's metadata or from its disagreement with that
// decoder.
OnlineModelConfig Config(const std::string &encoder = "paraformer/encoder.onnx",
                         const std::string &decoder = "paraformer/decoder.onnx") {
  OnlineModelConfig config;
  config.paraformer.encoder = test::FixturePath(encoder);
  config.paraformer.decoder = test::FixturePath(decoder);
  return config;
}

TEST(OnlineParaformerModelTest, MetadataAndScaledNormalisation) {
  OnlineParaformerModel model(Config());
  EXPECT_EQ(model.VocabSize(), 9);
  EXPECT_EQ(model.LfrWindowSize(), 7);
  EXPECT_EQ(model.LfrWindowShift(), 6);
  EXPECT_EQ(model.EncoderOutputSize(), 16);
  EXPECT_EQ(model.DecoderNumBlocks(), 16);
  EXPECT_EQ(model.DecoderKernelSize(), 11);
  // The fixture's "neg_mean" ends in a comma: still 7 x 80 values.
  ASSERT_EQ(model.NegativeMean().size(), 560u);
  // The first and the last of the 560 values, so that a shifted or shortened list would show.
  EXPECT_EQ(model.NegativeMean()[0], -8.0f);
  EXPECT_EQ(model.NegativeMean()[559], -14.0f);
  ASSERT_EQ(model.InverseStdDev().size(), 560u);
  EXPECT_EQ(model.InverseStdDev()[0], 4.0f);  // 1 x sqrt(16)
  EXPECT_EQ(model.InverseStdDev()[1], 8.0f);  // 2 x sqrt(16)

  // The factor follows the model instead of being fixed: here each value must be sqrt(512), about
  // 22.627, where the model above multiplies by 4.
  OnlineParaformerModel wide(Config("paraformer-variants/encoder-512.onnx"));
  for (float v : wide.InverseStdDev()) ASSERT_EQ(v, std::sqrt(512.0f));
  EXPECT_NEAR(wide.InverseStdDev()[0], 22.627417, 1e-5);
}

// Creating the tensor through the allocator gives it its own buffer, so it can be returned and
// moved into the model. That buffer starts uninitialised, hence the fill.
Ort::Value FloatTensor(OrtAllocator *allocator, std::vector<int64_t> shape, float value) {
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  Fill(&v, value);
  return v;
}

Ort::Value Int32Tensor(OrtAllocator *allocator, int32_t value) {
  int64_t shape[] = {1};
  Ort::Value v = Ort::Value::CreateTensor<int32_t>(allocator, shape, 1);
  *v.GetTensorMutableData<int32_t>() = value;
  return v;
}

// Encoder then decoder on one chunk's worth of frames: 20 decoder inputs,
// and every cache comes back one step on.
TEST(OnlineParaformerModelTest, EncoderAndDecoderPassEverythingInDeclaredOrder) {
  OnlineParaformerModel model(Config());
  OrtAllocator *a = model.Allocator();
  // Each of the 18 input rows holds 560 values, 7 stacked frames of 80. The outputs are the
  // encoded rows, their count, and one value per row.
  std::vector<Ort::Value> enc =
      model.ForwardEncoder(FloatTensor(a, {1, 18, 560}, 0.0f), Int32Tensor(a, 18));
  ASSERT_EQ(enc.size(), 3u);
  EXPECT_EQ(enc[0].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 18, 16}));
  EXPECT_EQ(*enc[1].GetTensorData<int32_t>(), 18);
  EXPECT_EQ(enc[2].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 18}));

  std::vector<Ort::Value> caches;
  // A cache holds kernel size - 1 = 10 steps, so its shape is [1, 16, 10]. Each block gets its own
  // value, 2(b + 1), to tell the caches apart.
  for (int32_t b = 0; b < model.DecoderNumBlocks(); ++b) {
    caches.push_back(FloatTensor(a, {1, model.EncoderOutputSize(),
                                     model.DecoderKernelSize() - 1}, 2.0f * (b + 1)));
  }
  // One embedding on the 3000 Hz channel: "好" (7).
  Ort::Value emb = FloatTensor(a, {1, 1, 16}, 0.0f);
  emb.GetTensorMutableData<float>()[7] = 1.0f;
  // The encoder's first two outputs move straight on into the decoder; its third is not a decoder
  // input. With the embedding, its length and 16 caches that makes 4 + 16 = 20.
  std::vector<Ort::Value> out = model.ForwardDecoder(std::move(enc[0]), std::move(enc[1]),
                                                     std::move(emb), Int32Tensor(a, 1),
                                                     std::move(caches));
  // Two outputs come before the 16 caches, so block b's cache is out[2 + b].
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(*out[1].GetTensorData<int64_t>(), 7);
  for (int32_t b = 0; b < 16; ++b) {
    // Block 0 goes from 2 to 3 and block 15 from 32 to 48. A cache returned in another block's
    // place would have a different value.
    EXPECT_EQ(out[2 + b].GetTensorData<float>()[0], 3.0f * (b + 1)) << b;
  }
}

struct BadEncoder {
  const char *file;
  const char *message;
};

class OnlineParaformerModelDeathTest : public testing::TestWithParam<BadEncoder> {};

TEST_P(OnlineParaformerModelDeathTest, MalformedMetadataEndsTheProcess) {
  OnlineModelConfig config = Config(std::string("paraformer-variants/") + GetParam().file);
  // The braces matter: with parentheses this statement would declare a new variable named config
  // instead of building a model from the existing one.
  EXPECT_EXIT(OnlineParaformerModel{config}, ::testing::ExitedWithCode(255), GetParam().message);
}

// In the last case 15 blocks would need 4 + 15 = 19 inputs and 2 + 15 = 17 outputs, while the
// decoder file is made for 16 blocks.
INSTANTIATE_TEST_SUITE_P(
    Variants, OnlineParaformerModelDeathTest,
    testing::Values(
        BadEncoder{"encoder-no-lfr_window_shift.onnx",
                   "'lfr_window_shift' does not exist in the metadata"},
        BadEncoder{"encoder-no-neg_mean.onnx", " neg_mean does not exist in the metadata"},
        BadEncoder{"encoder-bad-neg_mean.onnx", "Invalid value '1.5,abc,2' for 'neg_mean'"},
        BadEncoder{"encoder-window-0.onnx", "Invalid value 0 for 'lfr_window_size'"},
        BadEncoder{"encoder-window-62.onnx", "Invalid value 62 for 'lfr_window_size'"},
        BadEncoder{"encoder-shift-0.onnx", "Invalid value 0 for 'lfr_window_shift'"},
        BadEncoder{"encoder-lengths-differ.onnx",
                   "'neg_mean' has 560 values, but 'inv_stddev' has 559"},
        BadEncoder{"encoder-huge-caches.onnx", "The decoder caches would hold"},
        BadEncoder{"encoder-blocks-15.onnx",
                   "The decoder has 20 inputs and 18 outputs, but 'decoder_num_blocks' 15 asks "
                   "for 19 and 17"}),
    [](const testing::TestParamInfo<BadEncoder> &info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique. "encoder-no-neg_mean.onnx" becomes "encoder_no_neg_mean".
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char &c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace tovana

// The Parakeet unified transducer model on the fixtures of
// tests/fixtures/make_nemo_transducers.py.
#include "csrc/online-transducer-nemo-parakeet-unified-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tensor-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::MakeTensor;
using test::Shape;
using ::testing::ElementsAre;

// As the decoder and joiner are fixed, a variant differs from the base model in its encoder file
// alone.
OnlineModelConfig Config(const std::string &encoder = "parakeet-unified/encoder.onnx") {
  OnlineModelConfig config;
  config.transducer.encoder = test::FixturePath(encoder);
  config.transducer.decoder = test::FixturePath("parakeet-unified/decoder.onnx");
  config.transducer.joiner = test::FixturePath("parakeet-unified/joiner.onnx");
  return config;
}

std::string Variant(const std::string &name) {
  return "parakeet-unified-variants/" + name + ".onnx";
}

TEST(OnlineTransducerNeMoParakeetUnifiedModelTest, ReadsItsMetadata) {
  OnlineTransducerNeMoParakeetUnifiedModel model(Config());
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_EQ(model.FeatureDim(), 80);  // no "feat_dim": the input's channels
  EXPECT_EQ(model.FeatureNormalizationMethod(), "");  // "NA"
  // The window is left + chunk + right, 8 + 16 + 8 = 32 feature frames. Divided by the subsampling
  // factor 4, left and chunk give the 2 and 4 encoder frames below.
  EXPECT_EQ(model.LeftFeatureFrames(), 8);
  EXPECT_EQ(model.ChunkFeatureFrames(), 16);
  EXPECT_EQ(model.RightFeatureFrames(), 8);
  EXPECT_EQ(model.LeftEncoderFrames(), 2);
  EXPECT_EQ(model.ChunkEncoderFrames(), 4);
  EXPECT_EQ(model.TotalFeatureFrames(), 32);
  // A "feat_dim" of 0 counts as not given, so the input's channels decide again.
  EXPECT_EQ(OnlineTransducerNeMoParakeetUnifiedModel(Config(Variant("encoder-feat-dim-0")))
                .FeatureDim(),
            80);

  // The encoder gets one whole window of 32 frames, context included, and its length as a separate
  // int64 tensor.
  Ort::Value x = MakeTensor<float>({1, 32, 80}, std::vector<float>(32 * 80, -16.0f));
  std::vector<Ort::Value> out = model.RunEncoder(std::move(x), MakeTensor<int64_t>({1}, {32}));
  ASSERT_EQ(out.size(), 2u);
  // 32 feature frames over 4 make the 8 encoder frames on the last axis; the channels come before
  // them.
  EXPECT_THAT(Shape(out[0]), ElementsAre(1, 7, 8));
  EXPECT_THAT(Shape(model.GetDecoderInitStates()[0]), ElementsAre(2, 1, 8));
}

TEST(OnlineTransducerNeMoParakeetUnifiedModelDeathTest, BrokenMetadataStopsTheLoad) {
  struct Case {
    const char *variant;
    const char *message;
  };
  // The messages are regular expressions, hence the escaped parentheses. The wrong type differs by
  // one trailing character, so a prefix comparison would let it pass. A "vocab_size" of 0 is
  // reported as 1 because that check sees the count with the blank added.
  const Case cases[] = {
      {"encoder-dynamic-channels",
       "Could not determine feat_dim from metadata or encoder input shape \\(got -1\\)"},
      {"encoder-wrong-type",
       "Expected streaming_model_type=nemo_parakeet_unified_streaming, got: "
       "nemo_parakeet_unified_streaming2"},
      {"encoder-no-type", "'streaming_model_type' does not exist in the metadata"},
      {"encoder-chunk-encoder-0", "Chunk frame counts must be positive: feature=16, encoder=0"},
      {"encoder-vocab-0", "Invalid vocab_size: 1"},
      {"encoder-subsampling-0", "Invalid subsampling_factor: 0"},
      // Bounded before the blank is added and before readiness arithmetic uses it.
      {"encoder-vocab-max",
       "Invalid value 2147483647 for 'vocab_size': at most 1048576 is supported"},
      {"encoder-subsampling-huge",
       "Invalid value 2147483647 for 'subsampling_factor': at most 65536 is supported"},
  };
  for (const Case &c : cases) {
    // The exit happens in a child process, so the loop goes on to the next case.
    EXPECT_EXIT(OnlineTransducerNeMoParakeetUnifiedModel(Config(Variant(c.variant))),
                ::testing::ExitedWithCode(255), c.message)
        << c.variant;
  }
}

}  // namespace
}  // namespace tovana

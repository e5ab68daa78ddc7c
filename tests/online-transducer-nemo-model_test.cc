// The NeMo cache-aware transducer model on the fixtures of
// tests/fixtures/make_nemo_transducers.py.
#include "csrc/online-transducer-nemo-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tensor-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::Data;
using test::MakeTensor;
using test::Shape;
using ::testing::ElementsAre;
using ::testing::Pair;

// The argument replaces the encoder alone. Decoder and joiner stay those of the base fixture, for
// the multilingual encoder and the variants too, so the encoder fixtures have to fit them.
OnlineModelConfig Config(const std::string &encoder = "nemo-transducer/encoder.onnx") {
  OnlineModelConfig config;
  config.transducer.encoder = test::FixturePath(encoder);
  config.transducer.decoder = test::FixturePath("nemo-transducer/decoder.onnx");
  config.transducer.joiner = test::FixturePath("nemo-transducer/joiner.onnx");
  return config;
}

// Gives a path below the fixture root. Config passes it to FixturePath, so it must not be resolved
// here as well.
std::string Variant(const std::string &name) {
  return "nemo-transducer-variants/" + name + ".onnx";
}

TEST(OnlineTransducerNeMoModelTest, ReadsItsMetadata) {
  OnlineTransducerNeMoModel model(Config());
  EXPECT_EQ(model.VocabSize(), 6);  // "vocab_size" 5 plus the blank
  EXPECT_EQ(model.WindowSize(), 20);
  // A window of 20 frames moves on by 16, so neighbouring windows share 4 frames.
  EXPECT_EQ(model.ChunkShift(), 16);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_EQ(model.FeatureDim(), 80);  // from the channel-first input
  EXPECT_EQ(model.FeatureNormalizationMethod(), "per_feature");
  EXPECT_FALSE(model.IsMultilingual());
  // A model that is not multilingual still answers with an id instead of failing. The same 101
  // stands for "auto" in PromptDictionaryFallbacks when no dictionary is usable.
  EXPECT_EQ(model.GetLanguagePromptId("de"), 101);

  // Both variants must give the empty string, so a caller has one value to test for.
  EXPECT_EQ(OnlineTransducerNeMoModel(Config(Variant("encoder-normalize-na")))
                .FeatureNormalizationMethod(),
            "");
  EXPECT_EQ(OnlineTransducerNeMoModel(Config(Variant("encoder-no-normalize")))
                .FeatureNormalizationMethod(),
            "");
}

TEST(OnlineTransducerNeMoModelTest, CachesOfSeveralStreamsFlowThroughOneEncoderCall) {
  OnlineTransducerNeMoModel model(Config());
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < 3; ++j) {
    std::vector<Ort::Value> s;
    // Stream j gets values of its own, for j = 2 the caches 20 and -2 and the length 200, so a
    // mix-up of streams or of states would show in the results below.
    s.push_back(MakeTensor<float>({1, 2, 3, 4}, std::vector<float>(24, 10.0f * j)));
    s.push_back(MakeTensor<float>({1, 2, 4, 2}, std::vector<float>(16, -1.0f * j)));
    s.push_back(MakeTensor<int64_t>({1}, {100 * j}));
    streams.push_back(std::move(s));
  }
  // States are joined along the first axis: three of [1, 2, 3, 4] become [3, 2, 3, 4], and three
  // lengths of [1] become [3]. Ort::Value can be moved but not copied, hence the moves throughout.
  std::vector<Ort::Value> stacked = model.StackStates(std::move(streams));
  EXPECT_THAT(Shape(stacked[0]), ElementsAre(3, 2, 3, 4));
  EXPECT_THAT(Shape(stacked[2]), ElementsAre(3));

  // The caller passes frames before channels, although the encoder's own input is channel first.
  Ort::Value x = MakeTensor<float>({3, 20, 80}, std::vector<float>(3 * 20 * 80, -16.0f));
  std::vector<Ort::Value> out = model.RunEncoder(std::move(x), std::move(stacked), {});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_THAT(Shape(out[0]), ElementsAre(3, 7, 4));  // channel first
  // Output 0 is the encoding. The three after it are the next states in the order in which they
  // were given, which is the order UnStackStates needs.
  std::vector<Ort::Value> next(std::make_move_iterator(out.begin() + 1),
                               std::make_move_iterator(out.end()));
  std::vector<std::vector<Ort::Value>> back = model.UnStackStates(std::move(next));
  ASSERT_EQ(back.size(), 3u);
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_THAT(Shape(back[j][0]), ElementsAre(1, 2, 3, 4));
    // The fixture adds 1 to both caches and 4 to the length. Stream 2 thus goes from 20, -2 and
    // 200 to 21, -1 and 204.
    EXPECT_EQ(Data<float>(back[j][0]), std::vector<float>(24, 10.0f * j + 1));
    EXPECT_EQ(Data<float>(back[j][1]), std::vector<float>(16, -1.0f * j + 1));
    EXPECT_EQ(Data<int64_t>(back[j][2]), std::vector<int64_t>{100 * j + 4});
  }
}

TEST(OnlineTransducerNeMoModelTest, OneStreamsStatesPassThroughUnchanged) {
  OnlineTransducerNeMoModel model(Config());
  std::vector<std::vector<Ort::Value>> one;
  one.push_back(model.GetEncoderInitStates());
  // The address is taken before the states are moved. Finding it again after stacking and after
  // unstacking proves that a batch of one is handed through without a copy.
  const void *data = one[0][0].GetTensorRawData();
  std::vector<Ort::Value> stacked = model.StackStates(std::move(one));
  EXPECT_EQ(stacked[0].GetTensorRawData(), data);
  auto back = model.UnStackStates(std::move(stacked));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0][0].GetTensorRawData(), data);
  // The initial states: zeros of the metadata's shapes, the length int64.
  EXPECT_THAT(Shape(back[0][1]), ElementsAre(1, 2, 4, 2));
  EXPECT_EQ(Data<int64_t>(back[0][2]), std::vector<int64_t>{0});
  auto dec = model.GetDecoderInitStates();
  ASSERT_EQ(dec.size(), 2u);
  EXPECT_THAT(Shape(dec[1]), ElementsAre(2, 1, 8));
}

// The dictionary of the fixture: {"<EN_US>": 7, "de": 9, "en-gb": 8,
// "fr": 1.5, "es": "x", "it": -3}, "auto_prompt_id" 42.
TEST(OnlineTransducerNeMoModelTest, MultilingualPromptsFromTheDictionary) {
  OnlineTransducerNeMoModel model(Config("nemo-transducer-multilingual/encoder.onnx"));
  EXPECT_TRUE(model.IsMultilingual());
  // The unusable ids of "fr", "es" and "it" are dropped. The rest keep the order of the raw keys,
  // not of the cleaned names, where "de" would come before "en-us"; "auto" is added last.
  EXPECT_THAT(model.Languages(),
              ElementsAre(Pair("en-us", 7), Pair("de", 9), Pair("en-gb", 8), Pair("auto", 42)));
  struct Case {
    const char *language;
    int64_t id;
    bool warns;
  };
  // Asking for the automatic prompt, or for nothing, gives 42 silently. "en" is no key itself and
  // gets 7, the id of en-us, which is listed before en-gb. The dropped "fr" and "it" behave like
  // the unknown "xx": 42 with a warning.
  const Case cases[] = {
      {"", 42, false},      {"auto", 42, false}, {" AUTO ", 42, false}, {"de", 9, false},
      {"<DE>", 9, false},   {"en_US", 7, false}, {"en", 7, false},      {"'en-GB'", 8, false},
      {"fr", 42, true},     {"it", 42, true},    {"xx", 42, true},
  };
  for (const Case &c : cases) {
    // Capturing anew for each case keeps an earlier warning from counting for a later language.
    testing::internal::CaptureStderr();
    EXPECT_EQ(model.GetLanguagePromptId(c.language), c.id) << c.language;
    std::string err = testing::internal::GetCapturedStderr();
    // The warning quotes the language as the caller wrote it, not its normalized form.
    EXPECT_EQ(err.find("Unsupported language '" + std::string(c.language) + "'") !=
                  std::string::npos,
              c.warns)
        << c.language << ": " << err;
  }

  // The prompt of each stream reaches the encoder (here its spare channel);
  // a count other than the batch's gives every stream the automatic prompt.
  for (const auto &[ids, want] : std::vector<std::pair<std::vector<int64_t>, std::vector<float>>>{
           {{7, 9}, {7, 9}}, {{7}, {42, 42}}}) {
    std::vector<std::vector<Ort::Value>> two;
    two.push_back(model.GetEncoderInitStates());
    two.push_back(model.GetEncoderInitStates());
    Ort::Value x = MakeTensor<float>({2, 20, 80}, std::vector<float>(2 * 20 * 80, -16.0f));
    // One id for two streams is not applied to the first of them: the 7 is discarded and both get
    // 42.
    auto out = model.RunEncoder(std::move(x), model.StackStates(std::move(two)), ids);
    std::vector<float> enc = Data<float>(out[0]);  // [2, 7, 4]
    // With 4 frames per channel, channel 6 starts at 6 * 4 = 24. The second stream starts at 7 * 4
    // = 28, so its value is at 52.
    EXPECT_EQ(enc[6 * 4], want[0]);
    EXPECT_EQ(enc[28 + 6 * 4], want[1]);
  }
}

TEST(OnlineTransducerNeMoModelTest, PromptDictionaryFallbacks) {
  OnlineTransducerNeMoModel with_auto(Config(Variant("encoder-ml-auto-in-dictionary")));
  // The dictionary's "auto" wins over "auto_prompt_id".
  EXPECT_EQ(with_auto.GetLanguagePromptId("auto"), 5);
  EXPECT_EQ(with_auto.GetLanguagePromptId("EN"), 1);

  for (const char *variant : {"encoder-ml-no-dictionary", "encoder-ml-array"}) {
    // The warning comes from the constructor, so the capture has to surround the load.
    testing::internal::CaptureStderr();
    OnlineTransducerNeMoModel model(Config(Variant(variant)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("usable prompt_dictionary metadata is missing"), std::string::npos)
        << variant;
    // "12abc" and "-4" are not usable ids.
    EXPECT_THAT(model.Languages(), ElementsAre(Pair("auto", 101))) << variant;
  }

  // Of two keys with one name the first in byte order counts; an id beyond
  // 64 bits is not used.
  OnlineTransducerNeMoModel same_name(Config(Variant("encoder-ml-same-name")));
  EXPECT_THAT(same_name.Languages(), ElementsAre(Pair("en", 2), Pair("auto", 101)));
  EXPECT_EQ(same_name.GetLanguagePromptId("en"), 2);
}

TEST(OnlineTransducerNeMoModelTest, NormalizeLanguageName) {
  // Outer blanks go first, then the quotes, then the angle brackets; what is left is lowercased
  // with '_' turned into '-'. In another order the outer blanks would shield the quotes.
  EXPECT_EQ(NormalizeLanguageName(" \"<EN_us>\" "), "en-us");
  EXPECT_EQ(NormalizeLanguageName("'de'"), "de");
  // Blanks inside the brackets stay, as trimming is not repeated after the brackets are removed.
  EXPECT_EQ(NormalizeLanguageName("< zh >"), " zh ");
  // Quotes are removed in pairs, so a single one is kept.
  EXPECT_EQ(NormalizeLanguageName("\""), "\"");
  EXPECT_EQ(NormalizeLanguageName("  "), "");
}

TEST(OnlineTransducerNeMoModelDeathTest, BrokenEncodersStopTheLoad) {
  // EXPECT_EXIT runs the statement in a child process and matches the text as a regular expression
  // against its stderr. The status 255 is what exit(-1) leaves.
  EXPECT_EXIT(OnlineTransducerNeMoModel(Config(Variant("encoder-no-window_size"))),
              ::testing::ExitedWithCode(255), "'window_size' does not exist in the metadata");
  // ONNX Runtime reports a dimension without a fixed size as -1.
  EXPECT_EXIT(OnlineTransducerNeMoModel(Config(Variant("encoder-dynamic-channels"))),
              ::testing::ExitedWithCode(255),
              "Could not determine the feature dimension .*got -1");
  EXPECT_EXIT(OnlineTransducerNeMoModel(Config(Variant("encoder-prompt-not-last"))),
              ::testing::ExitedWithCode(255), "then prompt_index as the last one");
  // Bounded before the blank is added.
  EXPECT_EXIT(OnlineTransducerNeMoModel(Config(Variant("encoder-vocab-max"))),
              ::testing::ExitedWithCode(255),
              "Invalid value 2147483647 for 'vocab_size': at most 1048576 is supported");
  // Each value is allowed; the decoder states they make together (2 x 2^32) are not.
  EXPECT_EXIT(OnlineTransducerNeMoModel(Config(Variant("encoder-decoder-states-huge"))),
              ::testing::ExitedWithCode(255),
              "The decoder's states need 8589934592 values per stream; at most 67108864");
  // The encoder stays the good one here, so the load gets as far as the decoder's own check.
  OnlineModelConfig stateless = Config();
  stateless.transducer.decoder = test::FixturePath("probe/two-outputs.onnx");
  // Braces are needed: with parentheses around a plain name the statement would declare a variable
  // called stateless instead of building a model from it.
  EXPECT_EXIT(OnlineTransducerNeMoModel{stateless}, ::testing::ExitedWithCode(255),
              "The decoder has 1 inputs and 2 outputs; it needs 4 inputs");
}

}  // namespace
}  // namespace tovana

// Audio in, text out through the plain C interface for the NeMo cache-aware
// and the Parakeet unified transducers, with the NeMo tone fixtures: 400 Hz
// "HI", 1000 Hz "THERE", 2000 Hz "WORLD", 3000 Hz "S", 5000 Hz <unk>; the
// blank is the last token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "csrc/context-graph.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::FeedAndDecode;
using test::Segment;
using test::Synthesize;

const std::vector<Segment> &kSpeech = test::kToneSpeech;

struct Family {
  const char *name;
  const char *dir;
  const char *method;
  float last_timestamp;  // of the second "HI"
};

class NeMoE2eTest : public testing::TestWithParam<Family> {
 protected:
  void SetUp() override { Configure(GetParam().dir, GetParam().method); }

  void Configure(const std::string &dir, const char *method) {
    encoder_ = test::FixturePath(dir + "/encoder.onnx");
    decoder_ = test::FixturePath(dir + "/decoder.onnx");
    joiner_ = test::FixturePath(dir + "/joiner.onnx");
    tokens_ = test::FixturePath(dir + "/tokens.txt");
    test::SetTransducer(&config_, encoder_, decoder_, joiner_, tokens_);
    config_.decoding_method = method;
  }

  std::string encoder_, decoder_, joiner_, tokens_;
  TovanaOnlineRecognizerConfig config_;
};

TEST_P(NeMoE2eTest, TonesBecomeTextTokensAndTimestamps) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize(kSpeech));

  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  ASSERT_NE(result, nullptr);
  // <unk> (5000 Hz) is emitted by the search and dropped from the text.
  EXPECT_STREQ(result->text, "HI THERE WORLDS HI");
  ASSERT_EQ(result->count, 5);
  EXPECT_EQ(test::Tokens(result), (std::vector<std::string>{" HI", " THERE", " WORLD", "S", " HI"}));
  // Output frames 8, 23, 31, 39, 49 at 10 ms x subsampling 4. Frame 49 is
  // where the 400 Hz tone fades in: the beam finds it likelier to start one
  // frame later.
  const float expected[] = {0.32f, 0.92f, 1.24f, 1.56f, GetParam().last_timestamp};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(result->timestamps[i], expected[i], 1e-5) << i;
  auto json = nlohmann::json::parse(result->json);
  ASSERT_EQ(json["ys_probs"].size(), 5u);
  for (const auto &p : json["ys_probs"]) EXPECT_LE(p.get<double>(), 0.0);
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_P(NeMoE2eTest, EndpointThenResetStartsTheNextSegment) {
  config_.enable_endpoint = 1;
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize({{0, 0.32f}, {1000, 0.4f}}));
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);

  // Rule 2 (1.2 s of trailing silence after speech).
  const int32_t chunks = test::FeedSilenceUntilEndpoint(r, s, 300);
  ASSERT_LT(chunks, 300);
  EXPECT_GT(chunks, 50);
  const TovanaOnlineRecognizerResult *first = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(first->text, "THERE");
  TovanaDestroyOnlineRecognizerResult(first);

  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  FeedAndDecode(r, s, Synthesize({{2000, 0.4f}, {0, 0.6f}}));
  const TovanaOnlineRecognizerResult *second = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(second->text, "WORLD");
  auto json = nlohmann::json::parse(second->json);
  EXPECT_EQ(json["segment"], 1);
  EXPECT_GT(json["start_time"].get<double>(), 1.5);
  ASSERT_EQ(second->count, 1);
  EXPECT_LT(second->timestamps[0], 0.5);  // relative to the segment start
  TovanaDestroyOnlineRecognizerResult(second);

  // A segment without tokens keeps its number across a reset.
  TovanaOnlineStreamReset(r, s);
  FeedAndDecode(r, s, Synthesize({{0, 0.5f}}));
  TovanaOnlineStreamReset(r, s);
  FeedAndDecode(r, s, Synthesize({{400, 0.3f}, {0, 0.6f}}));
  const TovanaOnlineRecognizerResult *third = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(third->text, "HI");
  EXPECT_EQ(nlohmann::json::parse(third->json)["segment"], 2);
  TovanaDestroyOnlineRecognizerResult(third);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// Configuration mistakes are found at creation: a null handle and one line.
TEST_P(NeMoE2eTest, TokenTablesThatDoNotFitTheModelGiveNoRecognizer) {
  struct Case {
    std::string table;
    std::string message;
  };
  const std::string words = "<unk> 0\n\xe2\x96\x81HI 1\n\xe2\x96\x81THERE 2\n\xe2\x96\x81WORLD 3\nS 4\n";
  const Case cases[] = {
      {words + "x 5\n", "tokens.txt does not include the blank token <blk>"},
      {words + "<blk> 6\nx 5\n", "<blk> is not the last token!"},
      {"<blk> 0\n", "<blk> is not the last token!"},
      {words + "<blk> 5\nextra 6\n", "number of lines in tokens.txt 7 != 6 (vocab_size)"},
      {"<unk> 0\nS 4\n<blk> 5\n", "number of lines in tokens.txt 3 != 6 (vocab_size)"},
  };
  config_.model_config.tokens = nullptr;
  for (const Case &c : cases) {
    config_.model_config.tokens_buf = c.table.data();
    config_.model_config.tokens_buf_size = static_cast<int32_t>(c.table.size());
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    TovanaDestroyOnlineRecognizer(r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, NeMoE2eTest,
    testing::Values(Family{"NeMoGreedy", "nemo-transducer", "greedy_search", 1.96f},
                    Family{"NeMoBeam", "nemo-transducer", "modified_beam_search", 2.0f},
                    Family{"ParakeetUnified", "parakeet-unified", "greedy_search", 1.96f}),
    [](const testing::TestParamInfo<Family> &info) { return std::string(info.param.name); });

class NeMoE2eSingleTest : public NeMoE2eTest {
 protected:
  void SetUp() override {}
};

// The language tag "<en>" (3000 Hz here) and "<unk>" are removed; the lists
// parallel to the tokens lose the same entries.
TEST_F(NeMoE2eSingleTest, MultilingualModelDropsLanguageTags) {
  Configure("nemo-transducer", "greedy_search");
  const std::string encoder = test::FixturePath("nemo-transducer-multilingual/encoder.onnx");
  const std::string tokens = test::FixturePath("nemo-transducer-multilingual/tokens.txt");
  config_.model_config.transducer.encoder = encoder.c_str();
  config_.model_config.tokens = tokens.c_str();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize(kSpeech));
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(result->text, "HI THERE WORLD HI");
  ASSERT_EQ(result->count, 4);
  EXPECT_EQ(test::Tokens(result), (std::vector<std::string>{" HI", " THERE", " WORLD", " HI"}));
  const float expected[] = {0.32f, 0.92f, 1.24f, 1.96f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(result->timestamps[i], expected[i], 1e-5) << i;
  auto json = nlohmann::json::parse(result->json);
  EXPECT_EQ(json["ys_probs"].size(), 4u);
  EXPECT_EQ(json["timestamps"].size(), 4u);
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(NeMoE2eSingleTest, UnsupportedDecodingMethodsGiveNoRecognizer) {
  struct Case {
    const char *dir;
    const char *method;
  };
  const Case cases[] = {{"parakeet-unified", "modified_beam_search"},
                        {"nemo-transducer", "beam_search"},
                        {"parakeet-unified", "fast_beam"}};
  for (const Case &c : cases) {
    Configure(c.dir, c.method);
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr) << c.dir << " " << c.method;
    EXPECT_NE(err.find(std::string("Unsupported decoding method: ") + c.method),
              std::string::npos)
        << err;
  }
}

// The competing variant: a 3000 Hz tone says "WORLD" (log-probability -0.47)
// or "S" (-0.97), and either excludes the other.
class NeMoHotwordsE2eTest : public NeMoE2eTest {
 protected:
  void SetUp() override {
    Configure("nemo-transducer", "modified_beam_search");
    config_.model_config.transducer.decoder = competing_decoder_.c_str();
    config_.model_config.transducer.joiner = competing_joiner_.c_str();
  }

  std::string Run() {
    std::string text = test::Transcribe(config_, Synthesize(kTone));
    EXPECT_NE(text, test::kNoRecognizer);
    return text;
  }

  void SetHotwords(const std::string &text) {
    hotwords_ = text;
    config_.hotwords_buf = hotwords_.data();
    config_.hotwords_buf_size = static_cast<int32_t>(hotwords_.size());
  }

  const std::vector<Segment> kTone = {{0, 0.32f}, {3000, 0.4f}, {0, 0.6f}};
  std::string competing_decoder_ = test::FixturePath("nemo-transducer-variants/decoder-competing.onnx");
  std::string competing_joiner_ = test::FixturePath("nemo-transducer-variants/joiner-competing.onnx");
  std::string hotwords_;
  test::TempDir dir_;
};

TEST_F(NeMoHotwordsE2eTest, ConfiguredHotwordsBiasTheBeam) {
  EXPECT_EQ(Run(), "WORLD");
  SetHotwords("S");
  EXPECT_EQ(Run(), "S");
  SetHotwords("S :0.1");  // too small a boost
  EXPECT_EQ(Run(), "WORLD");

  // With one path only the look-ahead brings "S" into the choice at all.
  config_.max_active_paths = 1;
  SetHotwords("S");
  EXPECT_EQ(Run(), "S");

  // From a file.
  config_.max_active_paths = 4;
  config_.hotwords_buf = nullptr;
  config_.hotwords_buf_size = 0;
  std::string file = dir_.WriteFile("hotwords.txt", "S\n");
  config_.hotwords_file = file.c_str();
  EXPECT_EQ(Run(), "S");

  // A score that is not a number refuses the recognizer.
  std::string bad = dir_.WriteFile("bad.txt", "S :x\n");
  config_.hotwords_file = bad.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&config_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Failed to create OnlineRecognizer: Cannot parse the number in :x at line: S :x"),
            std::string::npos);
}

TEST_F(NeMoHotwordsE2eTest, PerStreamHotwordsComeBeforeTheConfiguredOnes) {
  OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = encoder_;
  config.model_config.transducer.decoder = competing_decoder_;
  config.model_config.transducer.joiner = competing_joiner_;
  // "HI" as a single character, so that the character pieces of the hotword
  // encoder reach it.
  config.model_config.tokens_buf =
      "<unk> 0\n\xe5\xa5\xbd 1\n\xe2\x96\x81THERE 2\n\xe2\x96\x81WORLD 3\nS 4\n<blk> 5\n";
  config.decoding_method = "modified_beam_search";
  config.hotwords_buf = "\xe5\xa5\xbd :2";
  OnlineRecognizer r(config);
  auto decode = [&r, this](OnlineStream *s) {
    std::vector<float> samples = Synthesize(kTone);
    s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
    while (r.IsReady(s)) r.DecodeStreams(&s, 1);
    return r.GetResult(s).text;
  };
  auto plain = r.CreateStream();
  auto own = r.CreateStream("x/S");  // "/" separates phrases; "x" is no token
  ASSERT_NE(own->GetContextGraph(), nullptr);
  EXPECT_NE(own->GetContextGraph(), plain->GetContextGraph());
  // The stream's phrase "S" and the configured one both start at the root;
  // the boosts follow the phrases in that order ("S" has none of its own, so
  // it gets the configured score).
  const auto &next = own->GetContextGraph()->Root()->next;
  ASSERT_EQ(next.size(), 2u);
  ASSERT_EQ(next.count(4), 1u);
  ASSERT_EQ(next.count(1), 1u);
  EXPECT_EQ(next.at(4)->token_score, 1.5f);
  EXPECT_EQ(next.at(1)->token_score, 2.0f);
  EXPECT_EQ(decode(plain.get()), "WORLD");
  EXPECT_EQ(decode(own.get()), "S");
  // After a reset the next segment's paths start at the root again.
  r.Reset(own.get());
  EXPECT_EQ(decode(own.get()), "S");

  testing::internal::CaptureStderr();
  EXPECT_EQ(r.CreateStream("S/x :2/S #"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot parse the number in # at line: "),
            std::string::npos);
}

}  // namespace
}  // namespace tovana

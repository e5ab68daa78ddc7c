// Audio in, text out, through the plain C interface, with the Ravel2 CTC tone
// fixture: 400 Hz "HI", 1000 Hz "THERE", 2000 Hz "WORLD", 3000 Hz "S",
// 5000 Hz <unk>; output frames are 40 ms apart.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::FeedAndDecode;
using test::Segment;
using test::Synthesize;

// HI held for 10 frames, a short pause, HI again, THERE WORLD S <unk>.
const std::vector<Segment> kSpeech = {{0, 0.32f},    {400, 0.4f},   {0, 0.08f},
                                      {400, 0.2f},   {1000, 0.32f}, {2000, 0.32f},
                                      {3000, 0.2f},  {5000, 0.2f},  {0, 0.6f}};

struct Expected {
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> timestamps;
};

const Expected kGreedy = {"HI HI THERE WORLDS<unk>",
                          {" HI", " HI", " THERE", " WORLD", "S", "<unk>"},
                          {0.32f, 0.8f, 1.0f, 1.32f, 1.64f, 1.84f}};

class CtcE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&config_, 0, sizeof(config_));
    config_.model_config.ravel2_ctc.model = model_.c_str();
    config_.model_config.tokens = tokens_.c_str();
  }

  static void ExpectResult(const TovanaOnlineRecognizerResult *result, const Expected &want,
                           double tolerance) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result->text), want.text);
    ASSERT_EQ(result->count, static_cast<int32_t>(want.tokens.size()));
    EXPECT_EQ(test::Tokens(result), want.tokens);
    ASSERT_NE(result->timestamps, nullptr);
    for (int32_t i = 0; i < result->count; ++i) {
      EXPECT_NEAR(result->timestamps[i], want.timestamps[i], tolerance) << i;
    }
  }

  // Decodes `audio` at `rate` on a fresh recognizer made from config_.
  void ExpectTranscript(const std::vector<float> &audio, int32_t rate, const Expected &want,
                        double tolerance, nlohmann::json *json = nullptr) {
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    ASSERT_NE(r, nullptr);
    const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
    FeedAndDecode(r, s, audio, rate);
    const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
    ExpectResult(result, want, tolerance);
    if (json) *json = nlohmann::json::parse(result->json);
    TovanaDestroyOnlineRecognizerResult(result);
    TovanaDestroyOnlineStream(s);
    TovanaDestroyOnlineRecognizer(r);
  }

  std::string dir_ = test::FixturePath("ravel2-ctc/");
  std::string variants_ = test::FixturePath("ravel2-ctc-variants/");
  std::string model_ = dir_ + "model.onnx";
  std::string tokens_ = dir_ + "tokens.txt";
  std::string graph_ = dir_ + "graph.fst";
  TovanaOnlineRecognizerConfig config_;
};

TEST_F(CtcE2eTest, GreedySearchGivesTextTokensAndTimestamps) {
  nlohmann::json json;
  ExpectTranscript(Synthesize(kSpeech), 16000, kGreedy, 1e-5, &json);
  EXPECT_EQ(json["text"], kGreedy.text);
  EXPECT_EQ(json["segment"], 0);
  EXPECT_EQ(json["start_time"], 0.0);
  EXPECT_TRUE(json["words"].empty());
  EXPECT_TRUE(json["ys_probs"].empty());
}

TEST_F(CtcE2eTest, GreedySearchAt48kHz) {
  // Resampling may move a tone edge by one output frame.
  ExpectTranscript(Synthesize(kSpeech, 48000), 48000, kGreedy, 0.041);
}

// The feature settings and time units follow the family actually built: a
// T-one path that the factory ignores changes nothing.
TEST_F(CtcE2eTest, IgnoredFamilyPathChangesNothing) {
  config_.model_config.t_one_ctc.model = model_.c_str();
  ExpectTranscript(Synthesize(kSpeech), 16000, kGreedy, 1e-5);
}

TEST_F(CtcE2eTest, EndpointResetStartsANewSegment) {
  config_.enable_endpoint = 1;
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize({{0, 0.32f}, {1000, 0.4f}}), 16000);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);

  // Rule 2 (1.2 s of trailing silence after speech) fires within 2 s.
  const int32_t chunks = test::FeedSilenceUntilEndpoint(r, s, 200);
  ASSERT_LT(chunks, 200);
  EXPECT_GT(chunks, 80);  // blanks count only after the held tone
  const TovanaOnlineRecognizerResult *first = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(first->text, "THERE");
  // Asked again without decoding: the same result in a record of its own.
  const TovanaOnlineRecognizerResult *again = TovanaGetOnlineStreamResult(r, s);
  EXPECT_NE(again->json, first->json);
  EXPECT_STREQ(again->json, first->json);
  TovanaDestroyOnlineRecognizerResult(first);
  EXPECT_STREQ(again->text, "THERE");
  TovanaDestroyOnlineRecognizerResult(again);

  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  FeedAndDecode(r, s, Synthesize({{2000, 0.4f}, {0, 0.6f}}), 16000);
  const TovanaOnlineRecognizerResult *second = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(second->text, "WORLD");
  auto json = nlohmann::json::parse(second->json);
  EXPECT_EQ(json["segment"], 1);
  EXPECT_GT(json["start_time"].get<double>(), 1.5);
  ASSERT_EQ(second->count, 1);
  EXPECT_LT(second->timestamps[0], 0.1);  // relative to the segment start
  TovanaDestroyOnlineRecognizerResult(second);

  // A segment that decoded nothing keeps its number.
  TovanaOnlineStreamReset(r, s);
  FeedAndDecode(r, s, Synthesize({{0, 1.0f}}), 16000);
  TovanaOnlineStreamReset(r, s);
  FeedAndDecode(r, s, Synthesize({{400, 0.3f}, {0, 0.6f}}), 16000);
  const TovanaOnlineRecognizerResult *third = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(third->text, "HI");
  EXPECT_EQ(nlohmann::json::parse(third->json)["segment"], 2);
  TovanaDestroyOnlineRecognizerResult(third);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// Configuration mistakes are found at creation: a null handle and the reason.
// A model that fails on speech passes the silence decoded at creation: its
// first decode fails, is logged once, and the stream stops being ready, so
// the caller's "while ready, decode" loop ends, and reports an endpoint. The
// result stays what it was; a reset makes the stream ready again, and the
// chunk is tried once more: failing again, it is not logged again.
TEST_F(CtcE2eTest, AFailedDecodeEndsTheReadyLoop) {
  const std::string model = variants_ + "model-fails-at-run.onnx";
  config_.model_config.ravel2_ctc.model = model.c_str();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  auto count_failures = [](const std::string &err) {
    size_t n = 0;
    for (size_t pos = 0; (pos = err.find("Decoding failed: ", pos)) != std::string::npos;
         ++pos) {
      ++n;
    }
    return n;
  };
  testing::internal::CaptureStderr();
  FeedAndDecode(r, s, Synthesize(kSpeech));
  EXPECT_EQ(count_failures(testing::internal::GetCapturedStderr()), 1u);
  EXPECT_EQ(TovanaIsOnlineStreamReady(r, s), 0);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 1);
  testing::internal::CaptureStderr();
  TovanaDecodeOnlineStream(r, s);  // does nothing
  EXPECT_EQ(count_failures(testing::internal::GetCapturedStderr()), 0u);
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(result->text, "");
  TovanaDestroyOnlineRecognizerResult(result);

  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaIsOnlineStreamReady(r, s), 1);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  testing::internal::CaptureStderr();
  while (TovanaIsOnlineStreamReady(r, s)) TovanaDecodeOnlineStream(r, s);
  EXPECT_EQ(count_failures(testing::internal::GetCapturedStderr()), 0u);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 1);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(CtcE2eTest, CreateFailuresReturnNullWithTheReason) {
  struct Case {
    const char *name;
    std::string tokens;
    const char *method;
    const char *message;
  };
  const std::string v = variants_;
  const std::vector<Case> cases = {
      {"no blank", v + "tokens-no-blank.txt", nullptr,
       "We expect that tokens.txt contains the symbol <blk> or <eps> or <blank> and its ID."},
      {"short table", v + "tokens-short.txt", nullptr,
       "The token table has 5 entries, but the model's vocabulary has 6"},
      {"method", tokens_, "modified_beam_search",
       "Unsupported decoding method: modified_beam_search for streaming CTC models"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    config_.model_config.tokens = c.tokens.c_str();
    config_.decoding_method = c.method;
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr);
    TovanaDestroyOnlineRecognizer(r);
    EXPECT_NE(err.find("Failed to create OnlineRecognizer: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(CtcE2eTest, LongerTokenTableWarnsOnce) {
  std::string tokens = variants_ + "tokens-long.txt";
  config_.model_config.tokens = tokens.c_str();
  testing::internal::CaptureStderr();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(r, nullptr);
  EXPECT_NE(err.find("The token table has 7 entries, more than the model's vocabulary of 6"),
            std::string::npos)
      << err;
  TovanaDestroyOnlineRecognizer(r);
}

// The graph knows HI, THERE and WORLDS (WORLD S): <unk> is in no word, so
// the graph search spends those frames on blanks.
const Expected kGraph = {"HI HI THERE WORLDS",
                         {" HI", " HI", " THERE", " WORLD", "S"},
                         {0.32f, 0.8f, 1.0f, 1.32f, 1.64f}};
const std::vector<int32_t> kGraphWords = {1, 1, 2, 3};

TEST_F(CtcE2eTest, GraphSearchGivesTheLexiconsWords) {
  config_.ctc_fst_decoder_config.graph = graph_.c_str();
  nlohmann::json json;
  ExpectTranscript(Synthesize(kSpeech), 16000, kGraph, 1e-5, &json);
  EXPECT_EQ(json["words"].get<std::vector<int32_t>>(), kGraphWords);
  EXPECT_EQ(json["segment"], 0);
}

TEST_F(CtcE2eTest, GraphSearchAt48kHzWithAConstGraphAndAnyMethod) {
  std::string graph = variants_ + "graph-const.fst";
  config_.ctc_fst_decoder_config.graph = graph.c_str();
  // With a graph the method is not read.
  config_.decoding_method = "modified_beam_search";
  ExpectTranscript(Synthesize(kSpeech, 48000), 48000, kGraph, 0.041);
}

// After a reset the faster decoder starts again from the segment start:
// tokens, words and timestamps hold only the new segment.
TEST_F(CtcE2eTest, GraphSearchRestartsAtEachSegment) {
  config_.ctc_fst_decoder_config.graph = graph_.c_str();
  config_.enable_endpoint = 1;
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize({{0, 0.32f}, {1000, 0.4f}}), 16000);
  const int32_t chunks = test::FeedSilenceUntilEndpoint(r, s, 200);
  ASSERT_LT(chunks, 200);
  const TovanaOnlineRecognizerResult *first = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(first->text, "THERE");
  EXPECT_EQ(nlohmann::json::parse(first->json)["words"], nlohmann::json({2}));
  TovanaDestroyOnlineRecognizerResult(first);

  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  FeedAndDecode(r, s, Synthesize({{0, 0.12f}, {2000, 0.3f}, {3000, 0.3f}, {0, 0.6f}}), 16000);
  const TovanaOnlineRecognizerResult *second = TovanaGetOnlineStreamResult(r, s);
  // Frames fed before the reset but not yet decoded open the new segment.
  ExpectResult(second, {"WORLDS", {" WORLD", "S"}, {0.2f, 0.52f}}, 1e-5);
  auto json = nlohmann::json::parse(second->json);
  EXPECT_EQ(json["segment"], 1);
  EXPECT_EQ(json["words"], nlohmann::json({3}));
  TovanaDestroyOnlineRecognizerResult(second);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(CtcE2eTest, UnusableGraphsAreRefusedAtCreation) {
  struct Case {
    std::string graph;
    const char *message;
  };
  const std::vector<Case> cases = {
      {variants_ + "graph-label-too-large.fst", "has input label 7, but the model has 6 tokens"},
      {variants_ + "graph-negative-label.fst", "has a negative input label"},
      {variants_ + "graph-no-start.fst", "has no start state"},
      {variants_ + "graph-not-fst.fst", "Cannot read the decoding graph"},
      {variants_ + "graph-truncated.fst", "Cannot read the decoding graph"},
      // Configured names are plain files only.
      {"cat " + graph_ + " |", "is not a plain file name"},
      {"-", "is not a plain file name"},
      {graph_ + ":0", "is not a plain file name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.graph);
    config_.ctc_fst_decoder_config.graph = c.graph.c_str();
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr);
    TovanaDestroyOnlineRecognizer(r);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Decodes two signals alone and as a batch of two: the same results, and
// each stream carries its own states.
void ExpectBatchEqualsAlone(const OnlineRecognizerConfig &config, const std::string &text_a) {
  OnlineRecognizer recognizer(config);

  std::vector<float> a = Synthesize(kSpeech);
  std::vector<float> b = Synthesize({{0, 0.1f}, {2000, 0.5f}, {3000, 0.5f}, {0, 1.5f}});
  auto decode_alone = [&](const std::vector<float> &audio) {
    auto s = test::DecodeAlone(recognizer, audio);
    return recognizer.GetResult(s.get());
  };
  OnlineRecognizerResult alone_a = decode_alone(a);
  OnlineRecognizerResult alone_b = decode_alone(b);
  EXPECT_EQ(alone_a.text, text_a);
  EXPECT_EQ(alone_b.text, "WORLDS");

  auto sa = recognizer.CreateStream();
  auto sb = recognizer.CreateStream();
  sa->AcceptWaveform(16000, a.data(), static_cast<int32_t>(a.size()));
  sb->AcceptWaveform(16000, b.data(), static_cast<int32_t>(b.size()));
  const int32_t batches = test::DecodeTwoTogether(recognizer, sa.get(), sb.get());
  EXPECT_GT(batches, 5);
  // The length state counts this stream's chunks only.
  for (OnlineStream *s : {sa.get(), sb.get()}) {
    const Ort::Value &len = s->GetStates().back();
    EXPECT_EQ(len.GetTensorData<int64_t>()[0], s->GetNumProcessedFrames());
  }
  OnlineRecognizerResult batch_a = recognizer.GetResult(sa.get());
  OnlineRecognizerResult batch_b = recognizer.GetResult(sb.get());
  EXPECT_EQ(batch_a.text, alone_a.text);
  EXPECT_EQ(batch_a.tokens, alone_a.tokens);
  EXPECT_EQ(batch_a.timestamps, alone_a.timestamps);
  EXPECT_EQ(batch_a.words, alone_a.words);
  EXPECT_EQ(batch_b.text, alone_b.text);
  EXPECT_EQ(batch_b.timestamps, alone_b.timestamps);
}

// Streams decoded together give what each gives alone, with both searches.
TEST_F(CtcE2eTest, BatchOfTwoEqualsEachAlone) {
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "graph search" : "greedy search");
    OnlineRecognizerConfig config;
    config.model_config.ravel2_ctc.model = model_;
    config.model_config.tokens = tokens_;
    if (graph) config.ctc_fst_decoder_config.graph = graph_;
    ExpectBatchEqualsAlone(config, graph ? kGraph.text : kGreedy.text);
  }
}

}  // namespace
}  // namespace tovana

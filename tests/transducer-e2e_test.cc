// Audio in, text out, through the plain C interface, with the tone fixture:
// 400 Hz "HI", 1000 Hz "THERE", 2000 Hz "WORLD", 3000 Hz "S", 5000 Hz <unk>.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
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

const std::vector<Segment> &kSpeech = test::kToneSpeech;

class TransducerE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    test::SetTransducer(&config_, encoder_, decoder_, joiner_, tokens_);
  }

  std::string dir_ = test::FixturePath("ravel2-transducer/");
  std::string encoder_ = dir_ + "encoder.onnx";
  std::string decoder_ = dir_ + "decoder.onnx";
  std::string joiner_ = dir_ + "joiner.onnx";
  std::string tokens_ = dir_ + "tokens.txt";
  TovanaOnlineRecognizerConfig config_;
};

TEST_F(TransducerE2eTest, TonesBecomeTextTokensAndTimestamps) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize(kSpeech), 16000);

  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result->text, "HI THERE WORLDS HI");
  ASSERT_EQ(result->count, 5);
  EXPECT_EQ(test::Tokens(result), (std::vector<std::string>{" HI", " THERE", " WORLD", "S", " HI"}));
  ASSERT_NE(result->timestamps, nullptr);
  const float expected[] = {0.32f, 0.92f, 1.24f, 1.56f, 2.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(result->timestamps[i], expected[i], 1e-5) << i;

  auto json = nlohmann::json::parse(result->json);
  EXPECT_EQ(json["text"], "HI THERE WORLDS HI");
  EXPECT_EQ(json["segment"], 0);
  EXPECT_EQ(json["ys_probs"].size(), 5u);
  EXPECT_EQ(json["start_time"], 0.0);
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(TransducerE2eTest, AudioAt48kHzIsResampled) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize(kSpeech, 48000), 48000);
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(result->text, "HI THERE WORLDS HI");
  ASSERT_EQ(result->count, 5);
  const float expected[] = {0.32f, 0.92f, 1.24f, 1.56f, 2.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(result->timestamps[i], expected[i], 0.041) << i;
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(TransducerE2eTest, EndpointAfterTrailingSilenceThenNextSegment) {
  config_.enable_endpoint = 1;
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize({{0, 0.32f}, {1000, 0.4f}}), 16000);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);

  // Rule 2 (1.2 s of trailing silence after speech) fires within 2 s.
  const int32_t chunks = test::FeedSilenceUntilEndpoint(r, s, 200);
  ASSERT_LT(chunks, 200);
  // Blanks count from the emitted token, so the held tone counts as silence too.
  EXPECT_GT(chunks, 50);
  const TovanaOnlineRecognizerResult *first = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(first->text, "THERE");
  TovanaDestroyOnlineRecognizerResult(first);

  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  FeedAndDecode(r, s, Synthesize({{2000, 0.4f}, {0, 0.6f}}), 16000);
  const TovanaOnlineRecognizerResult *second = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(second->text, "WORLD");
  auto json = nlohmann::json::parse(second->json);
  EXPECT_EQ(json["segment"], 1);
  EXPECT_GT(json["start_time"].get<double>(), 1.5);
  ASSERT_EQ(second->count, 1);
  EXPECT_LT(second->timestamps[0], 0.5);  // relative to the segment start
  TovanaDestroyOnlineRecognizerResult(second);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// A segment that emits nothing must not reuse the decoder output of the
// tokens before it: the second "THERE" would be taken for a repeat.
TEST_F(TransducerE2eTest, EmptySegmentStartsFromAFreshDecoderOutput) {
  // The dictation program's endpoint rules.
  config_.enable_endpoint = 1;
  config_.rule1_min_trailing_silence = 1.2f;
  config_.rule2_min_trailing_silence = 0.8f;
  config_.rule3_min_utterance_length = 300.0f;
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  std::vector<std::string> segments;
  auto text = [&]() {
    const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
    std::string t = result->text;
    TovanaDestroyOnlineRecognizerResult(result);
    return t;
  };
  std::vector<float> audio =
      Synthesize({{0, 0.32f}, {1000, 0.4f}, {0, 3.0f}, {1000, 0.4f}, {0, 0.6f}});
  for (size_t i = 0; i < audio.size(); i += 160) {
    TovanaOnlineStreamAcceptWaveform(s, 16000, audio.data() + i, 160);
    while (TovanaIsOnlineStreamReady(r, s)) TovanaDecodeOnlineStream(r, s);
    if (TovanaOnlineStreamIsEndpoint(r, s)) {
      segments.push_back(text());
      TovanaOnlineStreamReset(r, s);
    }
  }
  segments.push_back(text());
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments.front(), "THERE");
  EXPECT_EQ(segments[1], "");  // the endpoint of the silence alone
  EXPECT_EQ(segments.back(), "THERE");
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// Results of an unchanged stream are answered from the last one built; every
// call still hands out its own record, and decoding or a reset is seen.
TEST_F(TransducerE2eTest, RepeatedResultsFollowTheStream) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  auto json = [&]() {
    const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
    auto j = nlohmann::json::parse(result->json);
    EXPECT_EQ(j["text"], result->text);
    TovanaDestroyOnlineRecognizerResult(result);
    return j;
  };
  FeedAndDecode(r, s, Synthesize({{0, 0.32f}, {400, 0.4f}, {0, 0.4f}}), 16000);
  const TovanaOnlineRecognizerResult *first = TovanaGetOnlineStreamResult(r, s);
  const TovanaOnlineRecognizerResult *second = TovanaGetOnlineStreamResult(r, s);
  ASSERT_NE(first, second);
  EXPECT_NE(first->json, second->json);
  EXPECT_STREQ(first->json, second->json);
  TovanaDestroyOnlineRecognizerResult(first);
  EXPECT_STREQ(second->text, "HI");
  ASSERT_EQ(second->count, 1);
  EXPECT_STREQ(second->tokens_arr[0], " HI");
  TovanaDestroyOnlineRecognizerResult(second);
  // Asking whether the stream is ready or at an endpoint changes nothing.
  EXPECT_EQ(TovanaIsOnlineStreamReady(r, s), 0);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  EXPECT_EQ(json()["text"], "HI");

  FeedAndDecode(r, s, Synthesize({{1000, 0.32f}, {0, 0.4f}}), 16000);
  EXPECT_EQ(json()["text"], "HI THERE");
  const auto blanks = json()["num_trailing_blanks"].get<int>();
  FeedAndDecode(r, s, Synthesize({{0, 0.4f}}), 16000);
  EXPECT_GT(json()["num_trailing_blanks"].get<int>(), blanks);

  TovanaOnlineStreamReset(r, s);
  auto after_reset = json();
  EXPECT_EQ(after_reset["text"], "");
  EXPECT_EQ(after_reset["segment"], 1);
  EXPECT_GT(after_reset["start_time"].get<double>(), 1.5);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

TEST_F(TransducerE2eTest, BadInputIsIgnoredAndDecodeWaitsForFrames) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  float x = 0;
  testing::internal::CaptureStderr();
  TovanaOnlineStreamAcceptWaveform(s, 16000, nullptr, 10);
  TovanaOnlineStreamAcceptWaveform(s, 16000, &x, -1);
  TovanaOnlineStreamAcceptWaveform(s, 0, &x, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ignore"), std::string::npos);
  TovanaDecodeOnlineStream(r, s);  // not ready: nothing happens
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(result->text, "");
  EXPECT_EQ(result->count, 0);
  EXPECT_EQ(result->tokens, nullptr);
  EXPECT_EQ(result->timestamps, nullptr);
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// An encoder that fails at run time: the C calls log the failure, return, and
// leave the stream as it was, so the caller keeps the text recognised so far.
// The utterance ends there: an endpoint, although detection is off.
TEST_F(TransducerE2eTest, ModelFailureAtRunTimeLeavesTheStreamAsItWas) {
  std::string encoder = test::FixturePath("ravel2-transducer-variants/encoder-fails-at-call-3.onnx");
  config_.model_config.transducer.encoder = encoder.c_str();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  std::vector<float> audio = Synthesize(kSpeech);
  TovanaOnlineStreamAcceptWaveform(s, 16000, audio.data(), static_cast<int32_t>(audio.size()));
  auto json = [&]() {
    const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
    std::string j = result->json;
    TovanaDestroyOnlineRecognizerResult(result);
    return j;
  };
  for (int i = 0; i < 3; ++i) TovanaDecodeOnlineStream(r, s);
  const std::string before = json();
  EXPECT_EQ(nlohmann::json::parse(before)["text"], "HI THERE");
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);

  // The failed decode logs one line; the stream then waits for a reset (not
  // ready, decoding does nothing), so a ready-loop ends.
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStderr();
    TovanaDecodeOnlineStream(r, s);
    std::string err = testing::internal::GetCapturedStderr();
    // One line of ours (the runtime logs its own too), on the first attempt only.
    const size_t at = err.find("Decoding failed: ");
    if (attempt == 0) {
      ASSERT_NE(at, std::string::npos) << err;
      EXPECT_EQ(err.find("Decoding failed: ", at + 1), std::string::npos) << err;
    } else {
      EXPECT_EQ(at, std::string::npos) << err;
    }
    EXPECT_EQ(json(), before);
    EXPECT_EQ(TovanaIsOnlineStreamReady(r, s), 0);
    EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 1);
  }
  TovanaOnlineStreamReset(r, s);
  EXPECT_EQ(TovanaIsOnlineStreamReady(r, s), 1);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(r, s), 0);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Ten minutes of the tone speech over and over, in 100 ms buffers.
class RepeatedSpeech {
 public:
  static constexpr int32_t kBuffer = 1600;
  static constexpr int32_t kBuffers = 6000;
  const float *Buffer(int32_t i) {
    buffer_.resize(kBuffer);
    for (int32_t k = 0; k < kBuffer; ++k) {
      buffer_[k] = speech_[(static_cast<size_t>(i) * kBuffer + k) % speech_.size()];
    }
    return buffer_.data();
  }

 private:
  std::vector<float> speech_ = Synthesize(kSpeech);
  std::vector<float> buffer_;
};

// The loop the README shows, on an encoder that fails from its fourth call
// on, for ten minutes of audio: every failed decode ends the utterance (an
// endpoint, with detection on or off), the reset lets decoding go on, and the
// failure is logged once.
TEST_F(TransducerE2eTest, TheEndpointLoopGoesOnPastAModelThatKeepsFailing) {
  std::string encoder = test::FixturePath("ravel2-transducer-variants/encoder-fails-at-call-3.onnx");
  config_.model_config.transducer.encoder = encoder.c_str();
  RepeatedSpeech audio;
  for (int32_t enable_endpoint : {1, 0}) {
    SCOPED_TRACE(enable_endpoint);
    config_.enable_endpoint = enable_endpoint;
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
    ASSERT_NE(r, nullptr);
    const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
    int32_t decodes = 0, endpoints = 0;
    testing::internal::CaptureStderr();
    for (int32_t i = 0; i < RepeatedSpeech::kBuffers; ++i) {
      TovanaOnlineStreamAcceptWaveform(s, 16000, audio.Buffer(i), RepeatedSpeech::kBuffer);
      while (TovanaIsOnlineStreamReady(r, s)) {
        TovanaDecodeOnlineStream(r, s);
        ++decodes;
      }
      const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
      TovanaDestroyOnlineRecognizerResult(result);
      if (TovanaOnlineStreamIsEndpoint(r, s)) {
        ++endpoints;
        TovanaOnlineStreamReset(r, s);
      }
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "Decoding failed: "), 1u);
    // About one decode per 0.4 s of audio once the model fails: each one
    // fails and ends its utterance.
    EXPECT_GT(decodes, 1000);
    EXPECT_EQ(endpoints, decodes - 3);
    TovanaDestroyOnlineStream(s);
    TovanaDestroyOnlineRecognizer(r);
  }
}

// The same loop on the recognizer itself: the stream holds no more frames
// than a few chunks, where it would otherwise keep all ten minutes.
TEST_F(TransducerE2eTest, AStreamThatKeepsFailingHoldsFewFrames) {
  OnlineRecognizerConfig config;
  config.model_config.transducer.encoder =
      test::FixturePath("ravel2-transducer-variants/encoder-fails-at-call-3.onnx");
  config.model_config.transducer.decoder = decoder_;
  config.model_config.transducer.joiner = joiner_;
  config.model_config.tokens = tokens_;
  OnlineRecognizer recognizer(config);
  auto stream = recognizer.CreateStream();
  OnlineStream *s = stream.get();
  RepeatedSpeech audio;
  int32_t decodes = 0, endpoints = 0, most_held = 0;
  testing::internal::CaptureStderr();
  for (int32_t i = 0; i < RepeatedSpeech::kBuffers; ++i) {
    s->AcceptWaveform(16000, audio.Buffer(i), RepeatedSpeech::kBuffer);
    while (recognizer.IsReady(s)) {
      recognizer.DecodeStreams(&s, 1);
      ++decodes;
    }
    most_held = std::max(most_held, s->NumFramesHeld());
    if (recognizer.IsEndpoint(s)) {
      ++endpoints;
      recognizer.Reset(s);
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "Decoding failed: "), 1u);
  EXPECT_GT(decodes, 1000);
  EXPECT_GT(endpoints, 1000);
  EXPECT_LE(most_held, 100);  // 39 frames a chunk, 10 a buffer
}

TEST_F(TransducerE2eTest, CreateFailuresReturnNull) {
  config_.model_config.transducer.decoder = tokens_.c_str();  // not a model
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&config_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to create OnlineRecognizer: "),
            std::string::npos);

  config_.model_config.transducer.decoder = decoder_.c_str();
  config_.model_config.tokens = nullptr;
  std::string table =
      "<blk> 0\n<unk> 1\n\xe2\x96\x81HI 2\n\xe2\x96\x81THERE 3\n\xe2\x96\x81WORLD 4\nS 5\n";
  config_.model_config.tokens_buf = table.data();
  config_.model_config.tokens_buf_size = static_cast<int32_t>(table.size());
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  EXPECT_NE(r, nullptr);  // the token table may come from memory
  TovanaDestroyOnlineRecognizer(r);
}

// Settings that the token table, the front end, the search or the joiner would
// trip over later are refused while the recognizer is created.
TEST_F(TransducerE2eTest, ConfigurationErrorsAreFoundAtCreation) {
  const std::string variants = test::FixturePath("ravel2-transducer-variants/");
  const std::string narrow = variants + "joiner-symbolic-narrow.onnx";
  const std::string short_table = "<blk> 0\n<unk> 1\n\xe2\x96\x81HI 2\n";
  struct Case {
    const char *name;
    std::function<void(TovanaOnlineRecognizerConfig *)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"token table of another model",
       [&](TovanaOnlineRecognizerConfig *c) {
         c->model_config.tokens = nullptr;
         c->model_config.tokens_buf = short_table.data();
         c->model_config.tokens_buf_size = static_cast<int32_t>(short_table.size());
       },
       "The token table has 3 entries, but the model's vocabulary has 6 tokens"},
      {"mel bins", [](TovanaOnlineRecognizerConfig *c) { c->feat_config.feature_dim = 1000; },
       "Mel bin 0 covers no FFT bin"},
      {"decoding method",
       [](TovanaOnlineRecognizerConfig *c) { c->decoding_method = "no_such_search"; },
       "Unsupported decoding method: no_such_search"},
      {"symbolic joiner width",
       [&](TovanaOnlineRecognizerConfig *c) {
         c->model_config.transducer.joiner = narrow.c_str();
       },
       "The joiner's output has 5 columns, but 'vocab_size' is 6"},
      {"sampling rate",
       [](TovanaOnlineRecognizerConfig *c) { c->feat_config.sampling_rate = 2147483647; },
       "sampling_rate must be within 1000 to 384000 Hz"},
      {"threads", [](TovanaOnlineRecognizerConfig *c) { c->model_config.num_threads = 100000; },
       "num_threads must be at most 64"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.name);
    TovanaOnlineRecognizerConfig config = config_;
    tc.edit(&config);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TovanaCreateOnlineRecognizer(&config), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(tc.message), std::string::npos) << err;
  }
}

TEST_F(TransducerE2eTest, ExtraTokensAndASymbolicJoinerWidthAreAccepted) {
  const std::string joiner =
      test::FixturePath("ravel2-transducer-variants/joiner-symbolic.onnx");
  config_.model_config.transducer.joiner = joiner.c_str();
  std::string table;
  {
    std::ifstream in(tokens_);
    std::stringstream ss;
    ss << in.rdbuf();
    table = ss.str() + "EXTRA 6\nMORE 7\n";
  }
  config_.model_config.tokens = nullptr;
  config_.model_config.tokens_buf = table.data();
  config_.model_config.tokens_buf_size = static_cast<int32_t>(table.size());
  testing::internal::CaptureStderr();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config_);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(r, nullptr) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("The token table has 8 entries, but the model's vocabulary has 6 tokens"),
            std::string::npos)
      << err;
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, Synthesize(kSpeech), 16000);
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  EXPECT_STREQ(result->text, "HI THERE WORLDS HI");
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

// Streams decoded together give what each gives alone, and carry their own states.
TEST_F(TransducerE2eTest, BatchOfTwoEqualsEachAlone) {
  OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = encoder_;
  config.model_config.transducer.decoder = decoder_;
  config.model_config.transducer.joiner = joiner_;
  config.model_config.tokens = tokens_;
  OnlineRecognizer recognizer(config);

  std::vector<float> a = Synthesize(kSpeech);
  std::vector<float> b = Synthesize({{0, 0.1f}, {2000, 0.5f}, {3000, 0.5f}, {0, 1.5f}});
  auto decode_alone = [&](const std::vector<float> &audio) {
    auto s = test::DecodeAlone(recognizer, audio);
    return recognizer.GetResult(s.get()).AsJsonString();
  };

  auto sa = recognizer.CreateStream();
  auto sb = recognizer.CreateStream();
  sa->AcceptWaveform(16000, a.data(), static_cast<int32_t>(a.size()));
  sb->AcceptWaveform(16000, b.data(), static_cast<int32_t>(b.size()));
  int32_t calls_a = 0, calls_b = 0;
  while (recognizer.IsReady(sa.get()) || recognizer.IsReady(sb.get())) {
    std::vector<OnlineStream *> ready;
    if (recognizer.IsReady(sa.get())) ready.push_back(sa.get()), ++calls_a;
    if (recognizer.IsReady(sb.get())) ready.push_back(sb.get()), ++calls_b;
    recognizer.DecodeStreams(ready.data(), static_cast<int32_t>(ready.size()));
  }
  EXPECT_EQ(recognizer.GetResult(sa.get()).AsJsonString(), decode_alone(a));
  EXPECT_EQ(recognizer.GetResult(sb.get()).AsJsonString(), decode_alone(b));
  EXPECT_NE(calls_a, calls_b);

  // The processed-length state grows by the chunk shift per call, per stream.
  const auto &states_a = sa->GetStates();
  const auto &states_b = sb->GetStates();
  EXPECT_EQ(states_a.back().GetTensorData<int64_t>()[0], 32 * calls_a);
  EXPECT_EQ(states_b.back().GetTensorData<int64_t>()[0], 32 * calls_b);
  EXPECT_EQ(states_a.front().GetTensorData<float>()[0], static_cast<float>(calls_a));
}

}  // namespace
}  // namespace tovana

// The NeMo transducer back end on the fixtures of
// tests/fixtures/make_nemo_transducers.py (end-to-end runs through the C
// interface are in nemo-transducer-e2e_test.cc).
#include "csrc/online-recognizer-transducer-nemo-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/feature-extractor.h"
#include "tests/tensor-test-util.h"
#include "tests/test_util.h"
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

using test::Data;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Only the encoder and the token table come from `dir`; the decoder and joiner are the
// nemo-transducer ones for every caller, so a variant directory has to fit those two networks.
OnlineRecognizerConfig Config(const std::string &dir = "nemo-transducer") {
  OnlineRecognizerConfig config;
  auto &t = config.model_config.transducer;
  t.encoder = test::FixturePath(dir + "/encoder.onnx");
  t.decoder = test::FixturePath("nemo-transducer/decoder.onnx");
  t.joiner = test::FixturePath("nemo-transducer/joiner.onnx");
  config.model_config.tokens = test::FixturePath(dir + "/tokens.txt");
  return config;
}

std::vector<float> Tone(float freq, float seconds) {
  // The cast cuts off any fraction of a sample; 0.5 s gives 8000 samples.
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * freq * i / 16000));
  }
  return x;
}

TEST(OnlineRecognizerTransducerNeMoImplTest, StreamsGetTheFrontEndTheModelExpects) {
  // Config() leaves feat_config alone, so what is checked below is what the recognizer holds after
  // construction, not something this test asked for.
  OnlineRecognizerTransducerNeMoImpl impl(Config());
  const FeatureExtractorConfig &f = impl.Config().feat_config;
  EXPECT_EQ(f.feature_dim, 80);
  EXPECT_EQ(f.low_freq, 0);
  EXPECT_EQ(f.high_freq, 8000);
  EXPECT_TRUE(f.librosa_style);
  EXPECT_FALSE(f.remove_dc_offset);
  EXPECT_EQ(f.window_type, "hann");
  EXPECT_EQ(f.dither, 0);
  EXPECT_EQ(f.nemo_normalize_type, "per_feature");

  // A stream computes exactly those features.
  std::vector<float> audio = Tone(1000, 0.3f);
  auto s = impl.CreateStream();
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  // Built from the recognizer's own feat_config and fed the same samples in one call, so the
  // frames can be compared for exact equality, without a tolerance.
  FeatureExtractor reference(f);
  reference.AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  ASSERT_EQ(s->NumFramesReady(), reference.NumFramesReady());
  EXPECT_EQ(s->GetFrames(0, 10), reference.GetFrames(0, 10));
}

TEST(OnlineRecognizerTransducerNeMoImplTest, ReadyWithOneFrameMoreThanAWindow) {
  OnlineRecognizerTransducerNeMoImpl impl(Config());
  auto s = impl.CreateStream();
  std::vector<float> step(160, 0.0f);
  // These flags show that the loop really met both sides of the boundary. Without them a frame
  // count that stayed below 20 would satisfy the IsReady check in every round and prove nothing.
  bool saw_window = false, saw_more = false;
  for (int32_t i = 0; i < 30; ++i) {
    s->AcceptWaveform(16000, step.data(), 160);
    const int32_t ready = s->NumFramesReady();
    saw_window = saw_window || ready == 20;
    saw_more = saw_more || ready == 21;
    // The window is 20 frames, yet 20 ready frames are not enough: IsReady turns true at 21.
    EXPECT_EQ(impl.IsReady(s.get()), ready > 20) << ready;
  }
  EXPECT_TRUE(saw_window && saw_more);
  // With n = 0 the null array must not be touched. The stream was only fed and asked about
  // readiness, so its processed count is still 0.
  impl.DecodeStreams(nullptr, 0);  // an empty batch does nothing
  EXPECT_EQ(s->GetNumProcessedFrames(), 0);
}

TEST(OnlineRecognizerTransducerNeMoImplTest, ReadingAStreamLeavesItsResultVersion) {
  OnlineRecognizerConfig config = Config();
  config.enable_endpoint = true;
  OnlineRecognizerTransducerNeMoImpl impl(config);
  auto s = impl.CreateStream();
  std::vector<float> audio = Tone(1000, 0.5f);
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  OnlineStream *p = s.get();
  // IsReady need not be asked first: 8000 samples are 50 steps of 160, and the readiness test
  // above passes 20 frames within 30 such steps.
  impl.DecodeStreams(&p, 1);
  test::ExpectReadsKeepResultVersion(impl, p);
}

// Two streams decoded together give what each gives alone, and each carries
// its own caches: the fixture's encoder adds 1 to the float caches and 4 to
// the cache length per call.
TEST(OnlineRecognizerTransducerNeMoImplTest, BatchedStreamsCarryTheirOwnCaches) {
  for (const char *method : {"greedy_search", "modified_beam_search"}) {
    OnlineRecognizerConfig config = Config();
    config.decoding_method = method;
    OnlineRecognizerTransducerNeMoImpl impl(config);
    // The lengths differ on purpose: with the silence added below, a has 16000 samples and b
    // 27200, so the batch starts with two streams and goes on with one.
    std::vector<float> a = Tone(400, 0.5f), b = Tone(2000, 1.2f);
    // Half a second of silence after the tone pushes the tone's last frames through a full window;
    // frames short of a window are never decoded by these loops.
    a.resize(a.size() + 8000, 0.0f);
    b.resize(b.size() + 8000, 0.0f);
    // Gives the reference: the same audio on a fresh stream of the same recognizer, decoded in
    // batches of one.
    auto alone = [&impl](const std::vector<float> &audio) {
      auto s = impl.CreateStream();
      s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
      OnlineStream *p = s.get();
      while (impl.IsReady(p)) impl.DecodeStreams(&p, 1);
      return impl.GetResult(p).AsJsonString();
    };
    auto sa = impl.CreateStream(), sb = impl.CreateStream();
    sa->AcceptWaveform(16000, a.data(), static_cast<int32_t>(a.size()));
    sb->AcceptWaveform(16000, b.data(), static_cast<int32_t>(b.size()));
    int32_t calls_a = 0, calls_b = 0;
    while (impl.IsReady(sa.get()) || impl.IsReady(sb.get())) {
      // Built anew in each round because a stream that has run out of frames must drop out of the
      // batch while the other goes on.
      std::vector<OnlineStream *> ready;
      // The comma operator keeps the count under the same condition as the push, so calls_a is
      // exactly the number of batches that held this stream.
      if (impl.IsReady(sa.get())) ready.push_back(sa.get()), ++calls_a;
      if (impl.IsReady(sb.get())) ready.push_back(sb.get()), ++calls_b;
      impl.DecodeStreams(ready.data(), static_cast<int32_t>(ready.size()));
    }
    // Equal counts would make the cache checks below blind to two streams that had swapped their
    // caches.
    EXPECT_NE(calls_a, calls_b);
    EXPECT_EQ(impl.GetResult(sa.get()).text, " HI") << method;
    EXPECT_EQ(impl.GetResult(sb.get()).text, " WORLD") << method;
    // Compares the serialised results as well, since the right text alone could hide other
    // differences between batched and single decoding.
    EXPECT_EQ(impl.GetResult(sa.get()).AsJsonString(), alone(a)) << method;
    EXPECT_EQ(impl.GetResult(sb.get()).AsJsonString(), alone(b)) << method;
    for (auto [s, calls] : {std::pair{sa.get(), calls_a}, std::pair{sb.get(), calls_b}}) {
      // After 3 calls, for example, both float caches hold 3, the cache length is 12 and 48 frames
      // are processed. Each call reads 20 frames but advances by 16, so neighbouring windows share
      // 4.
      EXPECT_EQ(Data<float>(s->GetStates()[0])[0], static_cast<float>(calls));
      EXPECT_EQ(Data<float>(s->GetStates()[1])[0], static_cast<float>(calls));
      EXPECT_EQ(Data<int64_t>(s->GetStates()[2])[0], 4 * calls);
      EXPECT_EQ(s->GetNumProcessedFrames(), 16 * calls);
    }
  }
}

// After a reset the next segment starts from the model's initial caches and
// decoder states, not from where the last one ended.
TEST(OnlineRecognizerTransducerNeMoImplTest, ResetStartsFromTheInitialStates) {
  OnlineRecognizerTransducerNeMoImpl impl(Config());
  auto s = impl.CreateStream();
  std::vector<float> audio = Tone(400, 0.5f);
  audio.resize(audio.size() + 8000, 0.0f);
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  OnlineStream *p = s.get();
  while (impl.IsReady(p)) impl.DecodeStreams(&p, 1);
  // Makes sure tokens were emitted, which is what moves the decoder states away from their start.
  ASSERT_EQ(impl.GetResult(p).text, " HI");
  const std::vector<float> used = Data<float>(s->GetNeMoDecoderStates()[0]);
  // If the states were still zero here, the checks after the reset would pass even if Reset did
  // nothing.
  ASSERT_NE(used, std::vector<float>(used.size(), 0.0f));
  ASSERT_GT(Data<int64_t>(s->GetStates()[2])[0], 0);

  impl.Reset(p);
  // The index serves both lists: the two float caches of the encoder and the two decoder states.
  // The cache length at index 2 is int64, so it is read separately below.
  for (int k : {0, 1}) {
    const std::vector<float> cache = Data<float>(s->GetStates()[k]);
    EXPECT_EQ(cache, std::vector<float>(cache.size(), 0.0f)) << k;
    const std::vector<float> state = Data<float>(s->GetNeMoDecoderStates()[k]);
    EXPECT_EQ(state, std::vector<float>(state.size(), 0.0f)) << k;
  }
  EXPECT_EQ(Data<int64_t>(s->GetStates()[2])[0], 0);
}

// The encoder rejects every call on speech: the streams stay exactly as they were.
TEST(OnlineRecognizerTransducerNeMoImplTest, AFailedDecodeLeavesTheStreamsAsTheyWere) {
  OnlineRecognizerConfig config = Config();
  config.model_config.transducer.encoder =
      test::FixturePath("nemo-transducer-variants/encoder-fails-on-speech.onnx");
  OnlineRecognizerTransducerNeMoImpl impl(config);
  auto a = impl.CreateStream(), b = impl.CreateStream();
  std::vector<float> audio = Tone(400, 0.5f);
  OnlineStream *ss[] = {a.get(), b.get()};
  for (OnlineStream *s : ss) s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  // The address is compared later rather than the values: it shows that the tensor itself stayed
  // in the stream and was not replaced by an equal copy.
  const void *cache = a->GetStates()[0].GetTensorRawData();
  // The second round passes the streams that have just failed, so it also shows that one failed
  // call does not upset the next.
  for (int32_t n : {1, 2}) {
    // At this level the exception reaches the caller; nothing in the back end turns it into a mark
    // on the stream.
    EXPECT_THROW(impl.DecodeStreams(ss, n), Ort::Exception);
    for (OnlineStream *s : ss) {
      EXPECT_EQ(s->GetNumProcessedFrames(), 0);
      // A later call needs all three encoder states and both decoder states, so none may be lost
      // when the call throws.
      EXPECT_EQ(s->GetStates().size(), 3u);
      EXPECT_EQ(s->GetNeMoDecoderStates().size(), 2u);
      EXPECT_TRUE(s->GetResult().tokens.empty());
      EXPECT_EQ(s->GetResult().frame_offset, 0);
    }
    EXPECT_EQ(a->GetStates()[0].GetTensorRawData(), cache);
  }
}

TEST(OnlineRecognizerTransducerNeMoImplTest, BeamSearchWithALanguageModelIsRefused) {
  OnlineRecognizerConfig config = Config();
  config.decoding_method = "modified_beam_search";
  config.lm_config.model = test::FixturePath("nemo-transducer/decoder.onnx");
  // A try block instead of EXPECT_THROW, so that the whole message can be compared.
  try {
    OnlineRecognizerTransducerNeMoImpl impl(config);
    // Records the failure without leaving the test, so the greedy search part below still runs.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(),
                 "LM fusion is not implemented for modified_beam_search with streaming NeMo "
                 "transducer models. Please remove --lm.");
  }
  // Greedy search reads neither the language model nor the hotwords file.
  config.decoding_method = "greedy_search";
  // lm_config.model is still set from above, and this path cannot be opened, so reading the
  // hotwords file would be noticed.
  config.hotwords_file = "/nonexistent/hotwords.txt";
  // The braces matter: with parentheses the statement would declare a new variable called config
  // instead of building a recognizer from this one.
  EXPECT_NO_THROW(OnlineRecognizerTransducerNeMoImpl{config});
}

TEST(OnlineRecognizerTransducerNeMoImplTest, LanguageTags) {
  // The accepted form is two or three lowercase letters in angle brackets, optionally followed by
  // a hyphen and two capitals.
  for (const char *tag : {"<en>", "<yue>", "<en-US>", "<zh-CN>", "<blk>", "<unk>"}) {
    EXPECT_TRUE(IsLanguageTag(tag)) << tag;
  }
  // Each word breaks one part of that form: the letter count, the case or length of the region,
  // the brackets, the case of the language, text after the bracket, or a digit.
  for (const char *word : {"<a>", "<abcd>", "<en-us>", "<en-USA>", "en", "<EN>", "<en>x", "<e1>"}) {
    EXPECT_FALSE(IsLanguageTag(word)) << word;
  }
  OnlineRecognizerTransducerNeMoImpl mono(Config());
  EXPECT_TRUE(mono.LanguageTokenIds().empty());
  OnlineRecognizerTransducerNeMoImpl multi(Config("nemo-transducer-multilingual"));
  // "<unk>" and "<blk>" have the form of a tag too.
  EXPECT_THAT(multi.LanguageTokenIds(), UnorderedElementsAre(0, 4, 5));

  OnlineTransducerDecoderResult r;
  // Id 4 is a language token and stands at both ends, so the per-token lists must lose their first
  // and last entries together: positions 1 and 2 remain.
  r.tokens = {4, 1, 2, 4};
  r.timestamps = {1, 2, 3, 4};
  r.ys_probs = {-0.1f, -0.2f, -0.3f, -0.4f};
  r.context_scores = {1.0f};  // not one per token: copied whole
  r.frame_offset = 9;
  r.num_trailing_blanks = 2;
  OnlineTransducerDecoderResult out = RemoveLanguageTokens(r, multi.LanguageTokenIds());
  EXPECT_EQ(out.tokens, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(out.timestamps, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(out.ys_probs, (std::vector<float>{-0.2f, -0.3f}));
  EXPECT_EQ(out.context_scores, std::vector<float>{1.0f});
  // The offset and the trailing blanks count frames, not tokens, so removing tokens leaves them as
  // they were.
  EXPECT_EQ(out.frame_offset, 9);
  EXPECT_EQ(out.num_trailing_blanks, 2);

  auto s = multi.CreateStream();
  // The unfiltered result is put straight into the stream, so GetResult has to drop the language
  // tokens itself, with no decoding involved.
  s->GetResult() = r;
  OnlineRecognizerResult result = multi.GetResult(s.get());
  EXPECT_EQ(result.text, " HI THERE");
  EXPECT_THAT(result.tokens, ElementsAre(" HI", " THERE"));
  ASSERT_EQ(result.timestamps.size(), 2u);
  // The second kept token has timestamp 3, and 3 * 0.04 s = 0.12 s; frame_offset, 9 here, is not
  // added.
  EXPECT_NEAR(result.timestamps[1], 0.12f, 1e-6);
  EXPECT_EQ(result.ys_probs, (std::vector<float>{-0.2f, -0.3f}));
}

}  // namespace
}  // namespace tovana

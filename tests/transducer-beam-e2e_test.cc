// Modified beam search, hotwords and the language model end to end on the
// competing-paths tone fixture (tests/fixtures/make_beam_transducer.py):
// 400 Hz scores "HI" just above "THERE"; after "HI" a 2000 Hz "WORLD" is
// unlikely, after "THERE" it is certain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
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

using test::Segment;
using test::Synthesize;

const std::vector<Segment> kHiWorld = {{0, 0.32f}, {400, 0.4f}, {0, 0.2f}, {2000, 0.4f}, {0, 0.6f}};
const std::vector<Segment> kHiWorldS = {{0, 0.32f},   {400, 0.4f}, {0, 0.2f},
                                        {2000, 0.4f}, {0, 0.2f},   {3000, 0.3f}, {0, 0.6f}};

std::string Dir() { return test::FixturePath("beam-transducer/"); }

class BeamE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    test::SetTransducer(&c_, encoder_, decoder_, joiner_, tokens_);
    c_.decoding_method = "modified_beam_search";
    c_.max_active_paths = 4;
  }

  std::string Run(const std::vector<Segment> &audio = kHiWorld) {
    std::string text = test::Transcribe(c_, Synthesize(audio));
    EXPECT_NE(text, test::kNoRecognizer);
    return text;
  }

  std::string encoder_ = Dir() + "encoder.onnx";
  std::string decoder_ = Dir() + "decoder.onnx";
  std::string joiner_ = Dir() + "joiner.onnx";
  std::string tokens_ = Dir() + "tokens.txt";
  std::string vocab_ = Dir() + "bpe.vocab";
  TovanaOnlineRecognizerConfig c_;
  test::TempDir dir_;
};

TEST_F(BeamE2eTest, BeamFindsWhatGreedyMisses) {
  c_.decoding_method = "greedy_search";
  EXPECT_EQ(Run(), "HI");
  c_.decoding_method = "modified_beam_search";
  c_.max_active_paths = 1;
  EXPECT_EQ(Run(), "HI");
  c_.max_active_paths = 4;
  EXPECT_EQ(Run(), "THERE WORLD");
  EXPECT_EQ(Run(kHiWorldS), "THERE WORLDS");
}

TEST_F(BeamE2eTest, ConfiguredHotwordsFromFileAndBuffer) {
  c_.model_config.modeling_unit = "bpe";
  c_.model_config.bpe_vocab = vocab_.c_str();
  std::string file = dir_.WriteFile("hotwords.txt", "HI WORLD\n");
  c_.hotwords_file = file.c_str();
  EXPECT_EQ(Run(), "HI WORLD");

  // A phrase score of its own: too small to win, then large enough.
  std::string weak = "HI WORLD :0.1\n";
  c_.hotwords_file = nullptr;
  c_.hotwords_buf = weak.data();
  c_.hotwords_buf_size = static_cast<int32_t>(weak.size());
  EXPECT_EQ(Run(), "THERE WORLD");
  std::string strong = "HI WORLD :3\n";
  c_.hotwords_buf = strong.data();
  c_.hotwords_buf_size = static_cast<int32_t>(strong.size());
  EXPECT_EQ(Run(), "HI WORLD");
  // The buffer wins over the file.
  c_.hotwords_file = file.c_str();
  c_.hotwords_buf = weak.data();
  c_.hotwords_buf_size = static_cast<int32_t>(weak.size());
  EXPECT_EQ(Run(), "THERE WORLD");
}

TEST_F(BeamE2eTest, ConfigurationMistakesFailCreation) {
  std::string missing = dir_.path() + "/missing.txt";
  c_.hotwords_file = missing.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&c_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("--hotwords-file: '" + missing +
                                                        "' does not exist"),
            std::string::npos);
  c_.hotwords_file = nullptr;

  // A boost that is not finite, or beyond the bound of written scores.
  for (float score : {NAN, 1e30f}) {
    c_.hotwords_score = score;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TovanaCreateOnlineRecognizer(&c_), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("hotwords_score must be finite and at most 1e+06 in "
                                   "magnitude. Given: "));
  }
  c_.hotwords_score = 0;

  c_.model_config.modeling_unit = "word";
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&c_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given word"),
            std::string::npos);

  // A vocabulary that does not exist ("bbpe" is not checked by validation).
  c_.model_config.modeling_unit = "bbpe";
  std::string no_vocab = dir_.path() + "/none.vocab";
  c_.model_config.bpe_vocab = no_vocab.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&c_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bpe_vocab: '" + no_vocab +
                                                        "' does not exist"),
            std::string::npos);
  c_.model_config.bpe_vocab = nullptr;

  // A score that is not a number alone, in the buffer or in the file.
  c_.model_config.modeling_unit = "bpe";
  c_.model_config.bpe_vocab = vocab_.c_str();
  for (std::string score : {":abc", ":1,5"}) {
    std::string bad_score = "HI WORLD\nTHERE " + score + "\n";
    std::string bad_file = dir_.WriteFile("bad.txt", bad_score);
    for (bool in_file : {false, true}) {
      SCOPED_TRACE(score + (in_file ? " in a file" : " in the buffer"));
      c_.hotwords_buf = in_file ? nullptr : bad_score.data();
      c_.hotwords_buf_size = in_file ? 0 : static_cast<int32_t>(bad_score.size());
      c_.hotwords_file = in_file ? bad_file.c_str() : nullptr;
      testing::internal::CaptureStderr();
      EXPECT_EQ(TovanaCreateOnlineRecognizer(&c_), nullptr);
      EXPECT_THAT(testing::internal::GetCapturedStderr(),
                  testing::HasSubstr("Failed to create OnlineRecognizer: Cannot parse the number "
                                     "in " + score + " at line: "));
    }
  }
  c_.hotwords_file = nullptr;
  c_.model_config.modeling_unit = "bbpe";
  c_.model_config.bpe_vocab = nullptr;

  // "bbpe" without a vocabulary: logged, and the hotwords are not used.
  std::string words = "HI WORLD\n";
  c_.hotwords_buf = words.data();
  c_.hotwords_buf_size = static_cast<int32_t>(words.size());
  EXPECT_EQ(Run(), "THERE WORLD");
}

OnlineRecognizerConfig CppConfig() {
  OnlineRecognizerConfig c;
  c.model_config.transducer.encoder = Dir() + "encoder.onnx";
  c.model_config.transducer.decoder = Dir() + "decoder.onnx";
  c.model_config.transducer.joiner = Dir() + "joiner.onnx";
  c.model_config.tokens = Dir() + "tokens.txt";
  c.model_config.modeling_unit = "bpe";
  c.model_config.bpe_vocab = Dir() + "bpe.vocab";
  c.decoding_method = "modified_beam_search";
  c.max_active_paths = 4;
  return c;
}

std::string Decode(const OnlineRecognizer &r, OnlineStream *s,
                   const std::vector<Segment> &audio = kHiWorld) {
  std::vector<float> samples = Synthesize(audio);
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  while (r.IsReady(s)) r.DecodeStreams(&s, 1);
  return r.GetResult(s).text;
}

TEST(BeamE2eCppTest, PerStreamHotwords) {
  OnlineRecognizer r(CppConfig());
  auto plain = r.CreateStream();
  auto own = r.CreateStream("HI WORLD");
  auto split = r.CreateStream("THERE/HI WORLD");  // two phrases
  auto joined = r.CreateStream("THERE HI WORLD");  // one phrase that never matches
  auto weak = r.CreateStream("HI WORLD :0.1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.CreateStream("HI WORLD/HI :abc"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::ContainsRegex(":CreateStream:[0-9]+ Cannot parse the number in :abc "
                                          "at line: .*HI :abc"));
  EXPECT_EQ(plain->GetContextGraph(), nullptr);
  EXPECT_NE(own->GetContextGraph(), nullptr);
  EXPECT_EQ(Decode(r, plain.get()), "THERE WORLD");
  EXPECT_EQ(Decode(r, own.get()), "HI WORLD");
  EXPECT_EQ(Decode(r, split.get()), "HI WORLD");
  EXPECT_EQ(Decode(r, joined.get()), "THERE WORLD");
  EXPECT_EQ(Decode(r, weak.get()), "THERE WORLD");

  // A batch of streams with and without graphs decodes each on its own.
  auto s1 = r.CreateStream();
  auto s2 = r.CreateStream("HI WORLD");
  std::vector<float> samples = Synthesize(kHiWorld);
  OnlineStream *ss[] = {s1.get(), s2.get()};
  for (auto *s : ss) s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  while (r.IsReady(s1.get())) r.DecodeStreams(ss, 2);
  EXPECT_EQ(r.GetResult(s1.get()).text, "THERE WORLD");
  EXPECT_EQ(r.GetResult(s2.get()).text, "HI WORLD");
}

TEST(BeamE2eCppTest, ConfiguredGraphIsSharedAndResetKeepsHotwords) {
  OnlineRecognizerConfig c = CppConfig();
  c.hotwords_buf = "HI WORLD";
  OnlineRecognizer r(c);
  auto a = r.CreateStream();
  auto b = r.CreateStream();
  EXPECT_NE(a->GetContextGraph(), nullptr);
  EXPECT_EQ(a->GetContextGraph(), b->GetContextGraph());
  EXPECT_EQ(Decode(r, a.get()), "HI WORLD");
  // A reset starts every path of the next segment at the root again.
  r.Reset(a.get());
  const ContextGraph *graph = a->GetContextGraph().get();
  EXPECT_GT(a->GetResult().hyps.Size(), 1u);
  for (const auto &kv : a->GetResult().hyps) EXPECT_EQ(kv.second.context_state, graph->Root());
}

TEST(BeamE2eCppTest, LanguageModelChangesTheWinner) {
  OnlineRecognizerConfig c = CppConfig();
  {
    OnlineRecognizer plain(c);
    auto s = plain.CreateStream();
    EXPECT_EQ(Decode(plain, s.get(), kHiWorldS), "THERE WORLDS");
  }
  c.lm_config.model = Dir() + "lm.onnx";
  {
    OnlineRecognizer fusion(c);
    auto s = fusion.CreateStream();
    EXPECT_EQ(Decode(fusion, s.get()), "HI");
    // lm_probs: the change of the language-model score per token over the scale.
    OnlineRecognizerResult result = fusion.GetResult(s.get());
    ASSERT_EQ(result.lm_probs.size(), 1u);
    EXPECT_NEAR(result.lm_probs[0], -0.1, 1e-6);
  }
  c.lm_config.shallow_fusion = false;
  {
    OnlineRecognizer rescore(c);
    auto s = rescore.CreateStream();
    EXPECT_EQ(Decode(rescore, s.get(), kHiWorldS), "HIS");
  }
  c.lm_config.lodr_fst = Dir() + "tokens.txt";  // not an FST
  EXPECT_THROW(OnlineRecognizer{c}, std::runtime_error);
}

}  // namespace
}  // namespace tovana

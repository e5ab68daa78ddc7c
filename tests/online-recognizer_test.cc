#include "csrc/online-recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// Reports a fixed text, run through the shared post-processing.
class FakeImpl : public OnlineRecognizerImpl {
 public:
  explicit FakeImpl(std::string text) : OnlineRecognizerImpl({}), text_(std::move(text)) {}
  using OnlineRecognizerImpl::CreateStream;
  std::unique_ptr<OnlineStream> CreateStream() const override {
    return std::make_unique<OnlineStream>();
  }
  bool IsReady(OnlineStream *) const override { return false; }
  void DecodeStreams(OnlineStream **, int32_t) const override {}
  OnlineRecognizerResult GetResult(OnlineStream *) const override {
    OnlineRecognizerResult r;
    r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(text_));
    r.tokens = {"x"};
    return r;
  }
  bool IsEndpoint(OnlineStream *) const override { return false; }
  void Reset(OnlineStream *) const override {}

 private:
  std::string text_;
};

TEST(OnlineRecognizerTest, TextCleanUp) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" ,hello", "hello"},   {", hello", " hello"},         {"!!x", "!x"},
      {"   ", ""},            {"\xef\xbc\x8c\xe5\xa5\xbd", "\xe5\xa5\xbd"},
      {"a\xe0\x80 b", "a b"},  // invalid UTF-8 is dropped
  };
  for (const auto &c : cases) {
    OnlineRecognizer recognizer(std::make_unique<FakeImpl>(c.in));
    auto stream = recognizer.CreateStream();
    OnlineRecognizerResult r = recognizer.GetResult(stream.get());
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.tokens.size(), 1u);
  }
}

TEST(OnlineRecognizerDeathTest, FatalFactoryAndBaseSlots) {
  OnlineRecognizerConfig config;
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please specify a model");
  config.model_config.provider_config.provider = "rknn";
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please rebuild tovana with -DTOVANA_ENABLE_RKNN=ON if you want to use rknn\\.");
  config.model_config.provider_config.provider = "qnn";
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please rebuild tovana with -DTOVANA_ENABLE_QNN=ON if you want to use qnn\\.");

  FakeImpl impl("");
  EXPECT_EXIT(impl.CreateStream("hello"), testing::ExitedWithCode(255),
              "Only transducer models support contextual biasing\\.");
  EXPECT_EXIT(impl.WarmpUpRecognizer(1, 1), testing::ExitedWithCode(255),
              "Only ravel2 model supports Warm up for now\\.");
}

TEST(OnlineRecognizerTest, MissingDecoderFileThrows) {
  OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = "encoder.onnx";
  config.model_config.transducer.decoder = "/nonexistent/decoder.onnx";
  EXPECT_THROW(OnlineRecognizerImpl::Create(config), std::exception);
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

TEST(OnlineRecognizerTest, TransducerKindFromTheDecoder) {
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/one-output.onnx")),
            TransducerKind::kPlain);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/two-outputs.onnx")),
            TransducerKind::kNeMo);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/parakeet.onnx")),
            TransducerKind::kNeMoParakeetUnified);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/parakeet-extra.onnx")),
            TransducerKind::kNeMo);
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

std::string CreateError(const OnlineRecognizerConfig &config) {
  try {
    OnlineRecognizerImpl::Create(config);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// Without a transducer the Paraformer wins over CTC; each fails on its missing file.
TEST(OnlineRecognizerTest, FamilyPrecedenceWithoutTransducer) {
  OnlineRecognizerConfig config;
  config.model_config.paraformer.encoder = "p.onnx";
  config.model_config.nemo_ctc.model = "c.onnx";
  // The Paraformer back end is built: it fails opening its encoder.
  EXPECT_NE(CreateError(config).find("p.onnx"), std::string::npos);
  // The CTC back end is built: it fails on the missing model file.
  config.model_config.paraformer.encoder = "";
  EXPECT_NE(CreateError(config).find("c.onnx"), std::string::npos);
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

// One configuration per back end and model family, on the fixture models.
struct BackEnd {
  const char *name;
  void (*set)(OnlineModelConfig *);
};

void Files(OnlineModelConfig *m, const std::string &dir, bool transducer) {
  m->tokens = test::FixturePath(dir + "/tokens.txt");
  if (transducer) {
    m->transducer.encoder = test::FixturePath(dir + "/encoder.onnx");
    m->transducer.decoder = test::FixturePath(dir + "/decoder.onnx");
    m->transducer.joiner = test::FixturePath(dir + "/joiner.onnx");
  }
}

// A CTC family: the tokens and `model` from `dir`.
void CtcFiles(OnlineModelConfig *m, const std::string &dir, std::string *model) {
  Files(m, dir, false);
  *model = test::FixturePath(dir + "/model.onnx");
}

const BackEnd kBackEnds[] = {
    {"transducer", [](OnlineModelConfig *m) { Files(m, "ravel2-transducer", true); }},
    {"paraformer",
     [](OnlineModelConfig *m) {
       Files(m, "paraformer", false);
       m->paraformer.encoder = test::FixturePath("paraformer/encoder.onnx");
       m->paraformer.decoder = test::FixturePath("paraformer/decoder.onnx");
     }},
    {"ravel2 ctc",
     [](OnlineModelConfig *m) { CtcFiles(m, "ravel2-ctc", &m->ravel2_ctc.model); }},
    {"wenet ctc",
     [](OnlineModelConfig *m) { CtcFiles(m, "wenet-ctc", &m->wenet_ctc.model); }},
    {"nemo ctc",
     [](OnlineModelConfig *m) { CtcFiles(m, "nemo-ctc", &m->nemo_ctc.model); }},
    {"t-one ctc",
     [](OnlineModelConfig *m) { CtcFiles(m, "tone-ctc", &m->t_one_ctc.model); }},
    {"nemo transducer", [](OnlineModelConfig *m) { Files(m, "nemo-transducer", true); }},
    {"parakeet unified", [](OnlineModelConfig *m) { Files(m, "parakeet-unified", true); }},
};

// Feature settings that pass validation but that the front end cannot run
// are refused while the recognizer is created, never at the first stream.
// Settings a back end replaces by its model's own (the NeMo models' feature
// dimension, everything of T-one), or that its front end can run, leave a
// working recognizer.
TEST(OnlineRecognizerTest, EveryBackEndChecksTheFrontEndAtCreation) {
  struct Setting {
    const char *name;
    void (*edit)(FeatureExtractorConfig *);
  };
  const Setting settings[] = {
      {"feature_dim 300", [](FeatureExtractorConfig *f) { f->feature_dim = 300; }},
      {"sampling_rate 1000", [](FeatureExtractorConfig *f) { f->sampling_rate = 1000; }},
      {"sampling_rate 4000", [](FeatureExtractorConfig *f) { f->sampling_rate = 4000; }},
  };
  // Refused ('y') or not, per setting above.
  const struct {
    const char *name;
    const char *refused;
  } expected[] = {{"transducer", "yyy"},      {"paraformer", "yyy"},
                  {"ravel2 ctc", "yyy"},      {"wenet ctc", "yyy"},
                  {"nemo ctc", "yyn"},        {"t-one ctc", "nnn"},
                  {"nemo transducer", "nyy"}, {"parakeet unified", "nyy"}};
  ASSERT_EQ(std::size(expected), std::size(kBackEnds));
  for (size_t i = 0; i < std::size(kBackEnds); ++i) {
    const BackEnd &b = kBackEnds[i];
    ASSERT_STREQ(expected[i].name, b.name);
    for (size_t k = 0; k < std::size(settings); ++k) {
      const Setting &s = settings[k];
      SCOPED_TRACE(std::string(b.name) + ", " + s.name);
      OnlineRecognizerConfig config;
      b.set(&config.model_config);
      s.edit(&config.feat_config);
      ASSERT_TRUE(config.Validate());
      testing::internal::CaptureStderr();
      std::string error = CreateError(config);
      testing::internal::GetCapturedStderr();
      if (expected[i].refused[k] == 'y') {
        EXPECT_NE(error.find("covers no FFT bin"), std::string::npos) << error;
        continue;
      }
      ASSERT_EQ(error, "");
      OnlineRecognizer recognizer(config);
      auto stream = recognizer.CreateStream();
      std::vector<float> silence(16000, 0.0f);
      stream->AcceptWaveform(16000, silence.data(), static_cast<int32_t>(silence.size()));
      OnlineStream *p = stream.get();
      while (recognizer.IsReady(p)) recognizer.DecodeStreams(&p, 1);
      EXPECT_EQ(recognizer.GetResult(p).text, "");
    }
  }
}

// A model whose metadata or declared shapes contradict what it computes
// cannot decode anything: every family runs a chunk of silence (Paraformer:
// zeros through both networks) while the recognizer is created, so such a
// model is refused there and the C interface gives a null handle, instead of
// every decode failing later.
TEST(OnlineRecognizerTest, EveryBackEndRefusesAModelThatCannotDecode) {
  const struct {
    const char *name;
    void (*set)(OnlineModelConfig *);
  } cases[] = {
      {"ravel2 ctc, T 1",
       [](OnlineModelConfig *m) {
         m->ravel2_ctc.model = test::FixturePath("ravel2-ctc-variants/model-T-1.onnx");
       }},
      {"wenet ctc, narrow output",
       [](OnlineModelConfig *m) {
         m->wenet_ctc.model = test::FixturePath("wenet-ctc-variants/model-narrow-output.onnx");
       }},
      {"nemo ctc, cache sizes",
       [](OnlineModelConfig *m) {
         m->nemo_ctc.model = test::FixturePath("nemo-ctc-variants/model-cache-mismatch.onnx");
       }},
      {"t-one ctc, state_dim 1",
       [](OnlineModelConfig *m) {
         m->t_one_ctc.model = test::FixturePath("tone-ctc-variants/model-state-dim-1.onnx");
       }},
      {"paraformer, encoder_output_size 65536",
       [](OnlineModelConfig *m) {
         m->paraformer.encoder =
             test::FixturePath("paraformer-variants/encoder-output-65536.onnx");
       }},
      {"nemo transducer, window",
       [](OnlineModelConfig *m) {
         m->transducer.encoder =
             test::FixturePath("nemo-transducer-variants/encoder-window-mismatch.onnx");
       }},
      {"parakeet unified, chunk",
       [](OnlineModelConfig *m) {
         m->transducer.encoder =
             test::FixturePath("parakeet-unified-variants/encoder-chunk-mismatch.onnx");
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string family = c.name;
    OnlineRecognizerConfig config;
    for (const BackEnd &b : kBackEnds) {
      if (family.rfind(b.name, 0) == 0) b.set(&config.model_config);
    }
    c.set(&config.model_config);
    testing::internal::CaptureStderr();
    EXPECT_NE(CreateError(config), "");
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Decodes chunks of kChunk frames, remembering where each chunk began;
// stream by stream, or with `whole_batch` the batch at once, all or nothing.
// A stream in `failing` throws instead, one in `together` throws only in a
// batch of more than one stream, and one in `late` does that too, but alone
// throws after it has decoded its chunk. Endpoint detection off.
class ChunkImpl : public OnlineRecognizerImpl {
 public:
  static constexpr int32_t kChunk = 10;
  ChunkImpl() : OnlineRecognizerImpl({}) {}
  using OnlineRecognizerImpl::CreateStream;
  std::unique_ptr<OnlineStream> CreateStream() const override {
    return std::make_unique<OnlineStream>();
  }
  bool IsReady(OnlineStream *s) const override {
    const OnlineStream &cs = *s;
    return cs.GetNumProcessedFrames() + kChunk <= cs.NumFramesReady();
  }
  void DecodeStreams(OnlineStream **ss, int32_t n) const override {
    if (whole_batch) {
      calls += n;
      for (int32_t i = 0; i < n; ++i) Check(ss[i], n);
    }
    for (int32_t i = 0; i < n; ++i) {
      OnlineStream *s = ss[i];
      if (!whole_batch) {
        ++calls;
        Check(s, n);
      }
      s->GetFrames(s->GetNumProcessedFrames(), kChunk);
      chunks[s].push_back(s->GetStartFrameIndex() + s->GetNumProcessedFrames());
      s->GetNumProcessedFrames() += kChunk;
      if (n == 1 && late.count(s)) throw std::runtime_error("failed after its chunk");
    }
  }
  OnlineRecognizerResult GetResult(OnlineStream *) const override { return {}; }
  bool IsEndpoint(OnlineStream *) const override { return false; }
  void Reset(OnlineStream *s) const override { s->Reset(); }

  void Check(const OnlineStream *s, int32_t n) const {
    if (failing.count(s)) throw std::runtime_error("the model failed");
    if (n > 1 && (together.count(s) || late.count(s))) {
      throw std::runtime_error("the batch failed");
    }
  }

  bool whole_batch = false;
  mutable std::set<const OnlineStream *> failing, together, late;
  // Streams handed to the back end.
  mutable int32_t calls = 0;
  mutable std::map<const OnlineStream *, std::vector<int32_t>> chunks;
};

// 100 ms of a tone: 10 frames once the first frame is whole.
void Feed(OnlineStream *s, int32_t tenths) {
  std::vector<float> audio(1600 * tenths);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(0.3f * i);
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
}

// A failed decode neither throws nor is retried before a reset: the stream is
// not ready, reports an endpoint although the back end's detection is off,
// and keeps what it had. The reset keeps the frames: the chunk that failed
// is decoded again, so nothing is lost when the retry succeeds.
TEST(OnlineRecognizerTest, AFailedDecodeEndsTheUtteranceAndTheResetRetriesTheChunk) {
  auto owned = std::make_unique<ChunkImpl>();
  ChunkImpl &impl = *owned;
  OnlineRecognizer recognizer(std::move(owned));
  auto stream = recognizer.CreateStream();
  OnlineStream *s = stream.get();
  Feed(s, 4);
  recognizer.DecodeStreams(&s, 1);
  impl.failing.insert(s);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(recognizer.DecodeStreams(&s, 1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "Decoding failed: the model failed"), 1u) << err;
  EXPECT_TRUE(s->DecodeFailed());
  EXPECT_FALSE(recognizer.IsReady(s));
  EXPECT_TRUE(recognizer.IsEndpoint(s));
  EXPECT_EQ(s->GetNumProcessedFrames(), ChunkImpl::kChunk);

  // Not handed to the back end again until the reset.
  testing::internal::CaptureStderr();
  recognizer.DecodeStreams(&s, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(impl.calls, 2);

  recognizer.Reset(s);
  EXPECT_FALSE(recognizer.IsEndpoint(s));
  ASSERT_TRUE(recognizer.IsReady(s));
  impl.failing.clear();
  while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
  EXPECT_EQ(impl.chunks[s], (std::vector<int32_t>{0, 10, 20}));
}

// A model that keeps failing: logged once, the retry after the first reset
// fails too, and from then on each reset drops the frames held, so they stay
// bounded while decoding is attempted again after every reset. A decode that
// succeeds ends the run; the next failure is logged again.
TEST(OnlineRecognizerTest, AStreamThatKeepsFailingHoldsBoundedFramesAndLogsOnce) {
  auto owned = std::make_unique<ChunkImpl>();
  ChunkImpl &impl = *owned;
  OnlineRecognizer recognizer(std::move(owned));
  auto stream = recognizer.CreateStream();
  OnlineStream *s = stream.get();
  impl.failing.insert(s);
  int32_t endpoints = 0;
  int32_t most_held = 0;
  testing::internal::CaptureStderr();
  for (int32_t round = 0; round < 6000; ++round) {  // ten minutes
    Feed(s, 1);
    while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
    most_held = std::max(most_held, s->NumFramesHeld());
    if (recognizer.IsEndpoint(s)) {
      ++endpoints;
      recognizer.Reset(s);
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "Decoding failed: "), 1u);
  EXPECT_GT(impl.calls, 5000);
  EXPECT_EQ(endpoints, impl.calls);
  EXPECT_LE(most_held, 3 * ChunkImpl::kChunk);
  EXPECT_TRUE(impl.chunks[s].empty());

  impl.failing.clear();
  Feed(s, 2);
  while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
  EXPECT_FALSE(impl.chunks[s].empty());
  impl.failing.insert(s);
  Feed(s, 1);
  testing::internal::CaptureStderr();
  while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "Decoding failed: "), 1u);
}

// Audio fed on another thread while the decoding thread runs the endpoint
// loop over a stream that keeps failing: its resets drop frames while new
// ones arrive, and what is left at the end is less than a chunk.
TEST(OnlineRecognizerThreadsTest, FeedingWhileAFailingStreamIsReset) {
  auto owned = std::make_unique<ChunkImpl>();
  ChunkImpl &impl = *owned;
  OnlineRecognizer recognizer(std::move(owned));
  auto stream = recognizer.CreateStream();
  OnlineStream *s = stream.get();
  impl.failing.insert(s);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int32_t i = 0; i < 600; ++i) Feed(s, 1);
    done = true;
  });
  testing::internal::CaptureStderr();
  auto round = [&] {
    while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
    if (!recognizer.IsEndpoint(s)) return false;
    recognizer.Reset(s);
    return true;
  };
  while (!done) round();
  feeder.join();
  while (round()) {
  }
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "Decoding failed: "), 1u);
  EXPECT_LT(s->NumFramesHeld(), ChunkImpl::kChunk);
  EXPECT_TRUE(impl.chunks[s].empty());
}

// A batch decoded stream by stream fails at its second stream: the first was
// decoded and goes on; the second fails alone as well, so only it is marked
// and left out of later batches until its reset.
TEST(OnlineRecognizerTest, OnlyTheStreamsABatchFailedOnAreMarked) {
  auto owned = std::make_unique<ChunkImpl>();
  ChunkImpl &impl = *owned;
  OnlineRecognizer recognizer(std::move(owned));
  auto a = recognizer.CreateStream(), b = recognizer.CreateStream();
  Feed(a.get(), 3);
  Feed(b.get(), 3);
  impl.failing.insert(b.get());
  OnlineStream *both[] = {a.get(), b.get()};
  testing::internal::CaptureStderr();
  recognizer.DecodeStreams(both, 2);
  recognizer.DecodeStreams(both, 2);
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "Decoding failed: "), 1u);
  EXPECT_EQ(impl.calls, 4);  // a, b, b alone, then a alone
  EXPECT_EQ(impl.chunks[a.get()].size(), 2u);
  EXPECT_FALSE(a->DecodeFailed());
  EXPECT_FALSE(recognizer.IsEndpoint(a.get()));
  EXPECT_TRUE(b->DecodeFailed());
  EXPECT_TRUE(recognizer.IsEndpoint(b.get()));
}

// Three streams decoded together in the usual loop (feed each, decode the
// ready ones together, reset those at an endpoint), for 50 tenths of a
// second: one of them fails at every decode, or only in a batch with others
// (alone it decodes, or decodes its chunk and then throws), at each place in
// the batch, for a back end that decodes a batch stream by stream and one
// that decodes it at once. Every healthy stream decodes every chunk, reports
// no endpoint and keeps its frames; a stream that fails only with others, or
// alone only after its chunk, counts as healthy. One that fails alone is
// marked, logged once and holds bounded frames as it would alone.
TEST(OnlineRecognizerTest, AFailingStreamCostsTheOthersInItsBatchNothing) {
  constexpr int32_t kRounds = 50;
  // The frames of 50 tenths, and the whole chunks among them.
  int32_t frames = 0;
  {
    OnlineStream reference;
    for (int32_t round = 0; round < kRounds; ++round) Feed(&reference, 1);
    frames = reference.NumFramesReady();
  }
  std::vector<int32_t> every_chunk;
  for (int32_t c = 0; (c + 1) * ChunkImpl::kChunk <= frames; ++c) {
    every_chunk.push_back(c * ChunkImpl::kChunk);
  }
  ASSERT_EQ(every_chunk.size(), static_cast<size_t>(kRounds - 1));
  enum Mode { kAloneToo, kOnlyWithOthers, kAloneAfterItsChunk };
  const char *const kModeNames[] = {", fails alone too", ", fails only with others",
                                    ", fails alone after its chunk"};
  for (bool whole_batch : {false, true}) {
    for (Mode mode : {kAloneToo, kOnlyWithOthers, kAloneAfterItsChunk}) {
      for (int32_t at = 0; at < 3; ++at) {
        SCOPED_TRACE(std::string(whole_batch ? "whole batch" : "stream by stream") +
                     kModeNames[mode] + ", at " + std::to_string(at));
        auto owned = std::make_unique<ChunkImpl>();
        owned->whole_batch = whole_batch;
        ChunkImpl &impl = *owned;
        OnlineRecognizer recognizer(std::move(owned));
        std::vector<std::unique_ptr<OnlineStream>> streams;
        for (int32_t i = 0; i < 3; ++i) streams.push_back(recognizer.CreateStream());
        OnlineStream *odd = streams[at].get();
        const bool alone_too = mode == kAloneToo;
        (mode == kAloneToo         ? impl.failing
         : mode == kOnlyWithOthers ? impl.together
                                   : impl.late)
            .insert(odd);
        std::map<const OnlineStream *, int32_t> endpoints;
        int32_t most_held = 0;
        testing::internal::CaptureStderr();
        for (int32_t round = 0; round < kRounds; ++round) {
          for (auto &s : streams) Feed(s.get(), 1);
          for (;;) {
            std::vector<OnlineStream *> ready;
            for (auto &s : streams) {
              if (recognizer.IsReady(s.get())) ready.push_back(s.get());
            }
            if (ready.empty()) break;
            recognizer.DecodeStreams(ready.data(), static_cast<int32_t>(ready.size()));
          }
          most_held = std::max(most_held, odd->NumFramesHeld());
          for (auto &s : streams) {
            if (!recognizer.IsEndpoint(s.get())) continue;
            ++endpoints[s.get()];
            recognizer.Reset(s.get());
          }
        }
        std::string err = testing::internal::GetCapturedStderr();
        for (auto &owned_stream : streams) {
          OnlineStream *s = owned_stream.get();
          if (s == odd && alone_too) continue;
          EXPECT_EQ(impl.chunks[s], every_chunk) << (s == odd ? "the odd one" : "healthy");
          EXPECT_EQ(endpoints[s], 0);
          EXPECT_FALSE(s->DecodeFailed());
          EXPECT_EQ(s->GetStartFrameIndex(), 0);
          EXPECT_EQ(s->NumFramesReady(), frames);
          EXPECT_EQ(static_cast<const OnlineStream *>(s)->GetNumProcessedFrames(),
                    static_cast<int32_t>(every_chunk.size()) * ChunkImpl::kChunk);
        }
        if (alone_too) {
          EXPECT_EQ(Count(err, "Decoding failed: the model failed"), 1u) << err;
          EXPECT_TRUE(impl.chunks[odd].empty());
          EXPECT_EQ(endpoints[odd], kRounds - 1);
          EXPECT_LE(most_held, 3 * ChunkImpl::kChunk);
        } else {
          EXPECT_EQ(Count(err, "Decoding failed: "), 0u) << err;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovana

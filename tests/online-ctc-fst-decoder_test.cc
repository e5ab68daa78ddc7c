#include "csrc/online-ctc-fst-decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "csrc/online-stream.h"
#include "fst/vector-fst.h"
#include "tests/alloc-cap.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

constexpr int32_t kVocab = 6;

// Scores where frame t's best token is ids[t].
std::vector<float> Scores(const std::vector<int32_t> &ids) {
  std::vector<float> s(ids.size() * kVocab, -8.0f);
  for (size_t t = 0; t < ids.size(); ++t) s[t * kVocab + ids[t]] = -0.01f;
  return s;
}

class OnlineCtcFstDecoderTest : public testing::Test {
 protected:
  // The graph accepts any token sequence (one final state with a loop per
  // label) and puts word 9 on token 5.
  void SetUp() override {
    OnlineCtcFstDecoderConfig config;
    config.graph = test::FixturePath("ravel2-ctc-variants/graph-any.fst");
    decoder_ = std::make_unique<OnlineCtcFstDecoder>(config, 0);
    stream_ = MakeOnlineStream(FeatureExtractorConfig{});
    stream_->SetFasterDecoder(decoder_->CreateFasterDecoder());
  }

  void Decode(const std::vector<float> &scores) {
    std::vector<OnlineCtcDecoderResult> results{stream_->GetCtcResult()};
    OnlineStream *p = stream_.get();
    decoder_->Decode(scores.data(), 1, static_cast<int32_t>(scores.size() / kVocab), kVocab,
                     &results, &p, 1);
    stream_->GetCtcResult() = results[0];
  }

  std::unique_ptr<OnlineCtcFstDecoder> decoder_;
  std::unique_ptr<OnlineStream> stream_;
};

TEST_F(OnlineCtcFstDecoderTest, PathLabelsBecomeTokensTimestampsAndWords) {
  EXPECT_EQ(decoder_->MaxInputLabel(), kVocab);
  Decode(Scores({0, 5, 5, 0, 5}));
  const OnlineCtcDecoderResult &r = stream_->GetCtcResult();
  EXPECT_EQ(r.tokens, (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(r.timestamps, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(r.words, (std::vector<int32_t>{9, 9, 9}));
  EXPECT_EQ(r.num_trailing_blanks, 0);
  EXPECT_EQ(r.frame_offset, 0);
  EXPECT_EQ(stream_->GetFasterDecoderProcessedFrames(), 5);

  // The next chunk extends the same path: timestamps count from the segment
  // start and a token going on across the boundary is not repeated.
  Decode(Scores({5, 3, 0}));
  EXPECT_EQ(r.tokens, (std::vector<int64_t>{5, 5, 3}));
  EXPECT_EQ(r.timestamps, (std::vector<int32_t>{1, 4, 6}));
  EXPECT_EQ(r.num_trailing_blanks, 1);
  EXPECT_EQ(stream_->GetFasterDecoderProcessedFrames(), 8);
}

TEST_F(OnlineCtcFstDecoderTest, BlanksOnlyCountFromTheSegmentStart) {
  Decode(Scores({0, 0, 0}));
  Decode(Scores({0, 0}));
  EXPECT_TRUE(stream_->GetCtcResult().tokens.empty());
  EXPECT_EQ(stream_->GetCtcResult().num_trailing_blanks, 5);

  // A new segment starts the search again.
  stream_->GetFasterDecoderProcessedFrames() = 0;
  stream_->SetCtcResult(OnlineCtcDecoderResult{});
  Decode(Scores({0, 2}));
  EXPECT_EQ(stream_->GetCtcResult().tokens, (std::vector<int64_t>{2}));
  EXPECT_EQ(stream_->GetCtcResult().timestamps, (std::vector<int32_t>{1}));
}

// A chunk in which no token survives (NaN or -inf scores) leaves the last
// result; the frame count still advances.
TEST_F(OnlineCtcFstDecoderTest, DeadChunkKeepsTheLastResult) {
  Decode(Scores({0, 4, 0}));
  for (float bad : {std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::infinity()}) {
    Decode(std::vector<float>(2 * kVocab, bad));
    EXPECT_EQ(stream_->GetCtcResult().tokens, (std::vector<int64_t>{4}));
    EXPECT_EQ(stream_->GetCtcResult().timestamps, (std::vector<int32_t>{1}));
  }
  EXPECT_EQ(stream_->GetFasterDecoderProcessedFrames(), 7);
}

// A chunk whose surviving tokens are all on non-final states leaves the last
// result, though a best path exists.
TEST_F(OnlineCtcFstDecoderTest, NoFinalTokenKeepsTheLastResult) {
  // 0 -5:9-> 1 (final) -2-> 2 (not final), nothing else.
  fst::StdVectorFst g;
  for (int i = 0; i < 3; ++i) g.AddState();
  g.SetStart(0);
  g.AddArc(0, fst::StdArc(6, 9, 0.0f, 1));
  g.AddArc(1, fst::StdArc(3, 0, 0.0f, 2));
  g.SetFinal(1, 0.0f);
  test::TempDir dir;
  OnlineCtcFstDecoderConfig config;
  config.graph = dir.path() + "/graph.fst";
  ASSERT_TRUE(g.Write(config.graph));
  decoder_ = std::make_unique<OnlineCtcFstDecoder>(config, 0);
  stream_->SetFasterDecoder(decoder_->CreateFasterDecoder());
  Decode(Scores({5}));
  EXPECT_EQ(stream_->GetCtcResult().tokens, (std::vector<int64_t>{5}));
  Decode(Scores({2}));
  EXPECT_EQ(stream_->GetCtcResult().tokens, (std::vector<int64_t>{5}));
  EXPECT_EQ(stream_->GetFasterDecoderProcessedFrames(), 2);
}

TEST_F(OnlineCtcFstDecoderTest, UnusableGraphsThrow) {
  for (const char *name : {"graph-no-start.fst", "graph-not-fst.fst", "graph-truncated.fst",
                           "does-not-exist.fst", "graph-negative-label.fst"}) {
    SCOPED_TRACE(name);
    OnlineCtcFstDecoderConfig config;
    config.graph = test::FixturePath(std::string("ravel2-ctc-variants/") + name);
    testing::internal::CaptureStderr();
    EXPECT_THROW(OnlineCtcFstDecoder(config, 0), std::runtime_error);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(OnlineCtcFstDecoderTest, SizeMismatchStops) {
  std::vector<float> s = Scores({0, 0});
  std::vector<OnlineCtcDecoderResult> results(1);
  OnlineStream *p = stream_.get();
  EXPECT_EXIT(decoder_->Decode(s.data(), 1, 2, kVocab, &results, &p, 2),
              ::testing::ExitedWithCode(255), "Size mismatch! log_probs.size\\(0\\) 1, n: 2");
  std::vector<OnlineCtcDecoderResult> two(2);
  EXPECT_EXIT(decoder_->Decode(s.data(), 1, 2, kVocab, &two, &p, 1),
              ::testing::ExitedWithCode(255),
              "Size mismatch! log_probs.size\\(0\\) 1, results.size\\(0\\): 2");
}

// Graphs whose states, counts or epsilon cycles would make the first decode
// read past its arrays or never return are refused when the search is built,
// with a message naming the file.
TEST(OnlineCtcFstDecoderGraphTest, DamagedGraphsAreRefusedAtCreation) {
  for (const char *name :
       {"arc-beyond-states.fst", "start-beyond-states.fst", "states-no-start.fst",
        "const-arcs-past-end.fst", "const-arc-beyond-states.fst", "type-length.fst",
        "many-states.fst", "many-arcs.fst", "graph-negative-cycle.fst"}) {
    SCOPED_TRACE(name);
    OnlineCtcFstDecoderConfig config;
    config.graph = test::FixturePath(std::string("damaged/") + name);
    testing::internal::CaptureStderr();
    std::string error;
    try {
      OnlineCtcFstDecoder decoder(config, 0);
    } catch (const std::runtime_error &e) {
      error = e.what();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(config.graph), std::string::npos) << error;
  }
}

// A graph that falsely claims sorted input labels still has its epsilon arc
// followed; one with an input-epsilon cycle of cost 0 decodes as usual.
TEST(OnlineCtcFstDecoderGraphTest, FalseClaimsAndHarmlessCyclesDecode) {
  for (const char *name : {"claims-ilabel-sorted.fst", "const-claims-ilabel-sorted.fst",
                           "graph-zero-cycle.fst"}) {
    SCOPED_TRACE(name);
    OnlineCtcFstDecoderConfig config;
    config.graph = test::FixturePath(std::string("damaged/") + name);
    OnlineCtcFstDecoder decoder(config, 0);
    std::unique_ptr<OnlineStream> stream = MakeOnlineStream(FeatureExtractorConfig{});
    stream->SetFasterDecoder(decoder.CreateFasterDecoder());
    std::vector<float> scores = Scores({0, 5, 5, 0, 5});
    std::vector<OnlineCtcDecoderResult> results(1);
    OnlineStream *p = stream.get();
    decoder.Decode(scores.data(), 1, 5, kVocab, &results, &p, 1);
    EXPECT_EQ(results[0].tokens, (std::vector<int64_t>{5, 5}));
    EXPECT_EQ(results[0].words, (std::vector<int32_t>{9, 9, 9}));
  }
}

// A failed allocation anywhere in a batch's search puts every stream of the
// batch back where the call found it; decoding the chunk again, and the
// chunks after it, then gives what a search that never failed gives.
TEST(OnlineCtcFstDecoderBatchTest, FailedBatchRollsBackEveryStream) {
  // Words on the start state (final, blank loop): token 5 (word 9) and
  // tokens 2 3 (word 7), each token state looping on its token and the
  // blank and going back to the start by an epsilon arc.
  fst::StdVectorFst g;
  for (int i = 0; i < 4; ++i) g.AddState();
  g.SetStart(0);
  g.SetFinal(0, 0.0f);
  g.AddArc(0, fst::StdArc(1, 0, 0.0f, 0));
  g.AddArc(0, fst::StdArc(6, 9, 0.0f, 1));
  g.AddArc(0, fst::StdArc(3, 7, 0.0f, 2));
  g.AddArc(2, fst::StdArc(4, 0, 0.0f, 3));
  for (int s = 1; s < 4; ++s) {
    const int label = s == 1 ? 6 : s + 1;
    g.AddArc(s, fst::StdArc(label, 0, 0.0f, s));
    g.AddArc(s, fst::StdArc(1, 0, 0.0f, s));
  }
  g.AddArc(1, fst::StdArc(0, 0, 0.0f, 0));
  g.AddArc(3, fst::StdArc(0, 0, 0.0f, 0));
  test::TempDir dir;
  OnlineCtcFstDecoderConfig config;
  config.graph = dir.path() + "/graph.fst";
  ASSERT_TRUE(g.Write(config.graph));
  OnlineCtcFstDecoder decoder(config, 0);

  constexpr int32_t kChunk = 3, kNumChunks = 3;
  const std::vector<std::vector<float>> scores = {Scores({0, 5, 5, 0, 2, 3, 3, 0, 5}),
                                                  Scores({2, 2, 3, 0, 0, 5, 0, 2, 3})};
  struct Batch {
    const char *what;
    std::vector<int> streams;  // index into `scores`
  };
  const Batch batches[] = {{"two streams", {0, 1}}, {"a stream twice", {0, 1, 0}}};

  using Streams = std::vector<std::unique_ptr<OnlineStream>>;
  auto make_streams = [&] {
    Streams ss;
    for (size_t i = 0; i < scores.size(); ++i) {
      ss.push_back(MakeOnlineStream(FeatureExtractorConfig{}));
      ss.back()->SetFasterDecoder(decoder.CreateFasterDecoder());
    }
    return ss;
  };
  // Decodes chunk k of the batch with allocation `fail_at` failing (0: none);
  // the number of allocations made.
  auto decode = [&](const Batch &batch, Streams *ss, int k, size_t fail_at) {
    std::vector<float> log_probs;
    std::vector<OnlineCtcDecoderResult> results;
    std::vector<OnlineStream *> ptrs;
    for (int i : batch.streams) {
      log_probs.insert(log_probs.end(), scores[i].begin() + k * kChunk * kVocab,
                       scores[i].begin() + (k + 1) * kChunk * kVocab);
      results.push_back((*ss)[i]->GetCtcResult());
      ptrs.push_back((*ss)[i].get());
    }
    const int32_t n = static_cast<int32_t>(ptrs.size());
    size_t count = 0;
    {
      test::ScopedAllocationFault fault(fail_at);
      decoder.Decode(log_probs.data(), n, kChunk, kVocab, &results, ptrs.data(), n);
      count = fault.Count();
    }
    for (int32_t i = 0; i < n; ++i) ptrs[i]->GetCtcResult() = results[i];
    return count;
  };
  auto expect_same = [](const Streams &a, const Streams &b) {
    for (size_t i = 0; i < a.size(); ++i) {
      const OnlineCtcDecoderResult &x = a[i]->GetCtcResult(), &y = b[i]->GetCtcResult();
      EXPECT_EQ(x.tokens, y.tokens) << "stream " << i;
      EXPECT_EQ(x.timestamps, y.timestamps) << "stream " << i;
      EXPECT_EQ(x.words, y.words) << "stream " << i;
      EXPECT_EQ(x.num_trailing_blanks, y.num_trailing_blanks) << "stream " << i;
      EXPECT_EQ(a[i]->GetFasterDecoderProcessedFrames(),
                b[i]->GetFasterDecoderProcessedFrames())
          << "stream " << i;
    }
  };

  for (const Batch &batch : batches) {
    // The uninterrupted search, with its state after each chunk.
    std::vector<Streams> expected;
    std::vector<size_t> num_allocations;
    for (int k = 0; k < kNumChunks; ++k) {
      expected.push_back(make_streams());
      for (int j = 0; j <= k; ++j) {
        const size_t count = decode(batch, &expected.back(), j, 0);
        if (j == k) num_allocations.push_back(count);
      }
    }
    ASSERT_FALSE(expected.back()[0]->GetCtcResult().tokens.empty());
    for (int k = 0; k < kNumChunks; ++k) {
      for (size_t fail_at = 1; fail_at <= num_allocations[k]; ++fail_at) {
        SCOPED_TRACE(testing::Message() << batch.what << ", chunk " << k << ", allocation "
                                        << fail_at << " of " << num_allocations[k]);
        Streams ss = make_streams();
        for (int j = 0; j < k; ++j) decode(batch, &ss, j, 0);
        EXPECT_THROW(decode(batch, &ss, k, fail_at), std::bad_alloc);
        if (k > 0) expect_same(ss, expected[k - 1]);
        for (int j = k; j < kNumChunks; ++j) {
          ASSERT_NO_THROW(decode(batch, &ss, j, 0)) << "chunk " << j;
          expect_same(ss, expected[j]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovana

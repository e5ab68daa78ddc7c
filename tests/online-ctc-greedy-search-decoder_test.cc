/*
 * Checks greedy CTC search on hand-made score tables: the best token per frame, the merging of
 * repeats, the dropping of blanks, and the counts that must carry over between chunks. A test
 * names the best id of each frame, Scores turns the ids into a frame-by-vocabulary table, and
 * DecodeChunk passes that table to the decoder as a batch of one. The same result goes into each
 * call and comes back updated, so a stream's chunks must be decoded in order with one result.
 */
#include "csrc/online-ctc-greedy-search-decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovana {
namespace {

constexpr int32_t kVocab = 8;

// Scores where frame t's best token is ids[t].
std::vector<float> Scores(const std::vector<int32_t> &ids) {
  // Row t starts at t * kVocab: ids {0, 5} raise cells 0 and 13. An id must be below kVocab, or
  // the write lands outside its row.
  std::vector<float> s(ids.size() * kVocab, -5.0f);
  for (size_t t = 0; t < ids.size(); ++t) s[t * kVocab + ids[t]] = -0.1f;
  return s;
}

void DecodeChunk(OnlineCtcGreedySearchDecoder *d, const std::vector<int32_t> &ids,
                 OnlineCtcDecoderResult *r) {
  std::vector<float> s = Scores(ids);
  // Starting from an empty result here would lose what earlier chunks left.
  std::vector<OnlineCtcDecoderResult> results{*r};
  d->Decode(s.data(), 1, static_cast<int32_t>(ids.size()), kVocab, &results, nullptr, 0);
  *r = results[0];
}

TEST(OnlineCtcGreedySearchDecoderTest, CollapsesRepeatsAcrossChunks) {
  struct Case {
    const char *name;
    std::vector<std::vector<int32_t>> chunks;
    std::vector<int64_t> tokens;
    std::vector<int32_t> timestamps;
    int32_t trailing_blanks;
  };
  // In the first case frames 1 and 2 give one 5, the blank at 3 lets 5 count again at 4, and 7
  // starts at 5. Timestamps count from the start of the stream: in the third case the second 5
  // opens chunk two, after two frames, hence 2.
  const Case cases[] = {
      {"one chunk", {{0, 5, 5, 0, 5, 7, 7}}, {5, 5, 7}, {1, 4, 5}, 0},
      {"token goes on across chunks", {{0, 5}, {5, 0}}, {5}, {1}, 1},
      {"token again after a blank", {{5, 0}, {5, 0, 0}}, {5, 5}, {0, 2}, 2},
      {"only blanks", {{0, 0, 0}, {0, 0}}, {}, {}, 5},
      {"blank id is not 0", {{3, 3, 0, 0, 3, 0}}, {0, 0}, {2, 5}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The last case uses blank 3 so that token 0 is a real token.
    OnlineCtcGreedySearchDecoder d(c.name[0] == 'b' ? 3 : 0);
    OnlineCtcDecoderResult r;
    int32_t frames = 0;
    for (const auto &chunk : c.chunks) {
      DecodeChunk(&d, chunk, &r);
      frames += static_cast<int32_t>(chunk.size());
    }
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(r.timestamps, c.timestamps);
    EXPECT_EQ(r.num_trailing_blanks, c.trailing_blanks);
    EXPECT_EQ(r.frame_offset, frames);
    EXPECT_TRUE(r.words.empty());
  }
}

TEST(OnlineCtcGreedySearchDecoderTest, TiesTakeTheFirstIndexAndStreamsAreSeparate) {
  OnlineCtcGreedySearchDecoder d(0);
  std::vector<float> s(2 * 1 * kVocab, 0.0f);  // two streams, one frame, all equal
  // Ids 4 and 6 of stream 1 tie above the rest; the lower one must win.
  s[kVocab + 4] = 1.0f;
  s[kVocab + 6] = 1.0f;
  std::vector<OnlineCtcDecoderResult> results(2);
  d.Decode(s.data(), 2, 1, kVocab, &results, nullptr, 0);
  EXPECT_TRUE(results[0].tokens.empty());  // blank (index 0) wins the tie
  EXPECT_EQ(results[0].num_trailing_blanks, 1);
  EXPECT_EQ(results[1].tokens, (std::vector<int64_t>{4}));
}

TEST(OnlineCtcGreedySearchDecoderDeathTest, BatchAndResultCountsMustAgree) {
  OnlineCtcGreedySearchDecoder d(0);
  std::vector<float> s(2 * kVocab, 0.0f);
  std::vector<OnlineCtcDecoderResult> results(1);
  EXPECT_EXIT(d.Decode(s.data(), 2, 1, kVocab, &results, nullptr, 0),
              ::testing::ExitedWithCode(255),
              "Size mismatch! log_probs.size\\(0\\) 2, results.size\\(0\\): 1");
}

}  // namespace
}  // namespace tovana

// The NeMo greedy search over a scripted model (tests/nemo-fake-model.h).
#include "csrc/online-transducer-greedy-search-nemo-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csrc/online-stream.h"
#include "tests/nemo-fake-model.h"

namespace tovana {
namespace {

using test::Data;
using test::FakeNeMoModel;
using test::FrameIds;
using test::Prefer;
using ::testing::ElementsAre;

std::unique_ptr<OnlineStream> NewStream(FakeNeMoModel *model) {
  auto s = std::make_unique<OnlineStream>();
  s->SetNeMoDecoderStates(model->GetDecoderInitStates());
  return s;
}

void Decode(OnlineTransducerNeMoDecoder *d, Ort::Value encoder_out, OnlineStream *s) {
  d->Decode(std::move(encoder_out), &s, 1);
}

TEST(GreedySearchNeMoDecoderTest, AFrameEmitsAtMostTenTokensThenTheNextFrameStartsAfresh) {
  // Token 1 always wins: each frame ends after ten tokens, with no blank counted.
  FakeNeMoModel model(4, [](float, int32_t) { return Prefer(4, 1); });
  OnlineTransducerGreedySearchNeMoDecoder decoder(&model, 0);
  auto s = NewStream(&model);
  Decode(&decoder, FrameIds(1, 2), s.get());
  const auto &r = s->GetResult();
  EXPECT_EQ(r.tokens, std::vector<int64_t>(20, 1));
  std::vector<int32_t> stamps(10, 0);
  stamps.insert(stamps.end(), 10, 1);
  EXPECT_EQ(r.timestamps, stamps);
  EXPECT_EQ(r.num_trailing_blanks, 0);
  EXPECT_EQ(r.frame_offset, 2);
  EXPECT_EQ(model.joiner_calls, 20);
}

TEST(GreedySearchNeMoDecoderTest, BlankPenaltyLowersOnlyTheLastLogit) {
  // A vocabulary of 1025: the blank is 1024. Token 0 scores 0.9 against the
  // blank's 1.0 while nothing was emitted.
  auto scores = [](float, int32_t last) {
    std::vector<float> s(1025, -10.0f);
    s[1024] = 1.0f;
    s[0] = last == 1024 ? 0.9f : -10.0f;
    return s;
  };
  struct Case {
    float penalty;
    std::vector<int64_t> tokens;
  };
  for (const Case &c : {Case{0.5f, {0}}, Case{0.0f, {}}, Case{-0.5f, {}}}) {
    FakeNeMoModel model(1025, scores);
    OnlineTransducerGreedySearchNeMoDecoder decoder(&model, c.penalty);
    auto s = NewStream(&model);
    Decode(&decoder, FrameIds(1, 1), s.get());
    EXPECT_EQ(s->GetResult().tokens, c.tokens) << c.penalty;
    EXPECT_EQ(s->GetResult().num_trailing_blanks, 1) << c.penalty;
    if (!c.tokens.empty()) {
      // The reported probability is taken after the penalty.
      ASSERT_EQ(s->GetResult().ys_probs.size(), 1u);
      EXPECT_LT(s->GetResult().ys_probs[0], 0.0f);
    }
  }
}

TEST(GreedySearchNeMoDecoderTest, TheStoredDecoderOutputSavesTheFirstDecoderRun) {
  // Token 2 on frame 0 only; blank (3) otherwise.
  FakeNeMoModel model(4, [](float frame, int32_t last) {
    return Prefer(4, frame == 0 && last != 2 ? 2 : 3);
  });
  OnlineTransducerGreedySearchNeMoDecoder decoder(&model, 0);
  auto s = NewStream(&model);
  Decode(&decoder, FrameIds(1, 2), s.get());
  // A fresh stream runs the decoder on the blank first, then after the token.
  EXPECT_THAT(model.events, ElementsAre("D3", "J0", "D2", "J0", "J1"));
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderOut())[0], 2.0f);
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderStates()[0])[0], 2.0f);  // two runs

  model.events.clear();
  Decode(&decoder, FrameIds(1, 1), s.get());
  EXPECT_THAT(model.events, ElementsAre("J0"));
  // Nothing was emitted: the stored output and states are kept as they were.
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderOut())[0], 2.0f);
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderStates()[0])[0], 2.0f);
  EXPECT_EQ(s->GetResult().tokens, std::vector<int64_t>{2});
  EXPECT_EQ(s->GetResult().num_trailing_blanks, 3);  // one per frame since the token
  EXPECT_EQ(s->GetResult().frame_offset, 3);
}

TEST(GreedySearchNeMoDecoderTest, AFailedRunLeavesEveryStreamOfTheBatchAsItWas) {
  FakeNeMoModel model(4, [](float frame, int32_t last) {
    return Prefer(4, last == 3 ? (frame < 100 ? 1 : 2) : 3);
  });
  OnlineTransducerGreedySearchNeMoDecoder decoder(&model, 0);
  auto a = NewStream(&model);
  auto b = NewStream(&model);
  OnlineStream *batch[] = {a.get(), b.get()};
  decoder.Decode(FrameIds(2, 1), batch, 2);
  EXPECT_EQ(a->GetResult().tokens, std::vector<int64_t>{1});
  EXPECT_EQ(b->GetResult().tokens, std::vector<int64_t>{2});

  // Stream a is searched, then the joiner fails on stream b.
  model.throw_on_joiner_call = model.joiner_calls + 2;
  EXPECT_THROW(decoder.Decode(FrameIds(2, 1), batch, 2), Ort::Exception);
  for (OnlineStream *s : batch) {
    EXPECT_EQ(s->GetResult().frame_offset, 1);
    EXPECT_EQ(s->GetResult().num_trailing_blanks, 1);
    EXPECT_EQ(Data<float>(s->GetNeMoDecoderStates()[0])[0], 2.0f);
  }
}

TEST(GreedySearchNeMoDecoderDeathTest, BatchSizeMismatchEndsTheProcess) {
  FakeNeMoModel model(4, [](float, int32_t) { return Prefer(4, 3); });
  OnlineTransducerGreedySearchNeMoDecoder decoder(&model, 0);
  auto s = NewStream(&model);
  OnlineStream *p = s.get();
  EXPECT_EXIT(decoder.Decode(FrameIds(2, 1), &p, 1), ::testing::ExitedWithCode(255),
              "Size mismatch! encoder_out.size\\(0\\) 2, n: 1");
}

}  // namespace
}  // namespace tovana

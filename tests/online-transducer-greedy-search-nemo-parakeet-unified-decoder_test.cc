// The Parakeet unified greedy search over a scripted model
// (tests/nemo-fake-model.h): its decoder states between chunks.
#include "csrc/online-transducer-greedy-search-nemo-parakeet-unified-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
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

TEST(GreedySearchNeMoParakeetUnifiedDecoderTest, EveryChunkStartsWithADecoderRunOnTheLastToken) {
  // Frame 0 of a chunk: token 1 then token 2; blank (3) otherwise.
  FakeNeMoModel model(4, [](float frame, int32_t last) {
    if (frame != 0) return Prefer(4, 3);
    return Prefer(4, last == 3 ? 1 : (last == 1 ? 2 : 3));
  });
  OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder decoder(&model, 0);
  auto s = std::make_unique<OnlineStream>();
  s->SetNeMoDecoderStates(model.GetDecoderInitStates());
  OnlineStream *p = s.get();

  decoder.Decode(FrameIds(1, 2), &p, 1);
  EXPECT_THAT(model.events, ElementsAre("D3", "J0", "D1", "J0", "D2", "J0", "J1"));
  EXPECT_EQ(s->GetResult().tokens, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(s->GetResult().timestamps, (std::vector<int32_t>{0, 0}));
  // The states from before the last token (two decoder runs into the chunk):
  // running the decoder on token 2 again reproduces the chunk's last output.
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderStates()[0])[0], 2.0f);
  EXPECT_FALSE(s->GetNeMoDecoderOut());

  // A chunk that emits nothing leaves the stored states as they were.
  model.events.clear();
  const float *data = s->GetNeMoDecoderStates()[0].GetTensorData<float>();
  decoder.Decode(FrameIds(1, 1) /* frame 0 again: last is 2, so blank */, &p, 1);
  EXPECT_THAT(model.events, ElementsAre("D2", "J0"));
  EXPECT_EQ(s->GetNeMoDecoderStates()[0].GetTensorData<float>(), data);
  EXPECT_EQ(Data<float>(s->GetNeMoDecoderStates()[0])[0], 2.0f);
  EXPECT_EQ(s->GetResult().frame_offset, 3);
  EXPECT_EQ(s->GetResult().num_trailing_blanks, 3);
}

TEST(GreedySearchNeMoParakeetUnifiedDecoderTest, BlankPenaltyAndTheTenTokenLimit) {
  // Token 0 would lose to the blank (the last id) without the penalty, and
  // then always wins: ten tokens on the frame.
  FakeNeMoModel model(5, [](float, int32_t) {
    std::vector<float> s = {0.9f, -5, -5, -5, 1.0f};
    return s;
  });
  OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder decoder(&model, 0.2f);
  auto s = std::make_unique<OnlineStream>();
  s->SetNeMoDecoderStates(model.GetDecoderInitStates());
  OnlineStream *p = s.get();
  decoder.Decode(FrameIds(1, 1), &p, 1);
  EXPECT_EQ(s->GetResult().tokens, std::vector<int64_t>(10, 0));
  EXPECT_EQ(s->GetResult().num_trailing_blanks, 0);
}

}  // namespace
}  // namespace tovana

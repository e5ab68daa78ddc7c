#include "csrc/online-stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace tovana {
namespace {

std::vector<float> Tone(int32_t n, float freq = 440, int32_t rate = 16000) {
  std::vector<float> s(n);
  for (int32_t i = 0; i < n; ++i) s[i] = 0.3f * std::sin(2 * M_PI * freq * i / rate);
  return s;
}

TEST(OnlineStreamTest, NewStreamIsEmpty) {
  OnlineStream s;
  EXPECT_EQ(s.NumFramesReady(), 0);
  EXPECT_EQ(s.GetCurrentSegment(), 0);
  EXPECT_EQ(s.GetStartFrameIndex(), 0);
  EXPECT_EQ(s.FeatureDim(), 80);
  EXPECT_EQ(s.GetContextGraph(), nullptr);
  EXPECT_EQ(s.GetOption("language"), "");
  EXPECT_EQ(s.GetOptionInt("is_final", 0), 0);
  EXPECT_FALSE(s.IsLastFrame(0));
}

TEST(OnlineStreamTest, ResetMovesTheSegmentStart) {
  OnlineStream s;
  OnlineStream reference;
  std::vector<float> audio = Tone(160 * 100 + 200);
  s.AcceptWaveform(16000, audio.data(), audio.size());
  reference.AcceptWaveform(16000, audio.data(), audio.size());
  ASSERT_EQ(s.NumFramesReady(), 100);

  s.GetNumProcessedFrames() = 64;
  s.Reset();
  EXPECT_EQ(s.NumFramesReady(), 36);
  EXPECT_EQ(s.GetStartFrameIndex(), 64);
  EXPECT_EQ(s.GetNumProcessedFrames(), 0);
  EXPECT_EQ(s.GetFrames(0, 2), reference.GetFrames(64, 2));
}

// A failed decode leaves the frames for the first reset to keep, so the chunk
// is tried again; a reset after the retry failed too drops every frame held.
// A decode that succeeds ends the run of failures.
TEST(OnlineStreamTest, ResetAfterFailedDecodes) {
  OnlineStream s;
  std::vector<float> audio = Tone(160 * 100 + 240);
  s.AcceptWaveform(16000, audio.data(), audio.size());
  ASSERT_EQ(s.NumFramesReady(), 100);
  s.GetFrames(0, 10);
  s.GetNumProcessedFrames() = 8;
  EXPECT_EQ(s.NumFramesHeld(), 100);
  EXPECT_FALSE(s.DecodeFailed());

  EXPECT_TRUE(s.MarkDecodeFailed());  // the first of a run: logged
  EXPECT_TRUE(s.DecodeFailed());
  s.Reset();
  EXPECT_FALSE(s.DecodeFailed());
  EXPECT_EQ(s.GetStartFrameIndex(), 8);
  EXPECT_EQ(s.NumFramesReady(), 92);
  EXPECT_EQ(s.NumFramesHeld(), 100);  // frames 0 to 7 go at the next GetFrames

  EXPECT_FALSE(s.MarkDecodeFailed());  // the retry failed as well
  s.Reset();
  EXPECT_EQ(s.GetStartFrameIndex(), 100);
  EXPECT_EQ(s.NumFramesReady(), 0);
  EXPECT_EQ(s.NumFramesHeld(), 0);
  EXPECT_EQ(s.GetNumProcessedFrames(), 0);

  // Still failing: each reset drops what came since.
  s.AcceptWaveform(16000, audio.data(), 160 * 20);
  const int32_t fed = s.NumFramesReady();
  ASSERT_GT(fed, 0);
  EXPECT_FALSE(s.MarkDecodeFailed());
  s.Reset();
  EXPECT_EQ(s.GetStartFrameIndex(), 100 + fed);
  EXPECT_EQ(s.NumFramesHeld(), 0);

  // A reset without a failure keeps the frames, failures before or not.
  s.AcceptWaveform(16000, audio.data(), 160 * 20);
  s.Reset();
  EXPECT_EQ(s.NumFramesReady(), 20);

  s.MarkDecodeSucceeded();
  EXPECT_TRUE(s.MarkDecodeFailed());  // a new run
  s.Reset();
  EXPECT_EQ(s.NumFramesReady(), 20);
}

TEST(OnlineStreamTest, SetStatesTakesTheNewTensors) {
  OnlineStream s;
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  float a = 1, b = 2;
  int64_t shape[] = {1};
  std::vector<Ort::Value> first;
  first.push_back(Ort::Value::CreateTensor(memory, &a, 1, shape, 1));
  s.SetStates(std::move(first));
  std::vector<Ort::Value> second;
  second.push_back(Ort::Value::CreateTensor(memory, &b, 1, shape, 1));
  s.SetStates(std::move(second));
  EXPECT_TRUE(second.empty());  // NOLINT: moved-from on purpose
  ASSERT_EQ(s.GetStates().size(), 1u);
  EXPECT_EQ(s.GetStates()[0].GetTensorData<float>()[0], 2);
}

// One thread feeds while another reads frames as they become ready.
TEST(OnlineStreamThreadsTest, FeedingAndReadingOverlap) {
  OnlineStream s;
  std::vector<float> audio = Tone(16000 * 2);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (size_t i = 0; i < audio.size(); i += 160) {
      s.AcceptWaveform(16000, audio.data() + i, 160);
    }
    done = true;
  });
  int32_t read = 0;
  std::vector<float> frames;
  while (!done || read < s.NumFramesReady()) {
    int32_t ready = s.NumFramesReady();
    if (ready > read) {
      std::vector<float> f = s.GetFrames(read, ready - read);
      frames.insert(frames.end(), f.begin(), f.end());
      read = ready;
    } else {
      std::this_thread::yield();
    }
  }
  feeder.join();

  OnlineStream whole;
  whole.AcceptWaveform(16000, audio.data(), audio.size());
  ASSERT_EQ(read, whole.NumFramesReady());
  EXPECT_EQ(frames, whole.GetFrames(0, read));
}

}  // namespace
}  // namespace tovana

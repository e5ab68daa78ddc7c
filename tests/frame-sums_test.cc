// Running per-frame sample sums: the same bits as summing each frame on its own.
#include "fbank/frame-sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fbank/online-feature.h"

namespace pnf {
namespace {

FrameOptions Framing(float length_ms, float shift_ms, bool snip) {
  FrameOptions opts;
  opts.sampling_rate = 1000;  // one sample per millisecond
  opts.frame_length_ms = length_ms;
  opts.frame_shift_ms = shift_ms;
  opts.snip_edges = snip;
  opts.dither = 0;
  return opts;
}

uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

std::vector<float> Signal(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float &v : x) v = uni(gen) * std::pow(10.0f, uni(gen) * 6);  // wide range, rounding
  return x;
}

// Every frame wholly inside the signal gets the serial sum; the others none.
void ExpectSerialSums(const FrameOptions &opts, const std::vector<float> &x,
                      const std::vector<int32_t> &chunks) {
  FrameSums sums(opts);
  size_t pos = 0;
  for (size_t c = 0; pos < x.size(); ++c) {
    const int32_t n = std::min<int32_t>(chunks[c % chunks.size()], x.size() - pos);
    sums.Accept(x.data() + pos, n);
    pos += n;
  }
  const int32_t size = opts.WindowSize();
  for (int32_t f = 0; f < NumFrames(x.size(), opts, true) + 2; ++f) {
    const int64_t start = FirstSampleOfFrame(f, opts);
    float got = 0;
    const bool have = sums.Take(f, &got);
    if (start < 0 || start + size > static_cast<int64_t>(x.size())) {
      EXPECT_FALSE(have) << "frame " << f;
      continue;
    }
    ASSERT_TRUE(have) << "frame " << f;
    float want = 0;
    for (int32_t i = 0; i < size; ++i) want += x[start + i];
    EXPECT_EQ(Bits(got), Bits(want)) << "frame " << f << ": " << got << " vs " << want;
  }
}

TEST(FrameSums, MatchSerialSumsForEveryFramingAndChunking) {
  struct Case {
    float length_ms, shift_ms;
    bool snip;
  };
  const Case cases[] = {{25, 10, true},  {25, 10, false}, {40, 10, true}, {40, 10, false},
                        {10, 10, true},  {7, 10, true},   {7, 10, false}, {1, 1, true},
                        {33, 9, false}};
  const std::vector<float> x = Signal(1000, 3);
  for (const Case &c : cases) {
    const FrameOptions opts = Framing(c.length_ms, c.shift_ms, c.snip);
    ASSERT_TRUE(FrameSums::Supports(opts)) << c.length_ms << "/" << c.shift_ms;
    for (const std::vector<int32_t> &chunks :
         {std::vector<int32_t>{1000}, {1}, {10}, {3, 17, 1, 40}}) {
      SCOPED_TRACE(::testing::Message() << c.length_ms << "/" << c.shift_ms << " snip "
                                        << c.snip << " first chunk " << chunks[0]);
      ExpectSerialSums(opts, x, chunks);
    }
  }
}

TEST(FrameSums, SpecialValuesStayInTheirOwnFrames) {
  // Frames of 4 samples every 2: an infinity, a NaN and negative zeros must
  // reach exactly the frames that hold them.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> x = {-0.0f, -0.0f, -0.0f, -0.0f, 1, inf, 2, 3,
                                4,     5,     nan,   6,     7, 8,   -inf, 9};
  const FrameOptions opts = Framing(4, 2, true);
  ExpectSerialSums(opts, x, {3});
  FrameSums sums(opts);
  sums.Accept(x.data(), static_cast<int32_t>(x.size()));
  // Frame f holds samples 2f .. 2f + 3.
  float s = 1;
  ASSERT_TRUE(sums.Take(0, &s));
  EXPECT_EQ(Bits(s), Bits(0.0f));  // 0 + -0 is +0, as in a serial sum
  ASSERT_TRUE(sums.Take(2, &s));
  EXPECT_EQ(s, inf);
  ASSERT_TRUE(sums.Take(3, &s));
  EXPECT_EQ(s, 14.0f);  // shares samples with the infinite and the NaN frames
  ASSERT_TRUE(sums.Take(4, &s));
  EXPECT_TRUE(std::isnan(s));
  ASSERT_TRUE(sums.Take(6, &s));
  EXPECT_EQ(s, -inf);
  EXPECT_FALSE(sums.Take(5, &s));  // already passed
  EXPECT_FALSE(sums.Take(7, &s));  // reaches past the end
}

TEST(FrameSums, UnsupportedSettings) {
  FrameOptions opts = Framing(25, 10, true);
  EXPECT_TRUE(FrameSums::Supports(opts));
  opts.dither = 1.0f;  // the samples differ per frame
  EXPECT_FALSE(FrameSums::Supports(opts));
  opts = Framing(25, 10, true);
  opts.remove_dc_offset = false;
  EXPECT_FALSE(FrameSums::Supports(opts));
  EXPECT_FALSE(FrameSums::Supports(Framing(41, 10, true)));  // five frames overlap
}

TEST(FrameSums, StreamingFeaturesEqualFramesComputedOneByOne) {
  // The streaming computer takes each frame's DC sum from FrameSums; a frame
  // prepared on its own sums its samples again. Both must give the same bits.
  for (bool snip : {true, false}) {
    FbankOptions opts;
    opts.frame_opts.dither = 0;
    opts.frame_opts.snip_edges = snip;
    opts.mel_opts.num_bins = 40;
    std::vector<float> x = Signal(5000, 11);
    for (float &v : x) v = v * 1e-3f + 0.5f;  // a DC offset to remove
    OnlineFbank online(opts);
    for (size_t pos = 0; pos < x.size(); pos += 160) {
      online.AcceptWaveform(16000, x.data() + pos, std::min<int32_t>(160, x.size() - pos));
    }
    online.InputFinished();

    FbankComputer computer(opts);
    const std::vector<float> window_function = FeatureWindowFunction(opts.frame_opts);
    std::vector<float> window;
    std::vector<float> want(computer.Dim());
    ASSERT_GT(online.NumFramesReady(), 20);
    for (int32_t f = 0; f < online.NumFramesReady(); ++f) {
      ExtractWindow(0, x, f, opts.frame_opts, window_function, &window, nullptr);
      computer.Compute(0.0f, 1.0f, &window, want.data());
      const float *got = online.GetFrame(f);
      for (int32_t b = 0; b < computer.Dim(); ++b) {
        ASSERT_EQ(Bits(got[b]), Bits(want[b])) << "snip " << snip << " frame " << f << " bin " << b;
      }
    }
  }
}

}  // namespace
}  // namespace pnf

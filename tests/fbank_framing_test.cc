// Framing and per-frame preparation of the filter-bank library.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "fbank/feature-window.h"

namespace pnf {
namespace {

// Switches dithering, pre-emphasis, DC removal, tapering and padding off, so an extracted window
// holds the very samples of the signal and can be compared exactly. Tests then turn back on just
// the step they look at.
FrameOptions PlainOptions(float sampling_rate, float length_ms, float shift_ms, bool snip) {
  FrameOptions opts;
  opts.sampling_rate = sampling_rate;
  opts.frame_length_ms = length_ms;
  opts.frame_shift_ms = shift_ms;
  opts.snip_edges = snip;
  opts.dither = 0;
  opts.preemphasis = 0;
  opts.remove_dc_offset = false;
  opts.window_type = "rectangular";
  opts.round_to_power_of_two = false;
  return opts;
}

// With rounding on, the padded size is the window size raised to a power of two, 400 to 512; with
// it off, the two sizes are equal. At 8000 Hz, 300 ms is 2400 samples for both length and shift,
// so those frames do not overlap.
TEST(FbankFraming, DerivedSizes) {
  FrameOptions opts;
  EXPECT_EQ(opts.WindowShift(), 160);
  EXPECT_EQ(opts.WindowSize(), 400);
  EXPECT_EQ(opts.PaddedWindowSize(), 512);
  opts.round_to_power_of_two = false;
  EXPECT_EQ(opts.PaddedWindowSize(), 400);
  FrameOptions t_one = PlainOptions(8000, 300, 300, true);
  EXPECT_EQ(t_one.WindowSize(), 2400);
  EXPECT_EQ(t_one.WindowShift(), 2400);
  // An exact power of two must stay as it is (512 gives 512), while one more doubles it (513 gives
  // 1024).
  for (auto [n, expected] : std::vector<std::pair<int32_t, int32_t>>{
           {1, 1}, {2, 2}, {3, 4}, {400, 512}, {512, 512}, {513, 1024}}) {
    EXPECT_EQ(RoundUpToNearestPowerOfTwo(n), expected) << n;
  }
}

// Unflushed centred frame t ends at sample 160t + 280, so frame 0 needs 280 samples and frame 1
// needs 440. Flushing counts by frame centres instead: (440 + 80) / 160 gives 3. With snipped
// edges the count is 1 + (samples - 400) / 160, so 559 gives 1 and 560 gives 2, and flushing
// changes nothing.
TEST(FbankFraming, FrameCounts) {
  struct Case {
    bool snip;
    int64_t samples;
    bool flush;
    int32_t frames;
  };
  const Case cases[] = {
      // Centred frames: only whole frames count unless flushing.
      {false, 0, false, 0},  {false, 279, false, 0}, {false, 280, false, 1},
      {false, 400, false, 1}, {false, 439, false, 1}, {false, 440, false, 2},
      {false, 600, false, 3}, {false, 440, true, 3},  {false, 600, true, 4},
      // Frames wholly inside the signal.
      {true, 0, false, 0},   {true, 399, false, 0},  {true, 400, false, 1},
      {true, 559, false, 1}, {true, 560, false, 2},  {true, 560, true, 2},
  };
  for (const Case &c : cases) {
    FrameOptions opts;
    opts.snip_edges = c.snip;
    EXPECT_EQ(NumFrames(c.samples, opts, c.flush), c.frames)
        << "snip " << c.snip << ", samples " << c.samples << ", flush " << c.flush;
  }
}

// A centred frame has its middle at 160t + 80 and starts half a window, 200 samples, earlier: 80 -
// 200 = -120 for frame 0 and 560 - 200 = 360 for frame 3. A negative start is valid and leads to
// reflection in ExtractWindow. With snipped edges frame t simply starts at 160t.
TEST(FbankFraming, FirstSampleOfFrame) {
  FrameOptions opts;
  opts.snip_edges = false;
  EXPECT_EQ(FirstSampleOfFrame(0, opts), -120);
  EXPECT_EQ(FirstSampleOfFrame(3, opts), 360);
  opts.snip_edges = true;
  EXPECT_EQ(FirstSampleOfFrame(3, opts), 480);
  // No 32-bit overflow for a long stream.
  EXPECT_EQ(FirstSampleOfFrame(20000000, opts), int64_t{3200000000});
}

// The expected values pin down the divisor of each cosine. For length 4, hann divides by 4, so its
// last value is 0.5, while hanning divides by 3 and ends at 0. The povey values are the hanning
// ones raised to the power 0.85.
TEST(FbankFraming, WindowValues) {
  struct Case {
    const char *type;
    int32_t length;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"hann", 4, {0, 0.5f, 1, 0.5f}},
      {"hanning", 4, {0, 0.75f, 0.75f, 0}},
      {"sine", 3, {0, 1, 0}},
      {"hamming", 3, {0.08f, 1, 0.08f}},
      {"povey", 4, {0, std::pow(0.75f, 0.85f), std::pow(0.75f, 0.85f), 0}},
      {"rectangular", 3, {1, 1, 1}},
      {"blackman", 3, {0, 1, 0}},
  };
  for (const Case &c : cases) {
    // At 1000 Hz one millisecond is one sample.
    FrameOptions opts = PlainOptions(1000, static_cast<float>(c.length), 1, true);
    opts.window_type = c.type;
    ASSERT_EQ(opts.WindowSize(), c.length);
    const std::vector<float> w = FeatureWindowFunction(opts);
    // A wrong size must stop the test here, because the loop below indexes the expected values by
    // the size of w.
    ASSERT_EQ(w.size(), c.expected.size()) << c.type;
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.expected[i], 1e-6) << c.type << i;
  }
}

// EXPECT_EXIT runs the call in a child process, so the exit with code 255 does not end the test
// program; the message is matched against the child's stderr.
TEST(FbankFraming, UnknownWindowTypeIsFatal) {
  FrameOptions opts;
  opts.window_type = "Hann";  // names are case-sensitive
  EXPECT_EXIT(FeatureWindowFunction(opts), ::testing::ExitedWithCode(255),
              "Invalid window type 'Hann'");
}

TEST(FbankFraming, CentredFrameReflectsAtTheStart) {
  FrameOptions opts = PlainOptions(16000, 25, 10, false);
  std::vector<float> wave(600);
  for (int i = 0; i < 600; ++i) wave[i] = static_cast<float>(i);
  const std::vector<float> window_function = FeatureWindowFunction(opts);
  std::vector<float> window;
  ExtractWindow(0, wave, 0, opts, window_function, &window, nullptr);
  ASSERT_EQ(window.size(), 400u);
  // Frame 0 starts at sample -120. Sample -1 maps to 0 and -120 to 119, so the edge sample appears
  // twice in a row instead of acting as a single mirror point.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(window[i], 119 - i) << i;
  for (int i = 120; i < 400; ++i) EXPECT_EQ(window[i], i - 120) << i;
}

TEST(FbankFraming, ReflectionAtBothEndsAndOffsets) {
  // One sample per millisecond: L = 8, S = 4, centred frame t starts at 4t - 2.
  FrameOptions opts = PlainOptions(1000, 8, 4, false);
  const std::vector<float> window_function = FeatureWindowFunction(opts);
  std::vector<float> wave = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<float> window;
  ExtractWindow(0, wave, 0, opts, window_function, &window, nullptr);
  EXPECT_EQ(window, (std::vector<float>{1, 0, 0, 1, 2, 3, 4, 5}));
  // Frame 2 covers samples 6 to 13 of a ten-sample signal. Position s past the end maps to 19 - s,
  // so 10 to 13 read 9, 8, 7 and 6.
  ExtractWindow(0, wave, 2, opts, window_function, &window, nullptr);
  EXPECT_EQ(window, (std::vector<float>{6, 7, 8, 9, 9, 8, 7, 6}));
  // The buffer may start later in the signal: frame 1 (samples 2..9) from offset 2.
  std::vector<float> tail(wave.begin() + 2, wave.end());
  // The first argument is the signal position of the buffer's first element, while the frame index
  // still counts from the start of the signal.
  ExtractWindow(2, tail, 1, opts, window_function, &window, nullptr);
  EXPECT_EQ(window, (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(FbankFraming, PaddingIsZeroed) {
  FrameOptions opts = PlainOptions(1000, 5, 5, true);
  opts.round_to_power_of_two = true;
  const std::vector<float> window_function = FeatureWindowFunction(opts);
  // Five samples are padded to eight. The window already has the right size, so a resize alone
  // would leave 42 in the last three places.
  std::vector<float> window(8, 42.0f);  // stale contents from a previous frame
  ExtractWindow(0, std::vector<float>{1, 2, 3, 4, 5}, 0, opts, window_function, &window, nullptr);
  EXPECT_EQ(window, (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(FbankFraming, PreparationOrder) {
  // Pre-emphasis alone: [1, 1, 1] -> [0.03, 0.03, 0.03].
  FrameOptions opts = PlainOptions(1000, 3, 3, true);
  opts.preemphasis = 0.97f;
  std::vector<float> x = {1, 1, 1};
  // The first sample has no predecessor and uses itself: 1 - 0.97 * 1 = 0.03. Taking 0 as the
  // predecessor would leave it at 1.
  ProcessWindow(opts, FeatureWindowFunction(opts), x.data(), nullptr);
  for (float v : x) EXPECT_NEAR(v, 0.03f, 1e-6);

  // DC removal, then the energy (before pre-emphasis and window), then both.
  opts = PlainOptions(1000, 4, 4, true);
  opts.remove_dc_offset = true;
  opts.preemphasis = 0.5f;
  opts.window_type = "hanning";
  const std::vector<float> w = FeatureWindowFunction(opts);
  // ProcessWindow works in place, so x is filled anew before each call. The mean here is 2.5.
  x = {1, 2, 3, 4};
  float log_energy = 0;
  ProcessWindow(opts, w, x.data(), &log_energy);
  EXPECT_FLOAT_EQ(log_energy, std::log(5.0f));  // 1.5^2 + 0.5^2 + 0.5^2 + 1.5^2
  const float centred[] = {-1.5f, -0.5f, 0.5f, 1.5f};
  const float emphasised[] = {centred[0] - 0.5f * centred[0], centred[1] - 0.5f * centred[0],
                              centred[2] - 0.5f * centred[1], centred[3] - 0.5f * centred[2]};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(x[i], emphasised[i] * w[i]) << i;

  // Silence: the energy is floored at the float epsilon.
  x = {0, 0, 0, 0};
  // Without the floor, the logarithm of zero energy would be minus infinity.
  ProcessWindow(opts, w, x.data(), &log_energy);
  EXPECT_FLOAT_EQ(log_energy, std::log(FLT_EPSILON));
}

// The input is all zeros and the other steps are off, so the returned samples are the dither noise
// alone, frame after frame.
std::vector<float> DitheredSilence(int frames) {
  FrameOptions opts = PlainOptions(1000, 1000, 1000, true);  // 1000 samples per frame
  opts.dither = 1.0f;
  const std::vector<float> w = FeatureWindowFunction(opts);
  std::vector<float> all;
  for (int f = 0; f < frames; ++f) {
    std::vector<float> x(1000, 0.0f);
    ProcessWindow(opts, w, x.data(), nullptr);
    all.insert(all.end(), x.begin(), x.end());
  }
  return all;
}

TEST(FbankFraming, DitherIsReproduciblePerThreadAndGaussian) {
  std::vector<float> first;
  std::vector<float> second;
  // Each call gets a thread of its own, joined before the next one starts, so neither run can
  // continue the noise sequence of the other.
  std::thread([&first] { first = DitheredSilence(20); }).join();
  std::thread([&second] { second = DitheredSilence(20); }).join();
  ASSERT_EQ(first.size(), 20000u);
  EXPECT_EQ(first, second);  // each thread starts from the same fixed seed

  double mean = 0;
  double var = 0;
  for (float v : first) mean += v;
  mean /= first.size();
  for (float v : first) var += (v - mean) * (v - mean);
  var /= first.size();
  // Over 20000 unit-variance draws the mean has a standard error of about 0.007, so 0.05 is a wide
  // margin.
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(var, 1.0, 0.05);
  // Successive frames draw new noise.
  EXPECT_NE(std::vector<float>(first.begin(), first.begin() + 1000),
            std::vector<float>(first.begin() + 1000, first.begin() + 2000));
}

}  // namespace
}  // namespace pnf

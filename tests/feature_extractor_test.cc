// The stream's feature extractor: computer choice, scaling, resampling, frame
// release, fatal misuse and feeding and reading on two threads.
#include "csrc/feature-extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "csrc/linear-resample.h"
#include "fbank/feature-window.h"

namespace tovana {
namespace {

// Being a double, it makes the whole phase product in Tone a double, so i / rate is never an
// integer division and the phase stays accurate for large i.
constexpr double kPi = 3.141592653589793;

// The fixed seed gives the same signal on each run, and the range stays inside [-1, 1], as
// normalized samples should.
std::vector<float> RandomSignal(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float &v : x) v = dist(gen);
  return x;
}

// The amplitude of 0.3 matters to the level checks further down, which derive their limits from
// it.
std::vector<float> Tone(float freq, int32_t rate, int32_t n) {
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(2 * kPi * freq * i / rate);
  return x;
}

// Works only while no later frame has been read, since GetFrames releases the frames before its
// start index and going back is fatal.
std::vector<float> AllFrames(FeatureExtractor *extractor) {
  return extractor->GetFrames(0, extractor->NumFramesReady());
}

// Default 16 kHz front end: frames count as the framing says.
TEST(FeatureExtractor, DefaultFilterBank) {
  FeatureExtractor extractor;
  EXPECT_EQ(extractor.FeatureDim(), 80);
  EXPECT_EQ(extractor.NumFramesReady(), 0);
  const std::vector<float> x = RandomSignal(16000, 1);
  extractor.AcceptWaveform(16000, x.data(), 16000);
  // 1 + (16000 - 280) / 160 = 99: frame 98 ends at sample 15960, while frame 99 would need samples
  // up to 16120.
  EXPECT_EQ(extractor.NumFramesReady(), 99);  // centred frames, whole frames only
  // The loop runs past the 99 ready frames on purpose: no index counts as the last one, whether
  // its frame exists yet or not.
  for (int32_t t = 0; t < 120; ++t) EXPECT_FALSE(extractor.IsLastFrame(t)) << t;
  const std::vector<float> frames = extractor.GetFrames(0, 99);
  ASSERT_EQ(frames.size(), 99u * 80);
  for (float v : frames) ASSERT_TRUE(std::isfinite(v));
}

// MFCC output is as wide as the number of cepstra, 13 by default, and not the 23 mel bins given as
// feature_dim. Whisper features take feature_dim as it is. Raw sample frames ignore it and are as
// wide as the window, 300 ms at 8000 Hz.
TEST(FeatureExtractor, FeatureDimPerComputer) {
  FeatureExtractorConfig config;
  config.is_mfcc = true;
  config.feature_dim = 23;
  EXPECT_EQ(FeatureExtractor(config).FeatureDim(), 13);
  config = FeatureExtractorConfig();
  config.is_whisper = true;
  config.feature_dim = 128;
  EXPECT_EQ(FeatureExtractor(config).FeatureDim(), 128);
  config = FeatureExtractorConfig();
  config.is_t_one = true;
  config.sampling_rate = 8000;
  config.frame_length_ms = 300;
  config.frame_shift_ms = 300;
  EXPECT_EQ(FeatureExtractor(config).FeatureDim(), 2400);
}

TEST(FeatureExtractor, RawSampleFramesAndScaling) {
  FeatureExtractorConfig config;
  config.is_t_one = true;
  config.sampling_rate = 8000;
  config.frame_length_ms = 300;
  config.frame_shift_ms = 300;
  std::vector<float> x(8000);
  // A ramp gives each sample its own value, so a frame shifted by even one sample would fail the
  // comparison.
  for (int32_t i = 0; i < 8000; ++i) x[i] = i / 8000.0f;
  FeatureExtractor extractor(config);
  extractor.AcceptWaveform(8000, x.data(), 8000);
  ASSERT_EQ(extractor.NumFramesReady(), 3);  // 1 + (8000 - 2400) / 2400, no overlap
  const std::vector<float> frames = extractor.GetFrames(0, 3);
  ASSERT_EQ(frames.size(), 3u * 2400);
  // Three frames hold 7200 samples; the remaining 800 do not fill a frame and are not compared.
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), x.begin()));

  // Samples not in [-1, 1] are scaled by 32768 on the way in.
  config.normalize_samples = false;
  FeatureExtractor scaled(config);
  std::vector<float> halves(2400, 0.5f);
  scaled.AcceptWaveform(8000, halves.data(), 2400);
  ASSERT_EQ(scaled.NumFramesReady(), 1);
  // 0.5 * 32768 is exact in a float, so plain equality is enough.
  EXPECT_EQ(scaled.GetFrames(0, 1)[0], 16384.0f);
  EXPECT_EQ(halves[0], 0.5f);  // the caller's samples are not touched
}

TEST(FeatureExtractor, ResamplesFromTheFirstForeignRate) {
  FeatureExtractor extractor;
  // 4800 samples at 48000 Hz are 0.1 s, or 44 whole periods of 440 Hz. Feeding the same block
  // twice therefore gives one unbroken tone, which the comparison with the 16 kHz tone relies on.
  const std::vector<float> x = Tone(440, 48000, 4800);
  ::testing::internal::CaptureStderr();
  extractor.AcceptWaveform(48000, x.data(), 4800);
  extractor.AcceptWaveform(48000, x.data(), 4800);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string message =
      "Creating a resampler:\n   in_sample_rate: 48000\n   output_sample_rate: 16000\n\n";
  ASSERT_NE(log.find(message), std::string::npos) << log;
  // First and last match being the same position proves that the second chunk reused the resampler
  // made for the first.
  EXPECT_EQ(log.find(message), log.rfind(message));  // once
  EXPECT_NE(log.find("AcceptWaveformImpl"), std::string::npos);

  // Frames follow at 16 kHz: as many as the resampled samples give.
  LinearResample reference(48000, 16000, 7920, 6);
  pnf::FrameOptions opts;
  opts.snip_edges = false;
  // The reference is asked for the unflushed count, as the stream has not ended and the resampler
  // still holds back outputs that need later input.
  EXPECT_EQ(extractor.NumFramesReady(),
            pnf::NumFrames(reference.NumOutputSamples(9600, false), opts, false));

  // Same tone given at 16 kHz: the spectra agree where the tone is.
  FeatureExtractor direct;
  const std::vector<float> y = Tone(440, 16000, 3200);
  direct.AcceptWaveform(16000, y.data(), 3200);
  // Frame 10 covers samples 1480 to 1879 at 16 kHz, well away from both ends, so neither
  // reflection nor the start of the filter affects it.
  const std::vector<float> a = extractor.GetFrames(10, 1);
  const std::vector<float> b = direct.GetFrames(10, 1);
  EXPECT_EQ(std::max_element(a.begin(), a.end()) - a.begin(),
            std::max_element(b.begin(), b.end()) - b.begin());
  const float peak = *std::max_element(b.begin(), b.end());
  // The highest bin must agree in level as well as in position, which would show a wrong gain in
  // the resampler.
  EXPECT_NEAR(*std::max_element(a.begin(), a.end()), peak, 0.05);
}

TEST(FeatureExtractor, ChangedInputRateIsFatal) {
  const std::vector<float> x(4800, 0.0f);
  FeatureExtractor extractor;
  // This first chunk creates the resampler and so fixes the input rate. Both fatal calls below run
  // in child processes, so the second one still meets the state left by this line.
  extractor.AcceptWaveform(48000, x.data(), 4800);
  EXPECT_EXIT(extractor.AcceptWaveform(44100, x.data(), 441), ::testing::ExitedWithCode(255),
              "You changed the input sampling rate!! Expected: 48000, given: 44100");
  // Even the configured rate, once a resampler exists.
  EXPECT_EXIT(extractor.AcceptWaveform(16000, x.data(), 160), ::testing::ExitedWithCode(255),
              "You changed the input sampling rate!! Expected: 48000, given: 16000");
}

TEST(FeatureExtractor, RateOutsideTheSupportedRangeIsLoggedAndIgnored) {
  FeatureExtractor extractor;
  const std::vector<float> x = RandomSignal(1600, 2);
  // Covers zero, a negative rate, the values just outside each bound and the largest integer. Each
  // must be turned away before a resampler is made, or the stream would be tied to that rate.
  for (int32_t rate : {0, -16000, 1, kMinSamplingRate - 1, kMaxSamplingRate + 1, 10000019,
                       std::numeric_limits<int32_t>::max()}) {
    ::testing::internal::CaptureStderr();
    extractor.AcceptWaveform(rate, x.data(), 1600);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("sampling rates must be within 1000 to 384000 Hz"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Creating a resampler"), std::string::npos);
  }
  EXPECT_EQ(extractor.NumFramesReady(), 0);
  extractor.AcceptWaveform(16000, x.data(), 1600);  // no resampler was fixed
  // 1 + (1600 - 280) / 160 = 9, the count for this chunk alone, so none of the refused chunks left
  // samples behind.
  EXPECT_EQ(extractor.NumFramesReady(), 9);
}

// 192001 is 12 * 16000 + 1, so the two rates share no factor and the ratio cannot be reduced. The
// signal is one second long.
TEST(FeatureExtractor, CoprimeInputRate) {
  FeatureExtractor extractor;
  const std::vector<float> x = Tone(440, 192001, 192001);
  ::testing::internal::CaptureStderr();
  extractor.AcceptWaveform(192001, x.data(), 192001);
  ::testing::internal::GetCapturedStderr();
  LinearResample reference(192001, 16000, 7920, 6);
  pnf::FrameOptions opts;
  opts.snip_edges = false;
  EXPECT_EQ(extractor.NumFramesReady(),
            pnf::NumFrames(reference.NumOutputSamples(192001, false), opts, false));
  // A fixed lower bound, so that the test cannot pass with the extractor and the reference both
  // giving far too few frames.
  EXPECT_GE(extractor.NumFramesReady(), 98);
}

// Whisper features are computed at 16 kHz whatever sampling_rate says. Input at the configured
// 8000 Hz is therefore resampled, while 16 kHz input goes straight through.
TEST(FeatureExtractor, WhisperExpectsSixteenKilohertz) {
  FeatureExtractorConfig config;
  config.is_whisper = true;
  config.sampling_rate = 8000;
  config.normalize_samples = false;  // forced back to true
  const std::vector<float> x = Tone(440, 8000, 8000);

  FeatureExtractor extractor(config);
  ::testing::internal::CaptureStderr();
  extractor.AcceptWaveform(8000, x.data(), 8000);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("in_sample_rate: 8000\n   output_sample_rate: 16000"), std::string::npos)
      << log;
  // One second gives at most 99 frames; the bound leaves room for the few samples the resampler
  // holds back until it is flushed.
  EXPECT_GT(extractor.NumFramesReady(), 95);

  // At 16 kHz nothing is resampled and samples are taken as they are.
  FeatureExtractor direct(config);
  const std::vector<float> y = Tone(440, 16000, 16000);
  ::testing::internal::CaptureStderr();
  direct.AcceptWaveform(16000, y.data(), 16000);
  // Empty stderr shows that no resampler was created, although the input rate differs from the
  // configured 8000 Hz.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(direct.NumFramesReady(), 99);
  // Mel power of a 0.3-amplitude tone, not of one scaled by 32768.
  const std::vector<float> frame = direct.GetFrames(50, 1);
  const float peak = *std::max_element(frame.begin(), frame.end());
  // Scaling the samples by 32768 multiplies power by about 1.07e9, so a scaled tone would land far
  // above the upper limit.
  EXPECT_GT(peak, 1.0f);
  EXPECT_LT(peak, 1e5f);
}

// Frames keep their index in the stream even after earlier ones are released. With snipped edges,
// 1360 samples give 1 + (1360 - 400) / 160 = 7 frames.
TEST(FeatureExtractor, FramesByAbsoluteIndex) {
  FeatureExtractorConfig config;
  config.snip_edges = true;
  const std::vector<float> x = RandomSignal(1360, 3);  // 7 frames
  FeatureExtractor reference(config);
  reference.AcceptWaveform(16000, x.data(), 1360);
  const std::vector<float> all = AllFrames(&reference);
  ASSERT_EQ(all.size(), 7u * 80);
  // A count of 0 is allowed even at index 7, one past the last frame, and returns an empty vector.
  EXPECT_TRUE(reference.GetFrames(7, 0).empty());  // releases everything

  FeatureExtractor extractor(config);
  extractor.AcceptWaveform(16000, x.data(), 1360);
  // Reading from 4 gives up frames 0 to 3 but keeps frame 4 itself, so a later read may start at
  // the same index again.
  const std::vector<float> four = extractor.GetFrames(4, 1);
  const std::vector<float> again = extractor.GetFrames(4, 2);  // overlapping re-read
  EXPECT_EQ(four, std::vector<float>(all.begin() + 4 * 80, all.begin() + 5 * 80));
  EXPECT_EQ(again, std::vector<float>(all.begin() + 4 * 80, all.begin() + 6 * 80));

  // 5 + 3 = 8 exceeds the 7 ready frames. The plus is escaped because the expected message is a
  // regular expression.
  EXPECT_EXIT(extractor.GetFrames(5, 3), ::testing::ExitedWithCode(255), "5 \\+ 3 > 7\n");
  // Index 2 lies before 4, the start of the last read, so its frame has already been released.
  EXPECT_EXIT(extractor.GetFrames(2, 1), ::testing::ExitedWithCode(255),
              "last_frame_index_: 4, frame_index_: 2");
  EXPECT_EXIT(extractor.GetFrames(4, -1), ::testing::ExitedWithCode(255),
              "The number of frames must not be negative. Given: -1");
}

// Sizes are checked after conversion to samples: 0.05 ms at 16 kHz is 0.8 samples, which leaves no
// whole sample to advance by, and 0.1 ms is 1.6, less than the two a frame needs.
TEST(FeatureExtractor, BadFrameSizesAreFatal) {
  FeatureExtractorConfig config;
  config.frame_shift_ms = 0.05f;  // 0.8 samples at 16 kHz
  // The braces matter: as a statement, FeatureExtractor(config) would declare a new default
  // extractor named config instead of building one from the configuration.
  EXPECT_EXIT(FeatureExtractor{config}, ::testing::ExitedWithCode(255),
              "frame_shift_ms=0.05 at sampling_rate=16000 gives a frame shift of 0.8 samples: "
              "it must be at least 1 sample");
  config = FeatureExtractorConfig();
  config.is_t_one = true;
  config.frame_length_ms = 0.1f;  // 1.6 samples
  EXPECT_EXIT(FeatureExtractor{config}, ::testing::ExitedWithCode(255),
              "gives a frame length of 1.6 samples: it must be at least 2 samples");
}

// What the front end would refuse at the first stream is found up front, as an
// exception with the same message; a usable configuration passes.
TEST(FeatureExtractor, CheckFindsWhatTheFrontEndRefuses) {
  // Each case breaks a default configuration in one way. Lambdas without captures convert to the
  // plain function pointer held here.
  struct Case {
    void (*set)(FeatureExtractorConfig *);
    const char *message;
  };
  // The cepstra cases sit just outside the allowed range, 81 against the default 80 mel bins and 0
  // against the minimum of 1.
  const Case cases[] = {
      {[](FeatureExtractorConfig *c) { c->feature_dim = 1000; }, "Mel bin 0 covers no FFT bin"},
      {[](FeatureExtractorConfig *c) {
         c->is_mfcc = true;
         c->num_cepstra = 81;
       },
       "num_cepstra must be between 1 and the number of mel bins (80). Given: 81"},
      {[](FeatureExtractorConfig *c) {
         c->is_mfcc = true;
         c->num_cepstra = 0;
       },
       "num_cepstra must be between 1 and the number of mel bins (80). Given: 0"},
      {[](FeatureExtractorConfig *c) { c->frame_shift_ms = 0.05f; },
       "gives a frame shift of 0.8 samples: it must be at least 1 sample"},
      {[](FeatureExtractorConfig *c) {
         c->is_t_one = true;
         c->frame_length_ms = 0.1f;
       },
       "gives a frame length of 1.6 samples: it must be at least 2 samples"},
  };
  for (const Case &c : cases) {
    // A new configuration for each case keeps the changes from adding up, so the message can only
    // come from the setting under test.
    FeatureExtractorConfig config;
    c.set(&config);
    try {
      CheckFeatureExtractorConfig(config);
      // Reached only when the check returns normally. The failure is recorded and the remaining
      // cases still run.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::runtime_error &e) {
      // A substring search lets the message carry more text, such as the offending settings,
      // around the expected part.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  FeatureExtractorConfig mfcc;
  mfcc.is_mfcc = true;
  EXPECT_NO_THROW(CheckFeatureExtractorConfig(FeatureExtractorConfig()));
  EXPECT_NO_THROW(CheckFeatureExtractorConfig(mfcc));
}

// A NaN or infinity becomes 0 (it would reach the encoder states and silence
// the stream for good), logged once per stream.
TEST(FeatureExtractor, NonFiniteSamplesBecomeSilence) {
  // Both settings are tried because the samples take a different path when they are scaled on the
  // way in.
  for (bool normalize : {true, false}) {
    FeatureExtractorConfig config;
    config.normalize_samples = normalize;
    std::vector<float> x = RandomSignal(3200, 5);
    std::vector<float> zeroed = x;
    // The first two positions fall in the first chunk of 1600 samples and the last two in the
    // second, so both chunks contain bad values.
    const size_t bad[] = {10, 700, 1601, 2500};
    const float values[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::nanf("")};
    for (size_t i = 0; i < 4; ++i) {
      x[bad[i]] = values[i];
      zeroed[bad[i]] = 0.0f;
    }
    FeatureExtractor extractor(config);
    ::testing::internal::CaptureStderr();
    extractor.AcceptWaveform(16000, x.data(), 1600);
    extractor.AcceptWaveform(16000, x.data() + 1600, 1600);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // One newline for two affected chunks: the second one must be cleaned without a further
    // message.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("non-finite samples"), std::string::npos) << log;
    EXPECT_TRUE(std::isnan(x[10]));  // the caller's samples are left alone

    FeatureExtractor reference(config);
    reference.AcceptWaveform(16000, zeroed.data(), 3200);
    // Equality also rules out a NaN left in the features, as a NaN never compares equal, not even
    // to itself.
    EXPECT_EQ(AllFrames(&extractor), AllFrames(&reference)) << normalize;
  }
}

// Feeds x in chunks of random sizes (0 included) and returns all frames.
std::vector<float> FeedInChunks(const FeatureExtractorConfig &config, int32_t rate,
                                const std::vector<float> &x, uint32_t seed) {
  FeatureExtractor extractor(config);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> size(0, 1200);
  // The position advances only by the size drawn, so a chunk of 0 samples is still passed on and
  // the loop simply draws again.
  for (size_t pos = 0; pos < x.size();) {
    // The last chunk is cut to what remains, which keeps the extractor from reading past the end
    // of x.
    const int32_t n = std::min<int32_t>(size(gen), x.size() - pos);
    extractor.AcceptWaveform(rate, x.data() + pos, n);
    pos += n;
  }
  return AllFrames(&extractor);
}

// Samples, resampler history and partial frames must carry over between calls without loss, since
// a chunk may be shorter than a frame or empty.
TEST(FeatureExtractor, ChunkSizesDoNotChangeTheFrames) {
  FeatureExtractorConfig mfcc;
  mfcc.is_mfcc = true;
  mfcc.feature_dim = 23;
  FeatureExtractorConfig whisper;
  whisper.is_whisper = true;
  for (const FeatureExtractorConfig &config : {FeatureExtractorConfig(), mfcc, whisper}) {
    // 16000 skips the resampler, 44100 goes down and 8000 goes up, so each computer is tried on
    // all three paths.
    for (int32_t rate : {16000, 44100, 8000}) {
      const std::vector<float> x = RandomSignal(2 * rate, rate);
      ::testing::internal::CaptureStderr();
      FeatureExtractor whole(config);
      whole.AcceptWaveform(rate, x.data(), static_cast<int32_t>(x.size()));
      const std::vector<float> expected = AllFrames(&whole);
      const std::vector<float> chunked = FeedInChunks(config, rate, x, 7);
      ::testing::internal::GetCapturedStderr();
      // Two empty vectors would compare equal, so this makes sure there is something to compare.
      ASSERT_GT(expected.size(), 0u);
      EXPECT_EQ(chunked, expected) << "rate " << rate;  // bit for bit
    }
  }
}

// One thread feeds 10 ms chunks while another reads frames as they appear.
TEST(FeatureExtractorThreads, FeedingAndReadingOverlap) {
  // 48000 samples divide evenly by 160, so the feeder's last chunk ends exactly at the end of x.
  // They give 1 + (48000 - 280) / 160 = 299 frames.
  const std::vector<float> x = RandomSignal(3 * 16000, 5);
  FeatureExtractor reference;
  reference.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  const int32_t total = reference.NumFramesReady();
  const std::vector<float> expected = AllFrames(&reference);

  FeatureExtractor extractor;
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (size_t pos = 0; pos < x.size(); pos += 160) {
      extractor.AcceptWaveform(16000, x.data() + pos, 160);
      // Giving way after every tenth chunk lets the reader run in between, so the two threads
      // really overlap.
      if (pos % 1600 == 0) std::this_thread::yield();
    }
    fed = true;
  });
  std::vector<float> got;
  int32_t consumed = 0;
  while (consumed < total) {
    const bool done = fed;  // read before the count, so a finished feeder's frames are seen
    const int32_t ready = extractor.NumFramesReady();
    if (ready > consumed) {
      // This thread is the only reader, so frames from consumed onward cannot have been released,
      // and the count just read can only have grown since.
      const std::vector<float> part = extractor.GetFrames(consumed, ready - consumed);
      got.insert(got.end(), part.begin(), part.end());
      consumed = ready;
    } else if (done) {
      // Ends the loop when the feeder is done and no frame is left. Too few frames then fail the
      // count check below instead of hanging the test.
      break;
    } else {
      std::this_thread::yield();
    }
  }
  // The feeder uses x and extractor by reference and must finish before they go out of scope;
  // destroying a thread that was not joined would also end the program.
  feeder.join();
  EXPECT_EQ(consumed, total);
  EXPECT_EQ(got, expected);
}

// The resampler low-passes at 0.495 of the lower rate (7920 Hz) with 6 zeros:
// tones just below and just above that cutoff (the latter would fold back
// below 8 kHz) come out sample for sample as that filter gives them, at the
// levels it gives (a cutoff of 8000 Hz, or 5 or 7 zeros, miss both).
TEST(FeatureExtractor, ResamplerCutoffAndZeros) {
  FeatureExtractorConfig config;
  config.is_t_one = true;  // frames are the (resampled) samples themselves
  config.sampling_rate = 16000;
  config.frame_length_ms = 300;
  config.frame_shift_ms = 300;
  struct Case {
    float freq;
    double min_rms, max_rms;
  };
  // The level of an unfiltered 0.3-amplitude sine, about 0.212. The limits are fractions of it, so
  // the 7800 Hz tone must come out between about 0.115 and 0.117.
  const double full = 0.3 / std::sqrt(2.0);
  for (const Case &c : {Case{7800, 0.541 * full, 0.551 * full},
                        Case{8100, 0.427 * full, 0.437 * full}}) {
    SCOPED_TRACE(c.freq);
    const std::vector<float> x = Tone(c.freq, 48000, 48000);
    FeatureExtractor extractor(config);
    ::testing::internal::CaptureStderr();
    extractor.AcceptWaveform(48000, x.data(), static_cast<int32_t>(x.size()));
    ::testing::internal::GetCapturedStderr();
    const std::vector<float> got = AllFrames(&extractor);
    // Frames hold 4800 samples at 16 kHz. One second of input gives close to 16000 samples, enough
    // for three whole frames.
    ASSERT_GE(got.size(), 3u * 4800);

    std::vector<float> expected;
    LinearResample(48000, 16000, 0.495f * 16000, 6)
        .Resample(x.data(), static_cast<int32_t>(x.size()), false, &expected);
    // The reference also has the samples after the last whole frame, so it may be longer, and only
    // the part covered by frames is compared.
    ASSERT_GE(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;

    // Level away from the start, where the filter has settled.
    double sum = 0;
    // Skipping the first frame leaves 9600 samples, or 0.6 s. That is a whole number of periods
    // for 7800 Hz and for 7900 Hz, where the 8100 Hz tone folds to, so no partial period shifts
    // the level.
    for (size_t i = 4800; i < got.size(); ++i) sum += got[i] * got[i];
    const double rms = std::sqrt(sum / (got.size() - 4800));
    EXPECT_GE(rms, c.min_rms);
    EXPECT_LE(rms, c.max_rms);
  }
}

}  // namespace
}  // namespace tovana

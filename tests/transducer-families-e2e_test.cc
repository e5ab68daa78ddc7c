// Audio in, text out through the plain C interface for every encoder family,
// with the tone fixtures: each family's encoder computes the same tone
// channels, so the transcript does not depend on the family. The decoder,
// joiner and tokens are those of the Ravel2 tone fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

struct Segment {
  float freq;  // 0: silence
  float seconds;
};

// 400 Hz "HI", 1000 Hz "THERE", 2000 Hz "WORLD", 3000 Hz "S", 5000 Hz <unk>.
const std::vector<Segment> kSpeech = {{0, 0.32f},    {400, 0.4f},   {0, 0.2f},
                                      {1000, 0.32f}, {2000, 0.32f}, {3000, 0.2f},
                                      {5000, 0.2f},  {400, 0.2f},   {0, 0.6f}};

std::vector<float> Synthesize(const std::vector<Segment> &segments) {
  std::vector<float> out;
  for (const auto &s : segments) {
    const int32_t n = static_cast<int32_t>(std::lround(s.seconds * 16000));
    for (int32_t i = 0; i < n; ++i) {
      double v = s.freq == 0 ? 0.0 : 0.3 * std::sin(2 * M_PI * s.freq * i / 16000);
      out.push_back(static_cast<float>(v));
    }
  }
  return out;
}

class TransducerFamiliesE2eTest : public testing::TestWithParam<const char *> {};

TEST_P(TransducerFamiliesE2eTest, TonesBecomeTheSameText) {
  // The encoder's metadata picks the family.
  const std::string encoder =
      test::FixturePath(std::string(GetParam()) + "-transducer/encoder.onnx");
  const std::string decoder = test::FixturePath("ravel2-transducer/decoder.onnx");
  const std::string joiner = test::FixturePath("ravel2-transducer/joiner.onnx");
  const std::string tokens = test::FixturePath("ravel2-transducer/tokens.txt");
  TovanaOnlineRecognizerConfig config;
  std::memset(&config, 0, sizeof(config));
  config.model_config.transducer.encoder = encoder.c_str();
  config.model_config.transducer.decoder = decoder.c_str();
  config.model_config.transducer.joiner = joiner.c_str();
  config.model_config.tokens = tokens.c_str();

  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  const std::vector<float> samples = Synthesize(kSpeech);
  for (size_t i = 0; i < samples.size(); i += 160) {
    const size_t n = std::min<size_t>(160, samples.size() - i);
    TovanaOnlineStreamAcceptWaveform(s, 16000, samples.data() + i, static_cast<int32_t>(n));
    while (TovanaIsOnlineStreamReady(r, s)) TovanaDecodeOnlineStream(r, s);
  }

  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result->text, "HI THERE WORLDS HI");
  ASSERT_EQ(result->count, 5);
  const float expected[] = {0.32f, 0.92f, 1.24f, 1.56f, 2.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(result->timestamps[i], expected[i], 1e-5) << i;
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
}

INSTANTIATE_TEST_SUITE_P(Families, TransducerFamiliesE2eTest,
                         testing::Values("ravel", "conformer", "ebranchformer", "lstm"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace tovana

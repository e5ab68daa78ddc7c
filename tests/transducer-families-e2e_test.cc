// Audio in, text out through the plain C interface for every encoder family,
// with the tone fixtures: each family's encoder computes the same tone
// channels, so the transcript does not depend on the family. The decoder,
// joiner and tokens are those of the Ravel2 tone fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

class TransducerFamiliesE2eTest : public testing::TestWithParam<const char *> {};

TEST_P(TransducerFamiliesE2eTest, TonesBecomeTheSameText) {
  // The encoder's metadata picks the family.
  const std::string encoder =
      test::FixturePath(std::string(GetParam()) + "-transducer/encoder.onnx");
  const std::string decoder = test::FixturePath("ravel2-transducer/decoder.onnx");
  const std::string joiner = test::FixturePath("ravel2-transducer/joiner.onnx");
  const std::string tokens = test::FixturePath("ravel2-transducer/tokens.txt");
  TovanaOnlineRecognizerConfig config;
  test::SetTransducer(&config, encoder, decoder, joiner, tokens);

  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config);
  ASSERT_NE(r, nullptr);
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  test::FeedAndDecode(r, s, test::Synthesize(test::kToneSpeech));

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

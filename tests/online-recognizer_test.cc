#include "csrc/online-recognizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// Reports a fixed text, run through the shared post-processing.
class FakeImpl : public OnlineRecognizerImpl {
 public:
  explicit FakeImpl(std::string text) : OnlineRecognizerImpl({}), text_(std::move(text)) {}
  using OnlineRecognizerImpl::CreateStream;
  std::unique_ptr<OnlineStream> CreateStream() const override {
    return std::make_unique<OnlineStream>();
  }
  bool IsReady(OnlineStream *) const override { return false; }
  void DecodeStreams(OnlineStream **, int32_t) const override {}
  OnlineRecognizerResult GetResult(OnlineStream *) const override {
    OnlineRecognizerResult r;
    r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(text_));
    r.tokens = {"x"};
    return r;
  }
  bool IsEndpoint(OnlineStream *) const override { return false; }
  void Reset(OnlineStream *) const override {}

 private:
  std::string text_;
};

TEST(OnlineRecognizerTest, TextCleanUp) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" ,hello", "hello"},   {", hello", " hello"},         {"!!x", "!x"},
      {"   ", ""},            {"\xef\xbc\x8c\xe5\xa5\xbd", "\xe5\xa5\xbd"},
      {"a\xe0\x80 b", "a b"},  // invalid UTF-8 is dropped
  };
  for (const auto &c : cases) {
    OnlineRecognizer recognizer(std::make_unique<FakeImpl>(c.in));
    auto stream = recognizer.CreateStream();
    OnlineRecognizerResult r = recognizer.GetResult(stream.get());
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.tokens.size(), 1u);
  }
}

TEST(OnlineRecognizerDeathTest, FatalFactoryAndBaseSlots) {
  OnlineRecognizerConfig config;
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please specify a model");
  config.model_config.provider_config.provider = "rknn";
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please rebuild tovana with -DTOVANA_ENABLE_RKNN=ON if you want to use rknn\\.");
  config.model_config.provider_config.provider = "qnn";
  EXPECT_EXIT(OnlineRecognizerImpl::Create(config), testing::ExitedWithCode(255),
              "Please rebuild tovana with -DTOVANA_ENABLE_QNN=ON if you want to use qnn\\.");

  FakeImpl impl("");
  EXPECT_EXIT(impl.CreateStream("hello"), testing::ExitedWithCode(255),
              "Only transducer models support contextual biasing\\.");
  EXPECT_EXIT(impl.WarmpUpRecognizer(1, 1), testing::ExitedWithCode(255),
              "Only ravel2 model supports Warm up for now\\.");
}

TEST(OnlineRecognizerTest, MissingDecoderFileThrows) {
  OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = "encoder.onnx";
  config.model_config.transducer.decoder = "/nonexistent/decoder.onnx";
  EXPECT_THROW(OnlineRecognizerImpl::Create(config), std::exception);
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

TEST(OnlineRecognizerTest, TransducerKindFromTheDecoder) {
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/one-output.onnx")),
            TransducerKind::kPlain);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/two-outputs.onnx")),
            TransducerKind::kNeMo);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/parakeet.onnx")),
            TransducerKind::kNeMoParakeetUnified);
  EXPECT_EQ(ProbeTransducerKind(test::FixturePath("probe/parakeet-extra.onnx")),
            TransducerKind::kNeMo);
}

}  // namespace
}  // namespace tovana

namespace tovana {
namespace {

std::string CreateError(const OnlineRecognizerConfig &config) {
  try {
    OnlineRecognizerImpl::Create(config);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// Without a transducer the Paraformer wins over CTC; each fails on its missing file.
TEST(OnlineRecognizerTest, FamilyPrecedenceWithoutTransducer) {
  OnlineRecognizerConfig config;
  config.model_config.paraformer.encoder = "p.onnx";
  config.model_config.nemo_ctc.model = "c.onnx";
  // The Paraformer back end is built: it fails opening its encoder.
  EXPECT_NE(CreateError(config).find("p.onnx"), std::string::npos);
  // The CTC back end is built: it fails on the missing model file.
  config.model_config.paraformer.encoder = "";
  EXPECT_NE(CreateError(config).find("c.onnx"), std::string::npos);
}

}  // namespace
}  // namespace tovana

// Diagnostics name the function they are documented under, even when a
// helper writes them: configuration checks say "Validate", the session set-up
// "GetSessionOptionsImpl", the encoder metadata readers "InitEncoder".
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "csrc/online-recognizer-config.h"
#include "csrc/online-transducer-model.h"
#include "csrc/session.h"
#include "tests/test_util.h"
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

// The first stderr line that `run` writes.
std::string FirstLogLine(const std::function<void()> &run) {
  // Capturing replaces stderr for the whole process until GetCapturedStderr, so `run` has to
  // return normally. A case that exits the process can't go through here and uses EXPECT_EXIT
  // below instead.
  testing::internal::CaptureStderr();
  run();
  std::string err = testing::internal::GetCapturedStderr();
  // Without a newline, find gives npos and substr returns the whole text; if nothing was logged
  // the result is empty.
  return err.substr(0, err.find('\n'));
}

// One row of the non-fatal table. `run` triggers the diagnostic and may hold its own expectations,
// since it executes inside the test body.
struct PrefixCase {
  const char *name;
  std::function<void()> run;
  const char *prefix;   // "file.cc:Function"
  const char *message;  // how the message after the line number starts
};

// Points every model path at a fixture, so that a caller can break a single field and know which
// check will complain first.
OnlineRecognizerConfig ExistingTransducer() {
  const std::string dir = test::FixturePath("ravel2-transducer/");
  OnlineRecognizerConfig c;
  c.model_config.transducer.encoder = dir + "encoder.onnx";
  c.model_config.transducer.decoder = dir + "decoder.onnx";
  c.model_config.transducer.joiner = dir + "joiner.onnx";
  c.model_config.tokens = dir + "tokens.txt";
  return c;
}

// Applies one change to the working configuration and expects validation to fail. The log text
// isn't looked at here; FirstLogLine captures it around this call.
void ValidateWith(const std::function<void(OnlineRecognizerConfig *)> &change) {
  OnlineRecognizerConfig c = ExistingTransducer();
  change(&c);
  EXPECT_FALSE(c.Validate());
}

// Only the first logged line of each row is compared, so a row names the earliest message even
// when more follow. The provider rows expect a build that is neither Apple nor Windows and has no
// GPU support; elsewhere these requests would take other branches.
const PrefixCase kPrefixCases[] = {
    {"MissingEncoder",
     [] { ValidateWith([](auto *c) { c->model_config.transducer.encoder = "/nonexistent.onnx"; }); },
     "online-transducer-model-config.cc:Validate", "transducer encoder: '/nonexistent.onnx' does not exist"},
    {"MissingJoiner",
     [] { ValidateWith([](auto *c) { c->model_config.transducer.joiner = "/nonexistent.onnx"; }); },
     "online-transducer-model-config.cc:Validate", "joiner: '/nonexistent.onnx' does not exist"},
    {"QnnBinaries",
     [] {
       // Built from scratch rather than from the fixtures: the list "a,b" names two context
       // binaries where three are needed, one each for encoder, decoder and joiner.
       OnlineTransducerModelConfig t;
       t.encoder = "encoder.so";
       t.qnn_config.context_binary = "a,b";
       EXPECT_FALSE(t.Validate());
     },
     "online-transducer-model-config.cc:Validate",
     "For online transducer with QNN, you should provide 3 context binaries "},
    {"MissingRuleFst", [] { ValidateWith([](auto *c) { c->rule_fsts = "/nonexistent.fst"; }); },
     "online-recognizer-config.cc:Validate", "Rule fst '/nonexistent.fst' does not exist. "},
    {"MissingRuleFar", [] { ValidateWith([](auto *c) { c->rule_fars = "/nonexistent.far"; }); },
     "online-recognizer-config.cc:Validate", "Rule far '/nonexistent.far' does not exist. "},
    {"CoreMl", [] { GetSessionOptionsImpl(1, "coreml", nullptr); },
     "session.cc:GetSessionOptionsImpl",
     "CoreML is for Apple only since onnxruntime>=1.15. Fallback to cpu!"},
    {"DirectMl", [] { GetSessionOptionsImpl(1, "directml", nullptr); },
     "session.cc:GetSessionOptionsImpl", "DirectML is for Windows only. Fallback to cpu!"},
    {"CudaMissing", [] { GetSessionOptionsImpl(1, "cuda", nullptr); },
     "session.cc:GetSessionOptionsImpl", "Please compile with -DTOVANA_ENABLE_GPU=ON."},
    {"OpenVinoMissing", [] { GetSessionOptionsImpl(1, "openvino", nullptr); },
     "session.cc:GetSessionOptionsImpl", "OpenVINOExecutionProvider is not available."},
    {"XnnpackMissing", [] { GetSessionOptionsImpl(1, "xnnpack", nullptr); },
     "session.cc:GetSessionOptionsImpl", "Available providers: "},
    {"EmptySessionConfigKey",
     [] {
       // The directory object must outlive the GetSessionOptionsImpl call, which reads the file
       // through the path after "cpu:". The file's one entry has nothing after the
       // "SessionConfig." prefix, so its key is empty.
       test::TempDir dir;
       std::string path = dir.WriteFile("provider.txt", "SessionConfig.=1\n");
       GetSessionOptionsImpl(1, "cpu:" + path, nullptr);
     },
     "session.cc:GetSessionOptionsImpl", "Ignore empty session config key: SessionConfig."},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, instead
// of a dump of the struct's bytes.
void PrintTo(const PrefixCase &c, std::ostream *os) { *os << c.name; }

class LogPrefix : public testing::TestWithParam<PrefixCase> {};

// The row's action runs first and its captured line is then split from the expected
// "file.cc:Function" prefix.
TEST_P(LogPrefix, NamesTheDocumentedFunction) {
  const PrefixCase &c = GetParam();
  const std::string line = FirstLogLine(c.run);
  // rfind with position 0 can match only at the start, so 0 means the message begins with the
  // expected text; whatever follows it is ignored.
  EXPECT_EQ(test::LogMessage(line, c.prefix).rfind(c.message, 0), 0u) << line;
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, LogPrefix, testing::ValuesIn(kPrefixCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Fatal metadata problems of each encoder family, found by the shared readers.
struct EncoderCase {
  // Becomes the test name suffix, under the same naming limits as in PrefixCase.
  const char *name;
  const char *encoder;  // under the fixture folder
  const char *line;     // regex of the whole log line
};

// The patterns are regular expressions, so the dot of ".cc" is escaped and [0-9]+ stands for the
// source line, which may move. Each pattern names the model's own source file, so a message
// attributed to a shared helper's file would fail.
const EncoderCase kEncoderCases[] = {
    {"Ravel2NoT", "ravel2-transducer-variants/encoder-no-T.onnx",
     "online-ravel2-transducer-model\\.cc:InitEncoder:[0-9]+ 'T' does not exist in the metadata"},
    {"Ravel2BadList", "ravel2-transducer-variants/encoder-bad-list.onnx",
     "online-ravel2-transducer-model\\.cc:InitEncoder:[0-9]+ Invalid value"},
    {"RavelZeroT", "ravel-transducer-variants/encoder-zero-T.onnx",
     "online-ravel-transducer-model\\.cc:InitEncoder:[0-9]+ Invalid value 0 for 'T'"},
    {"RavelNegativeDim", "ravel-transducer-variants/encoder-negative-dim.onnx",
     "online-ravel-transducer-model\\.cc:InitEncoder:[0-9]+ Invalid value"},
    {"ConformerNoT", "conformer-transducer-variants/encoder-no-T.onnx",
     "online-conformer-transducer-model\\.cc:InitEncoder:[0-9]+ 'T' does not exist"},
    {"LstmNoT", "lstm-transducer-variants/encoder-no-T.onnx",
     "online-lstm-transducer-model\\.cc:InitEncoder:[0-9]+ 'T' does not exist"},
    {"EbranchformerZeroShift", "ebranchformer-transducer-variants/encoder-zero-shift.onnx",
     "online-ebranchformer-transducer-model\\.cc:InitEncoder:[0-9]+ Invalid value 0 for "
     "'decode_chunk_len'"},
};

void PrintTo(const EncoderCase &c, std::ostream *os) { *os << c.name; }

// Kept apart from LogPrefix because these loads end the process. GoogleTest runs suites whose
// names end in DeathTest before the others.
class LogPrefixDeathTest : public testing::TestWithParam<EncoderCase> {};

TEST_P(LogPrefixDeathTest, InitEncoder) {
  const EncoderCase &c = GetParam();
  OnlineModelConfig config = test::Config(c.encoder);
  // The load runs in a child process, which must exit with 255. The pattern is searched for in the
  // child's entire stderr, so "(^|\n)" ties it to the start of a line while still allowing earlier
  // output.
  EXPECT_EXIT(OnlineTransducerModel::Create(config), testing::ExitedWithCode(255),
              std::string("(^|\n)") + c.line);
}

INSTANTIATE_TEST_SUITE_P(All, LogPrefixDeathTest, testing::ValuesIn(kEncoderCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovana

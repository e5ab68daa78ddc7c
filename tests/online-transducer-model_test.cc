/*
 * Checks that creating a transducer model opens its encoder, decoder and joiner files exactly once
 * each, and that the resulting class fits the encoder file even when the configured type is empty
 * or unknown. A copied ONNX Runtime function table replaces the global one, so session creation by
 * path passes through a counter before reaching the real function. The table stays installed for
 * the rest of the process; only the counts are reset.
 */
#include "csrc/online-transducer-model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "csrc/online-lstm-transducer-model.h"
#include "csrc/online-ravel2-transducer-model.h"
#include "onnxruntime_cxx_api.h"  // NOLINT
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

// Sessions created per model file, counted by a copy of the runtime's
// function table that forwards every call.
std::map<std::string, int> g_loads;
const OrtApi *g_real = nullptr;
// Needs static storage, because the C++ wrapper keeps the pointer given to InitApi and calls
// through it from then on.
OrtApi g_counting;

OrtStatus *ORT_API_CALL CountingCreateSession(const OrtEnv *env, const ORTCHAR_T *path,
                                              const OrtSessionOptions *options,
                                              OrtSession **out) noexcept {
  ++g_loads[path];
  return g_real->CreateSession(env, path, options, out);
}

void CountSessions() {
  // Install only once: a second pass would get g_counting back from GetApi, and
  // CountingCreateSession would then call itself without end.
  if (g_real == nullptr) {
    g_real = &Ort::GetApi();
    g_counting = *g_real;
    g_counting.CreateSession = &CountingCreateSession;
    Ort::InitApi(&g_counting);
  }
  g_loads.clear();
}

TEST(TransducerModelTest, EncoderIsLoadedOnceWhateverNamesTheType) {
  CountSessions();
  struct Case {
    const char *encoder;
    const char *model_type;
    bool is_lstm;
  };
  for (const Case &c : {Case{"lstm-transducer/encoder.onnx", "", true},
                        Case{"lstm-transducer/encoder.onnx", "lstm", true},
                        Case{"ravel2-transducer/encoder.onnx", "", false},
                        // An unknown name falls back to the file's own type.
                        Case{"ravel2-transducer/encoder.onnx", "zipper", false}}) {
    SCOPED_TRACE(std::string(c.encoder) + " model_type='" + c.model_type + "'");
    OnlineModelConfig config = test::Config(c.encoder);
    config.model_type = c.model_type;
    // Two cases share the same lstm files, so without this reset the second would count 2.
    g_loads.clear();
    testing::internal::CaptureStderr();
    auto model = OnlineTransducerModel::Create(config);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_loads[config.transducer.encoder], 1);
    EXPECT_EQ(g_loads[config.transducer.decoder], 1);
    EXPECT_EQ(g_loads[config.transducer.joiner], 1);
    if (c.is_lstm) {
      EXPECT_NE(dynamic_cast<OnlineLstmTransducerModel *>(model.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<OnlineRavel2TransducerModel *>(model.get()), nullptr);
    }
    // The session handed over is the one that runs.
    std::vector<Ort::Value> states = model->GetEncoderInitStates();
    EXPECT_GT(states.size(), 0u);
  }
}

}  // namespace
}  // namespace tovana

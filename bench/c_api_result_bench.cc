// Cost of TovanaGetOnlineStreamResult (and destroying the result) on a stream
// whose result has not changed since the last call, after a 2-second and a
// 60-second segment of the realistic-size transducer (bench/fixtures). The
// cost should not grow with the segment's length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "c-api/c-api.h"

namespace {

std::vector<float> Audio(double seconds) {
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  uint32_t seed = 15;
  for (size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double n = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.05;
    x[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * i / 16000.0) +
                              0.1 * std::sin(2 * M_PI * 1250 * i / 16000.0) + n);
  }
  return x;
}

void BM_GetResultUnchanged(benchmark::State &state) {
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/lstm-bench-transducer/";
  const std::string encoder = dir + "encoder.onnx", decoder = dir + "decoder.onnx",
                    joiner = dir + "joiner.onnx", tokens = dir + "tokens.txt";
  TovanaOnlineRecognizerConfig config{};
  config.model_config.transducer.encoder = encoder.c_str();
  config.model_config.transducer.decoder = decoder.c_str();
  config.model_config.transducer.joiner = joiner.c_str();
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 1;
  const TovanaOnlineRecognizer *recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) {
    state.SkipWithError("cannot create the recognizer");
    return;
  }
  const TovanaOnlineStream *stream = TovanaCreateOnlineStream(recognizer);
  const std::vector<float> audio = Audio(static_cast<double>(state.range(0)));
  TovanaOnlineStreamAcceptWaveform(stream, 16000, audio.data(),
                                   static_cast<int32_t>(audio.size()));
  while (TovanaIsOnlineStreamReady(recognizer, stream)) {
    TovanaDecodeOnlineStream(recognizer, stream);
  }
  int32_t count = 0;
  for (auto _ : state) {
    const TovanaOnlineRecognizerResult *r = TovanaGetOnlineStreamResult(recognizer, stream);
    count = r->count;
    benchmark::DoNotOptimize(r->json);
    TovanaDestroyOnlineRecognizerResult(r);
  }
  state.counters["tokens"] = count;
  TovanaDestroyOnlineStream(stream);
  TovanaDestroyOnlineRecognizer(recognizer);
}
BENCHMARK(BM_GetResultUnchanged)->Arg(2)->Arg(60)->ArgName("seconds")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

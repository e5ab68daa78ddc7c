// CTC decoding of the Ravel2 CTC fixture through the plain C interface, by
// greedy search (argument 0) and over the fixture's decoding graph (1), and
// how much of the time is the library's own rather than the
// inference runtime's.
//
// Counters: chunks_per_s (model chunks per second), x_realtime (seconds of
// audio decoded per second), run_share (fraction of the time spent inside the
// runtime's Run), own_vs_run (library time / Run time). Run time is measured
// by installing a copy of the runtime's function table whose Run entry times
// the real one. The C interface is a shared library with the runtime's C++
// globals hidden inside, so the table is handed to it by interposing the
// runtime's entry point OrtGetApiBase in this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench-harness.h"
#include "c-api/c-api.h"

namespace {

using tovana_bench::g_real_api;
using tovana_bench::g_run_seconds;

const OrtApiBase *g_real_base = nullptr;

const OrtApi *ORT_API_CALL TimedGetApi(uint32_t version) noexcept {
  const OrtApi *api = g_real_base->GetApi(version);
  if (!api) return nullptr;
  return tovana_bench::TimedApi(api);
}

}  // namespace

extern "C" const OrtApiBase *ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
  static const OrtApiBase base = [] {
    using Fn = const OrtApiBase *(*)();
    g_real_base = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "OrtGetApiBase"))();
    OrtApiBase b;
    b.GetApi = &TimedGetApi;
    b.GetVersionString = g_real_base->GetVersionString;
    return b;
  }();
  return &base;
}

namespace {

void BM_DecodeCtc(benchmark::State &state) {
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/ravel2-ctc/";
  const std::string model = dir + "model.onnx";
  const std::string tokens = dir + "tokens.txt";
  const std::string graph = dir + "graph.fst";
  TovanaOnlineRecognizerConfig config;
  std::memset(&config, 0, sizeof(config));
  config.model_config.ravel2_ctc.model = model.c_str();
  config.model_config.tokens = tokens.c_str();
  if (state.range(0) == 1) config.ctc_fst_decoder_config.graph = graph.c_str();
  const TovanaOnlineRecognizer *recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) {
    state.SkipWithError("cannot create the recognizer");
    return;
  }
  if (!g_real_api) {
    state.SkipWithError("the runtime's Run is not timed");
    return;
  }

  const double seconds = 20;
  const std::vector<float> audio = tovana_bench::FixtureTones(seconds);
  int64_t chunks = 0;
  double total = 0, run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const TovanaOnlineStream *stream = TovanaCreateOnlineStream(recognizer);
    TovanaOnlineStreamAcceptWaveform(stream, 16000, audio.data(),
                                     static_cast<int32_t>(audio.size()));
    g_run_seconds = 0;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    while (TovanaIsOnlineStreamReady(recognizer, stream)) {
      TovanaDecodeOnlineStream(recognizer, stream);
      ++chunks;
    }
    const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(recognizer, stream);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run += g_run_seconds;
    benchmark::DoNotOptimize(result->text);

    state.PauseTiming();
    TovanaDestroyOnlineRecognizerResult(result);
    TovanaDestroyOnlineStream(stream);
    state.ResumeTiming();
  }
  TovanaDestroyOnlineRecognizer(recognizer);
  tovana_bench::SetShareCounters(state, chunks, seconds, total, run);
}

BENCHMARK(BM_DecodeCtc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

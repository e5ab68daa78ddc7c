// Decoding throughput of the NeMo cache-aware transducer fixture (greedy and
// modified beam search) and of the Parakeet unified fixture, for 1 and 8
// streams decoded together, and how much of the time is the library's own
// rather than the inference runtime's.
//
// Counters: chunks_per_s (decoding steps of all streams per second),
// x_realtime (seconds of audio decoded per second), run_share (fraction of the
// time spent inside the runtime's Run), own_vs_run (library time / Run time).
// Run time is measured by installing a copy of the runtime's function table
// whose Run entry times the real one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace {

double g_run_seconds = 0;
OrtApi g_timed_api;
const OrtApi *g_real_api = nullptr;

OrtStatus *ORT_API_CALL TimedRun(OrtSession *session, const OrtRunOptions *options,
                                 const char *const *input_names, const OrtValue *const *inputs,
                                 size_t input_len, const char *const *output_names,
                                 size_t output_names_len, OrtValue **outputs) noexcept {
  auto start = std::chrono::steady_clock::now();
  OrtStatus *status = g_real_api->Run(session, options, input_names, inputs, input_len,
                                      output_names, output_names_len, outputs);
  g_run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status;
}

void InstallTimedRun() {
  if (g_real_api) return;
  g_real_api = &Ort::GetApi();
  g_timed_api = *g_real_api;
  g_timed_api.Run = &TimedRun;
  Ort::InitApi(&g_timed_api);
}

// Tones of the fixtures' tokens with pauses between them, 0.3 s each.
std::vector<float> Tones(double seconds) {
  const double freqs[] = {400, 1000, 2000, 3000};
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    size_t segment = i / 4800;
    double f = segment % 2 ? 0 : freqs[(segment / 2) % 4];
    x[i] = static_cast<float>(f == 0 ? 0 : 0.3 * std::sin(2 * M_PI * f * i / 16000.0));
  }
  return x;
}

void Decode(benchmark::State &state, const std::string &family, const char *method) {
  InstallTimedRun();
  const int32_t num_streams = static_cast<int32_t>(state.range(0));
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/" + family + "/";
  tovana::OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = dir + "encoder.onnx";
  config.model_config.transducer.decoder = dir + "decoder.onnx";
  config.model_config.transducer.joiner = dir + "joiner.onnx";
  config.model_config.tokens = dir + "tokens.txt";
  config.decoding_method = method;
  tovana::OnlineRecognizer recognizer(config);

  const double seconds = 20;
  const std::vector<float> audio = Tones(seconds);
  int64_t chunks = 0;
  double total = 0, run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<tovana::OnlineStream>> streams;
    std::vector<tovana::OnlineStream *> ptrs;
    for (int32_t i = 0; i < num_streams; ++i) {
      streams.push_back(recognizer.CreateStream());
      streams.back()->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
      ptrs.push_back(streams.back().get());
    }
    g_run_seconds = 0;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    while (recognizer.IsReady(ptrs[0])) {
      recognizer.DecodeStreams(ptrs.data(), num_streams);
      chunks += num_streams;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run += g_run_seconds;
    benchmark::DoNotOptimize(recognizer.GetResult(ptrs[0]).text);
  }
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks) / total);
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * num_streams * state.iterations() / total);
  state.counters["run_share"] = benchmark::Counter(run / total);
  state.counters["own_vs_run"] = benchmark::Counter((total - run) / run);
}

void BM_DecodeNeMoGreedy(benchmark::State &state) {
  Decode(state, "nemo-transducer", "greedy_search");
}

void BM_DecodeNeMoBeam(benchmark::State &state) {
  Decode(state, "nemo-transducer", "modified_beam_search");
}

// Streams are encoded one by one: the window of each is its own.
void BM_DecodeParakeetUnified(benchmark::State &state) {
  Decode(state, "parakeet-unified", "greedy_search");
}

BENCHMARK(BM_DecodeNeMoGreedy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeNeMoBeam)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeParakeetUnified)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

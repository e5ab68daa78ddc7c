// Decoding throughput of two transducers for 1 and 8 streams, and how much of
// the time is the library's own rather than the inference runtime's:
// - BM_DecodeTransducer: the tiny tone fixture, where nearly everything is the
//   library's fixed cost per chunk and frame;
// - BM_DecodeRealistic: a streaming LSTM transducer of realistic size with
//   random weights (bench/fixtures), whose network costs milliseconds a chunk;
//   Arg(8) decodes the 8 streams together, BM_DecodeRealisticOneByOne the same
//   8 streams one after the other.
//
// Counters: chunks_per_s (encoder chunks of all streams per CPU second),
// x_realtime (seconds of audio decoded per CPU second), run_share (fraction of
// the time spent inside the runtime's Run), own_vs_run (library time / Run
// time), own_us_per_chunk and run_us_per_chunk (per chunk of one stream).
// Times are the thread's CPU time (the machine is shared; one intra-op thread).
// Run time is measured by installing a copy of the runtime's function table
// whose Run entry times the real one.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-audio.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace {

double g_run_seconds = 0;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
OrtApi g_timed_api;
const OrtApi *g_real_api = nullptr;

OrtStatus *ORT_API_CALL TimedRun(OrtSession *session, const OrtRunOptions *options,
                                 const char *const *input_names, const OrtValue *const *inputs,
                                 size_t input_len, const char *const *output_names,
                                 size_t output_names_len, OrtValue **outputs) noexcept {
  const double start = CpuSeconds();
  OrtStatus *status = g_real_api->Run(session, options, input_names, inputs, input_len,
                                      output_names, output_names_len, outputs);
  g_run_seconds += CpuSeconds() - start;
  return status;
}

void InstallTimedRun() {
  if (g_real_api) return;
  g_real_api = &Ort::GetApi();
  g_timed_api = *g_real_api;
  g_timed_api.Run = &TimedRun;
  Ort::InitApi(&g_timed_api);
}

std::vector<float> Tones(double seconds) {
  const double freqs[] = {400, 1000, 2000, 3000};
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    size_t segment = i / 4800;  // 0.3 s per tone or pause
    double f = segment % 2 ? 0 : freqs[(segment / 2) % 4];
    x[i] = static_cast<float>(f == 0 ? 0 : 0.3 * std::sin(2 * M_PI * f * i / 16000.0));
  }
  return x;
}

tovana::OnlineRecognizerConfig FixtureConfig(const std::string &name) {
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/" + name + "/";
  tovana::OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = dir + "encoder.onnx";
  config.model_config.transducer.decoder = dir + "decoder.onnx";
  config.model_config.transducer.joiner = dir + "joiner.onnx";
  config.model_config.tokens = dir + "tokens.txt";
  config.model_config.num_threads = 1;
  return config;
}

// Decodes num_streams streams of the audio, together (batch) or one by one.
void RunDecode(benchmark::State &state, const std::string &fixture,
               const std::vector<float> &audio, int32_t num_streams, bool together) {
  InstallTimedRun();
  tovana::OnlineRecognizer recognizer(FixtureConfig(fixture));
  const double seconds = static_cast<double>(audio.size()) / 16000;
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

    const double start = CpuSeconds();
    if (together) {
      while (recognizer.IsReady(ptrs[0])) {
        recognizer.DecodeStreams(ptrs.data(), num_streams);
        chunks += num_streams;
      }
    } else {
      for (tovana::OnlineStream *s : ptrs) {
        while (recognizer.IsReady(s)) {
          recognizer.DecodeStreams(&s, 1);
          ++chunks;
        }
      }
    }
    total += CpuSeconds() - start;
    run += g_run_seconds;
    benchmark::DoNotOptimize(recognizer.GetResult(ptrs[0]).text);
  }
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks) / total);
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * num_streams * state.iterations() / total);
  state.counters["run_share"] = benchmark::Counter(run / total);
  state.counters["own_vs_run"] = benchmark::Counter((total - run) / run);
  state.counters["own_us_per_chunk"] = benchmark::Counter(1e6 * (total - run) / chunks);
  state.counters["run_us_per_chunk"] = benchmark::Counter(1e6 * run / chunks);
}

void BM_DecodeTransducer(benchmark::State &state) {
  static const std::vector<float> audio = Tones(20);
  RunDecode(state, "ravel2-transducer", audio, static_cast<int32_t>(state.range(0)), true);
}
BENCHMARK(BM_DecodeTransducer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_DecodeRealistic(benchmark::State &state) {
  static const std::vector<float> audio = tovana_bench::SpeechLike(10);
  RunDecode(state, "lstm-bench-transducer", audio, static_cast<int32_t>(state.range(0)), true);
}
BENCHMARK(BM_DecodeRealistic)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_DecodeRealisticOneByOne(benchmark::State &state) {
  static const std::vector<float> audio = tovana_bench::SpeechLike(10);
  RunDecode(state, "lstm-bench-transducer", audio, static_cast<int32_t>(state.range(0)), false);
}
BENCHMARK(BM_DecodeRealisticOneByOne)->Arg(8)->Unit(benchmark::kMillisecond);

// Creating a recognizer for the realistic model without a configured model
// type, so the encoder's type and the decoder's kind are probed first.
void BM_CreateRealistic(benchmark::State &state) {
  const tovana::OnlineRecognizerConfig config = FixtureConfig("lstm-bench-transducer");
  for (auto _ : state) {
    tovana::OnlineRecognizer recognizer(config);
    benchmark::DoNotOptimize(&recognizer);
  }
}
BENCHMARK(BM_CreateRealistic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

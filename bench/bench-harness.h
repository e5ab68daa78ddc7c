// Pieces shared by the model benchmarks: a copy of the inference runtime's
// function table whose Run entry times the real one, tone audio of the
// fixtures, the recognizer set-up of a fixture transducer, feeding streams and
// the library-share counters.
#ifndef TOVANA_BENCH_BENCH_HARNESS_H_
#define TOVANA_BENCH_BENCH_HARNESS_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana_bench {

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of the calling thread.
inline double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Time spent inside the runtime's Run and the number of Run calls, since the
// caller last set them to 0.
inline double g_run_seconds = 0;
inline int64_t g_runs = 0;
inline double (*g_run_clock)() = &WallSeconds;
inline OrtApi g_timed_api;
inline const OrtApi *g_real_api = nullptr;
// Called before every Run with its arguments when set (to count or record calls).
inline void (*g_run_observer)(OrtSession *session, const char *const *input_names,
                              const OrtValue *const *inputs, size_t input_len,
                              const char *const *output_names, size_t output_names_len,
                              OrtValue **outputs) = nullptr;

inline OrtStatus *ORT_API_CALL TimedRun(OrtSession *session, const OrtRunOptions *options,
                                        const char *const *input_names,
                                        const OrtValue *const *inputs, size_t input_len,
                                        const char *const *output_names,
                                        size_t output_names_len, OrtValue **outputs) noexcept {
  if (g_run_observer) {
    g_run_observer(session, input_names, inputs, input_len, output_names, output_names_len,
                   outputs);
  }
  const double start = g_run_clock();
  OrtStatus *status = g_real_api->Run(session, options, input_names, inputs, input_len,
                                      output_names, output_names_len, outputs);
  g_run_seconds += g_run_clock() - start;
  ++g_runs;
  return status;
}

// The timed copy of `real` (the first table given is the one timed).
inline const OrtApi *TimedApi(const OrtApi *real) {
  if (!g_real_api) {
    g_real_api = real;
    g_timed_api = *real;
    g_timed_api.Run = &TimedRun;
  }
  return &g_timed_api;
}

// Makes the C++ interface use the timed table; Run is timed with `clock`.
inline void InstallTimedRun(double (*clock)() = &WallSeconds) {
  g_run_clock = clock;
  if (g_real_api) return;
  Ort::InitApi(TimedApi(&Ort::GetApi()));
}

// Tones of `freqs` in turn, each followed by a pause as long as the tone,
// `segment` samples each, at 16 kHz.
inline std::vector<float> Tones(double seconds, const std::vector<double> &freqs,
                                size_t segment) {
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    size_t s = i / segment;
    double f = s % 2 ? 0 : freqs[(s / 2) % freqs.size()];
    x[i] = static_cast<float>(f == 0 ? 0 : 0.3 * std::sin(2 * M_PI * f * i / 16000.0));
  }
  return x;
}

// Tones of the transducer and CTC fixtures' tokens with pauses, 0.3 s each.
inline std::vector<float> FixtureTones(double seconds) {
  return Tones(seconds, {400, 1000, 2000, 3000}, 4800);
}

// Configuration of the fixture transducer in folder `name` of the fixtures.
inline tovana::OnlineRecognizerConfig TransducerConfig(const std::string &name) {
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/" + name + "/";
  tovana::OnlineRecognizerConfig config;
  config.model_config.transducer.encoder = dir + "encoder.onnx";
  config.model_config.transducer.decoder = dir + "decoder.onnx";
  config.model_config.transducer.joiner = dir + "joiner.onnx";
  config.model_config.tokens = dir + "tokens.txt";
  return config;
}

// num_streams streams of the recognizer, each given all of the audio.
struct Streams {
  Streams(tovana::OnlineRecognizer &recognizer, const std::vector<float> &audio,
          int32_t num_streams) {
    for (int32_t i = 0; i < num_streams; ++i) {
      owned.push_back(recognizer.CreateStream());
      owned.back()->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
      ptrs.push_back(owned.back().get());
    }
  }
  std::vector<std::unique_ptr<tovana::OnlineStream>> owned;
  std::vector<tovana::OnlineStream *> ptrs;
};

// chunks_per_s, x_realtime, run_share and own_vs_run from the chunks decoded,
// the seconds of audio decoded per iteration, and the total and Run times.
inline void SetShareCounters(benchmark::State &state, int64_t chunks,
                             double audio_seconds_per_iteration, double total, double run) {
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks) / total);
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds_per_iteration * state.iterations() / total);
  state.counters["run_share"] = benchmark::Counter(run / total);
  state.counters["own_vs_run"] = benchmark::Counter((total - run) / run);
}

// The benchmark loop of a model: each iteration decodes num_streams new
// streams given all of `audio`, together (DecodeStreams on all of them) or one
// after the other, timed with `clock`; then sets the share counters. Returns
// the chunks decoded and the total and Run times of all iterations.
struct DecodeTimes {
  int64_t chunks = 0;
  double total = 0, run = 0;
};
inline DecodeTimes DecodeAndCount(benchmark::State &state, tovana::OnlineRecognizer &recognizer,
                           const std::vector<float> &audio, int32_t num_streams,
                           bool together = true, double (*clock)() = &WallSeconds) {
  const double seconds = static_cast<double>(audio.size()) / 16000;
  int64_t chunks = 0;
  double total = 0, run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Streams streams(recognizer, audio, num_streams);
    std::vector<tovana::OnlineStream *> &ptrs = streams.ptrs;
    g_run_seconds = 0;
    state.ResumeTiming();

    const double start = clock();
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
    total += clock() - start;
    run += g_run_seconds;
    benchmark::DoNotOptimize(recognizer.GetResult(ptrs[0]).text);
  }
  SetShareCounters(state, chunks, seconds * num_streams, total, run);
  return {chunks, total, run};
}

}  // namespace tovana_bench

#endif  // TOVANA_BENCH_BENCH_HARNESS_H_

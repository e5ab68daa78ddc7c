// Speed of the front end: 80-bin filter-bank features of 60 s of 16 kHz audio fed
// in 10 ms chunks on one thread, frames read as they appear (as a stream does).
// The "x_realtime" counter is seconds of audio processed per second of CPU time;
// the goals are at least 3000 for 16 kHz input and 1500 for 48 kHz input (run
// pinned to one core, e.g. taskset -c 2 ... --benchmark_repetitions=5).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "csrc/feature-extractor.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kRate = 16000;
constexpr int32_t kSeconds = 60;

std::vector<float> MakeAudio(int32_t input_rate) {
  // Speech-like level: a few tones plus noise.
  std::mt19937 gen(42);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> x(static_cast<size_t>(input_rate) * kSeconds);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / input_rate;
    x[i] = static_cast<float>(0.2 * std::sin(2 * kPi * 220 * t) +
                              0.1 * std::sin(2 * kPi * 1250 * t)) +
           noise(gen);
  }
  return x;
}

void RunStream(benchmark::State &state, int32_t input_rate) {
  const std::vector<float> audio = MakeAudio(input_rate);
  const int32_t chunk = input_rate / 100;  // 10 ms
  int64_t frames = 0;
  for (auto _ : state) {
    tovana::FeatureExtractor extractor;  // 80 bins, 25/10 ms, 16 kHz
    int32_t consumed = 0;
    for (size_t pos = 0; pos + chunk <= audio.size(); pos += chunk) {
      extractor.AcceptWaveform(input_rate, audio.data() + pos, chunk);
      const int32_t ready = extractor.NumFramesReady();
      if (ready > consumed) {
        std::vector<float> f = extractor.GetFrames(consumed, ready - consumed);
        benchmark::DoNotOptimize(f.data());
        consumed = ready;
      }
    }
    frames = consumed;
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Fbank80_16kHz_10msChunks(benchmark::State &state) { RunStream(state, kRate); }
BENCHMARK(BM_Fbank80_16kHz_10msChunks)->Unit(benchmark::kMillisecond);

// The same with 48 kHz input, so the resampler's share shows.
void BM_Fbank80_48kHzInput_10msChunks(benchmark::State &state) { RunStream(state, 48000); }
BENCHMARK(BM_Fbank80_48kHzInput_10msChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

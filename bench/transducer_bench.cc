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

#include <string>
#include <vector>

#include "bench/bench-audio.h"
#include "bench/bench-harness.h"
#include "csrc/online-recognizer.h"

namespace {

using tovana_bench::CpuSeconds;

tovana::OnlineRecognizerConfig FixtureConfig(const std::string &name) {
  tovana::OnlineRecognizerConfig config = tovana_bench::TransducerConfig(name);
  config.model_config.num_threads = 1;
  return config;
}

// Decodes num_streams streams of the audio, together (batch) or one by one.
void RunDecode(benchmark::State &state, const std::string &fixture,
               const std::vector<float> &audio, int32_t num_streams, bool together) {
  tovana_bench::InstallTimedRun(&CpuSeconds);
  tovana::OnlineRecognizer recognizer(FixtureConfig(fixture));
  const tovana_bench::DecodeTimes t =
      tovana_bench::DecodeAndCount(state, recognizer, audio, num_streams, together, &CpuSeconds);
  state.counters["own_us_per_chunk"] = benchmark::Counter(1e6 * (t.total - t.run) / t.chunks);
  state.counters["run_us_per_chunk"] = benchmark::Counter(1e6 * t.run / t.chunks);
}

void BM_DecodeTransducer(benchmark::State &state) {
  static const std::vector<float> audio = tovana_bench::FixtureTones(20);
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

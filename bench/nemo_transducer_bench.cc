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

#include <string>
#include <vector>

#include "bench/bench-harness.h"
#include "csrc/online-recognizer.h"

namespace {

void Decode(benchmark::State &state, const std::string &family, const char *method) {
  tovana_bench::InstallTimedRun();
  const int32_t num_streams = static_cast<int32_t>(state.range(0));
  tovana::OnlineRecognizerConfig config = tovana_bench::TransducerConfig(family);
  config.decoding_method = method;
  tovana::OnlineRecognizer recognizer(config);

  const std::vector<float> audio = tovana_bench::FixtureTones(20);
  tovana_bench::DecodeAndCount(state, recognizer, audio, num_streams);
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

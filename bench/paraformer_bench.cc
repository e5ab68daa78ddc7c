// Decoding throughput of the fixture Paraformer (streams are decoded one
// after the other), and how much of the time is the library's own rather
// than the inference runtime's: chunking, low-frame-rate stacking,
// normalisation, positional code, integrate-and-fire and the cache handling.
//
// Counters: chunks_per_s (61-frame steps of all streams per second),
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

// 120 ms tones of the fixture, each followed by 120 ms of silence: about four
// tokens per second.
std::vector<float> Tones(double seconds) {
  return tovana_bench::Tones(seconds, {500, 1000, 2000, 3000, 4000}, 1920);
}

void BM_DecodeParaformer(benchmark::State &state) {
  tovana_bench::InstallTimedRun();
  const int32_t num_streams = static_cast<int32_t>(state.range(0));
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/paraformer/";
  tovana::OnlineRecognizerConfig config;
  config.model_config.paraformer.encoder = dir + "encoder.onnx";
  config.model_config.paraformer.decoder = dir + "decoder.onnx";
  config.model_config.tokens = dir + "tokens.txt";
  tovana::OnlineRecognizer recognizer(config);

  const std::vector<float> audio = Tones(20);
  tovana_bench::DecodeAndCount(state, recognizer, audio, num_streams);
}

BENCHMARK(BM_DecodeParaformer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

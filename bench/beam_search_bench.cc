// Modified beam search (4 paths) with and without hotwords against greedy
// search, on the competing-paths tone fixture and the same 20 s of audio.
//
// Counters: x_realtime (seconds of audio decoded per second), ms_total and
// ms_own (decode time in all and outside the inference runtime's Run, per
// iteration), runs (Run calls per iteration). Compare each mode with
// mode 0 (greedy): beam search has to run the decoder and the joiner on every
// path of the beam, so its Run time grows with the beam; ms_own is the
// search's own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-harness.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"

namespace {

using tovana_bench::g_run_seconds;
using tovana_bench::g_runs;

// 400 Hz, pause, 2000 Hz, pause, 3000 Hz, pause: 0.4 s each, repeated.
std::vector<float> Tones(double seconds) {
  return tovana_bench::Tones(seconds, {400, 2000, 3000}, 6400);
}

// range(0): 0 greedy search, 1 beam search, 2 beam search with hotwords.
void BM_BeamSearch(benchmark::State &state) {
  tovana_bench::InstallTimedRun();
  const int64_t mode = state.range(0);
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/beam-transducer/";
  tovana::OnlineRecognizerConfig config = tovana_bench::TransducerConfig("beam-transducer");
  config.model_config.modeling_unit = "bpe";
  config.model_config.bpe_vocab = dir + "bpe.vocab";
  config.decoding_method = mode == 0 ? "greedy_search" : "modified_beam_search";
  config.max_active_paths = 4;
  if (mode == 2) config.hotwords_buf = "HI WORLD\nTHERE WORLD :2\nWORLD HI\nHI THERE WORLD\n";
  tovana::OnlineRecognizer recognizer(config);

  const double seconds = 20;
  const std::vector<float> audio = Tones(seconds);
  double total = 0, run = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<tovana::OnlineStream> stream = recognizer.CreateStream();
    stream->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
    tovana::OnlineStream *s = stream.get();
    g_run_seconds = 0;
    g_runs = 0;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run += g_run_seconds;
    runs += g_runs;
    benchmark::DoNotOptimize(recognizer.GetResult(s).text);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(seconds * n / total);
  state.counters["ms_total"] = benchmark::Counter(1000 * total / n);
  state.counters["ms_own"] = benchmark::Counter(1000 * (total - run) / n);
  state.counters["runs"] = benchmark::Counter(static_cast<double>(runs) / n);
}

BENCHMARK(BM_BeamSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

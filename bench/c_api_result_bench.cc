// Cost of TovanaGetOnlineStreamResult (and destroying the result) on a stream
// whose result has not changed since the last call, after a 2-second and a
// 60-second segment of the realistic-size transducer (bench/fixtures). The
// cost should not grow with the segment's length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench-audio.h"
#include "c-api/c-api.h"

namespace {

void BM_GetResultUnchanged(benchmark::State &state) {
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/lstm-bench-transducer/";
  const tovana_bench::TransducerPaths paths(dir);
  TovanaOnlineRecognizerConfig config = tovana_bench::TransducerConfig(paths);
  const TovanaOnlineRecognizer *recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) {
    state.SkipWithError("cannot create the recognizer");
    return;
  }
  const TovanaOnlineStream *stream = TovanaCreateOnlineStream(recognizer);
  const std::vector<float> audio = tovana_bench::SpeechLike(static_cast<double>(state.range(0)));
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

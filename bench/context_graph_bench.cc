// Building a hotword graph from long and repetitive phrases: the time must
// grow linearly with the phrase length (a phrase of one repeated token is
// the worst case for the output links).
#include <benchmark/benchmark.h>

#include <vector>

#include "csrc/context-graph.h"

namespace {

void BM_RepetitivePhrase(benchmark::State &state) {
  const auto length = static_cast<size_t>(state.range(0));
  const std::vector<std::vector<int32_t>> phrases = {std::vector<int32_t>(length, 7), {7, 7}};
  for (auto _ : state) {
    tovana::ContextGraph graph(phrases, 1.5f);
    benchmark::DoNotOptimize(graph.Root());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RepetitivePhrase)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

}  // namespace

BENCHMARK_MAIN();

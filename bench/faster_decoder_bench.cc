// The faster decoder alone on synthetic CTC posteriors over a generated
// lexicon graph (CTC token topology, 10,000 words over 500 tokens), with the
// CTC search's options (beam 16, max_active 3000, min_active 20).
//
// Counter: frames_per_s, model output frames decoded per second on one core.
// BM_DecodeChunks also reads the best path after every chunk of 16 frames, as
// the CTC graph search does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "fst/arcsort.h"
#include "fst/const-fst.h"
#include "fst/vector-fst.h"
#include "pelto-decoder/csrc/decodable-ctc.h"
#include "pelto-decoder/csrc/faster-decoder.h"

namespace {

constexpr int kNumTokens = 500;  // token 0 is the blank
constexpr int kNumWords = 10000;
constexpr int kNumFrames = 2000;
constexpr int kChunk = 16;

struct Setup {
  fst::StdVectorFst graph;
  std::unique_ptr<fst::StdConstFst> const_graph;
  std::vector<float> log_probs;  // [kNumFrames, kNumTokens]
};

// Each word is a chain of 2..7 non-blank tokens. Every token state loops on
// its own token and on the blank, so blanks and repeats may sit inside a
// word; the last state returns to the start by an epsilon arc. Input label =
// token + 1, output label = word id + 1 on the first arc.
const Setup &GetSetup() {
  static const Setup *setup = [] {
    auto *s = new Setup;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> token(1, kNumTokens - 1);
    std::uniform_int_distribution<int> length(2, 7);
    fst::StdVectorFst &g = s->graph;
    const int start = g.AddState();
    g.SetStart(start);
    g.SetFinal(start, 0.0f);
    g.AddArc(start, fst::StdArc(1, 0, 0.0f, start));
    std::vector<std::vector<int>> words(kNumWords);
    for (int w = 0; w < kNumWords; ++w) {
      int prev = start;
      const int n = length(rng);
      for (int i = 0; i < n; ++i) {
        const int t = token(rng);
        words[w].push_back(t);
        const int cur = g.AddState();
        g.AddArc(prev, fst::StdArc(t + 1, i == 0 ? w + 1 : 0, i == 0 ? 2.0f : 0.0f, cur));
        g.AddArc(cur, fst::StdArc(t + 1, 0, 0.0f, cur));
        g.AddArc(cur, fst::StdArc(1, 0, 0.0f, cur));
        prev = cur;
      }
      g.AddArc(prev, fst::StdArc(0, 0, 0.0f, start));
    }
    // Decoding graphs are arc-sorted on input labels when they are built.
    fst::ArcSort(&g, fst::ILabelCompare<fst::StdArc>());
    s->const_graph = std::make_unique<fst::StdConstFst>(g);

    // "Speech": random words, each token held 1..3 frames, a blank or two in
    // between, scored by a noisy log-softmax that favours the spoken token.
    std::uniform_int_distribution<int> pick_word(0, kNumWords - 1);
    std::uniform_int_distribution<int> hold(1, 3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<int> truth;
    while (static_cast<int>(truth.size()) < kNumFrames) {
      for (int t : words[pick_word(rng)]) {
        for (int h = hold(rng); h > 0; --h) truth.push_back(t);
        truth.push_back(0);
      }
      truth.push_back(0);
    }
    truth.resize(kNumFrames);
    s->log_probs.resize(static_cast<size_t>(kNumFrames) * kNumTokens);
    for (int f = 0; f < kNumFrames; ++f) {
      float *row = &s->log_probs[static_cast<size_t>(f) * kNumTokens];
      float max_logit = -1e30f;
      for (int k = 0; k < kNumTokens; ++k) {
        row[k] = 2.0f * noise(rng) + (k == truth[f] ? 12.0f : 0.0f);
        max_logit = std::max(max_logit, row[k]);
      }
      double sum = 0;
      for (int k = 0; k < kNumTokens; ++k) sum += std::exp(row[k] - max_logit);
      const float log_sum = max_logit + static_cast<float>(std::log(sum));
      for (int k = 0; k < kNumTokens; ++k) row[k] -= log_sum;
    }
    return s;
  }();
  return *setup;
}

void Decode(benchmark::State &state, bool best_path_per_chunk, bool const_graph) {
  const Setup &setup = GetSetup();
  pelto_decoder::FasterDecoderOptions opts(16, 3000, 20, 0.5f, 2);
  const fst::Fst<fst::StdArc> &graph =
      const_graph ? static_cast<const fst::Fst<fst::StdArc> &>(*setup.const_graph) : setup.graph;
  pelto_decoder::FasterDecoder decoder(graph, opts);
  pelto_decoder::Lattice lat;
  for (auto _ : state) {
    decoder.InitDecoding();
    for (int done = 0; done < kNumFrames; done += kChunk) {
      const int n = std::min(kChunk, kNumFrames - done);
      pelto_decoder::DecodableCtc decodable(
          setup.log_probs.data() + static_cast<size_t>(done) * kNumTokens, n, kNumTokens, done);
      decoder.AdvanceDecoding(&decodable);
      if (best_path_per_chunk && decoder.ReachedFinal()) decoder.GetBestPath(&lat);
    }
    decoder.GetBestPath(&lat);
    benchmark::DoNotOptimize(lat.NumStates());
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kNumFrames, benchmark::Counter::kIsRate);
}

// Argument: 0 for a vector graph, 1 for a constant graph (as ReadGraph gives
// for "const" files).
void BM_Decode(benchmark::State &state) { Decode(state, false, state.range(0) != 0); }
void BM_DecodeChunks(benchmark::State &state) { Decode(state, true, state.range(0) != 0); }

BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeChunks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

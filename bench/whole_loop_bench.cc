// The loop a user runs, against the network alone, in the same process:
// - whole loop: a new stream through the C interface, audio fed in 10 ms
//   chunks, after each chunk every ready chunk decoded and after every decode
//   the result fetched (text, tokens, timestamps and JSON read) and destroyed;
// - floor: the very runtime calls of one whole loop (same sessions, names and
//   inputs, features included, recorded once beforehand) made again back to
//   back: the network's own time.
// The two alternate within every iteration. The number of encoder, decoder
// and joiner calls of both is counted and must match the recording.
//
// Counters: ratio (whole loop / floor), loop_ms and floor_ms per utterance,
// own_ms (their difference) and the calls per utterance of each model.
// Times are the thread's CPU time (one intra-op thread).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench-audio.h"
#include "bench/bench-harness.h"
#include "c-api/c-api.h"
#include "csrc/onnx-utils.h"

namespace {

using tovana_bench::CpuSeconds;

// One runtime call as the library made it.
struct Call {
  OrtSession *session = nullptr;
  std::vector<std::string> input_names, output_names;
  std::vector<Ort::Value> inputs;
  // Outputs the library passed in already allocated; empty handles otherwise.
  std::vector<Ort::Value> outputs;
};

enum class Observe { kOff, kCount, kRecord };
Observe g_observe = Observe::kOff;
std::vector<Call> g_recorded;
// Calls per session, in the order the sessions were first met.
std::vector<std::pair<OrtSession *, int64_t>> g_counts;
// Inputs per session, to tell the models apart: encoder > 2, joiner 2, decoder 1.
std::vector<std::pair<OrtSession *, size_t>> g_arity;

Ort::Value CloneOf(const OrtValue *v) {
  Ort::Value view{const_cast<OrtValue *>(v)};
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value copy = tovana::Clone(allocator, &view);
  view.release();
  return copy;
}

void Observer(OrtSession *session, const char *const *input_names,
              const OrtValue *const *inputs, size_t input_len, const char *const *output_names,
              size_t output_names_len, OrtValue **outputs) {
  if (g_observe == Observe::kOff) return;
  auto it = g_counts.begin();
  while (it != g_counts.end() && it->first != session) ++it;
  if (it == g_counts.end()) {
    g_counts.emplace_back(session, 0);
    g_arity.emplace_back(session, input_len);
    it = g_counts.end() - 1;
  }
  ++it->second;
  if (g_observe != Observe::kRecord) return;
  Call c;
  c.session = session;
  for (size_t i = 0; i < input_len; ++i) {
    c.input_names.emplace_back(input_names[i]);
    c.inputs.push_back(CloneOf(inputs[i]));
  }
  for (size_t i = 0; i < output_names_len; ++i) {
    c.output_names.emplace_back(output_names[i]);
    c.outputs.push_back(outputs[i] ? CloneOf(outputs[i]) : Ort::Value(nullptr));
  }
  g_recorded.push_back(std::move(c));
}

// The recorded calls, ready to run again.
struct Replay {
  explicit Replay(std::vector<Call> *calls) : calls(calls) {
    for (Call &c : *calls) {
      std::vector<const char *> in, out;
      std::vector<const OrtValue *> values;
      std::vector<OrtValue *> outputs;
      for (auto &n : c.input_names) in.push_back(n.c_str());
      for (auto &n : c.output_names) out.push_back(n.c_str());
      for (auto &v : c.inputs) values.push_back(v);
      for (auto &v : c.outputs) outputs.push_back(v);
      input_names.push_back(std::move(in));
      output_names.push_back(std::move(out));
      inputs.push_back(std::move(values));
      given_outputs.push_back(std::move(outputs));
    }
  }

  void Run() {
    const OrtApi &api = Ort::GetApi();
    for (size_t k = 0; k < calls->size(); ++k) {
      std::vector<OrtValue *> &given = given_outputs[k];
      scratch.assign(given.begin(), given.end());
      OrtStatus *status = api.Run((*calls)[k].session, nullptr, input_names[k].data(),
                                  inputs[k].data(), inputs[k].size(), output_names[k].data(),
                                  output_names[k].size(), scratch.data());
      if (status) api.ReleaseStatus(status);
      for (size_t i = 0; i < scratch.size(); ++i) {
        if (!given[i] && scratch[i]) api.ReleaseValue(scratch[i]);
      }
    }
  }

  std::vector<Call> *calls;
  std::vector<std::vector<const char *>> input_names, output_names;
  std::vector<std::vector<const OrtValue *>> inputs;
  std::vector<std::vector<OrtValue *>> given_outputs;
  std::vector<OrtValue *> scratch;
};

// Fetches the result as a user does and reads every part of it.
void FetchResult(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  const TovanaOnlineRecognizerResult *r = TovanaGetOnlineStreamResult(recognizer, stream);
  benchmark::DoNotOptimize(std::strlen(r->text));
  benchmark::DoNotOptimize(std::strlen(r->json));
  for (int32_t i = 0; i < r->count; ++i) {
    benchmark::DoNotOptimize(r->tokens_arr[i][0]);
    if (r->timestamps) benchmark::DoNotOptimize(r->timestamps[i]);
  }
  TovanaDestroyOnlineRecognizerResult(r);
}

// One utterance: a new stream, 10 ms chunks, decode while ready, a result
// after every decode.
void WholeLoop(const TovanaOnlineRecognizer *recognizer, const std::vector<float> &audio) {
  const TovanaOnlineStream *stream = TovanaCreateOnlineStream(recognizer);
  constexpr size_t kChunk = 160;
  for (size_t start = 0; start < audio.size(); start += kChunk) {
    const size_t n = std::min(kChunk, audio.size() - start);
    TovanaOnlineStreamAcceptWaveform(stream, 16000, audio.data() + start,
                                     static_cast<int32_t>(n));
    while (TovanaIsOnlineStreamReady(recognizer, stream)) {
      TovanaDecodeOnlineStream(recognizer, stream);
      FetchResult(recognizer, stream);
    }
  }
  TovanaDestroyOnlineStream(stream);
}

double NoClock() { return 0; }

void RunWholeLoop(benchmark::State &state, const std::string &fixture,
                  const std::vector<float> &audio, const char *decoding_method) {
  // Run is not timed (the floor is); the hook only counts and records.
  tovana_bench::InstallTimedRun(&NoClock);
  tovana_bench::g_run_observer = &Observer;
  const std::string dir = std::string(TOVANA_FIXTURE_DIR) + "/" + fixture + "/";
  const tovana_bench::TransducerPaths paths(dir);
  TovanaOnlineRecognizerConfig config = tovana_bench::TransducerConfig(paths);
  config.decoding_method = decoding_method;
  config.max_active_paths = 4;
  const TovanaOnlineRecognizer *recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) {
    state.SkipWithError("cannot create the recognizer");
    return;
  }

  g_recorded.clear();
  g_counts.clear();
  g_arity.clear();
  g_observe = Observe::kRecord;
  WholeLoop(recognizer, audio);
  const std::vector<std::pair<OrtSession *, int64_t>> expected = g_counts;
  Replay replay(&g_recorded);

  double loop = 0, floor = 0;
  bool counts_match = true;
  int64_t iteration = 0;
  g_observe = Observe::kCount;
  for (auto _ : state) {
    for (int32_t part = 0; part < 2; ++part) {
      const bool run_loop = (part == 0) == (iteration % 2 == 0);
      for (auto &c : g_counts) c.second = 0;
      const double start = CpuSeconds();
      if (run_loop) {
        WholeLoop(recognizer, audio);
      } else {
        replay.Run();
      }
      const double elapsed = CpuSeconds() - start;
      (run_loop ? loop : floor) += elapsed;
      counts_match = counts_match && g_counts == expected;
    }
    ++iteration;
  }
  g_observe = Observe::kOff;
  if (!counts_match) state.SkipWithError("the runtime calls differ from the recording");

  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = benchmark::Counter(loop / floor);
  state.counters["loop_ms"] = benchmark::Counter(1e3 * loop / n);
  state.counters["floor_ms"] = benchmark::Counter(1e3 * floor / n);
  state.counters["own_ms"] = benchmark::Counter(1e3 * (loop - floor) / n);
  for (size_t k = 0; k < expected.size(); ++k) {
    const size_t arity = g_arity[k].second;
    const char *name = arity > 2 ? "encoder_calls" : arity == 2 ? "joiner_calls" : "decoder_calls";
    state.counters[name] = benchmark::Counter(static_cast<double>(expected[k].second));
  }
  g_recorded.clear();
  TovanaDestroyOnlineRecognizer(recognizer);
}

const std::vector<float> &TinyAudio() {
  static const std::vector<float> audio = tovana_bench::FixtureTones(10);
  return audio;
}

const std::vector<float> &RealisticAudio() {
  static const std::vector<float> audio = tovana_bench::SpeechLike(10);
  return audio;
}

void BM_WholeLoopTinyGreedy(benchmark::State &state) {
  RunWholeLoop(state, "ravel2-transducer", TinyAudio(), "greedy_search");
}
void BM_WholeLoopTinyBeam(benchmark::State &state) {
  RunWholeLoop(state, "ravel2-transducer", TinyAudio(), "modified_beam_search");
}
void BM_WholeLoopRealisticGreedy(benchmark::State &state) {
  RunWholeLoop(state, "lstm-bench-transducer", RealisticAudio(), "greedy_search");
}
void BM_WholeLoopRealisticBeam(benchmark::State &state) {
  RunWholeLoop(state, "lstm-bench-transducer", RealisticAudio(), "modified_beam_search");
}
BENCHMARK(BM_WholeLoopTinyGreedy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeLoopTinyBeam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeLoopRealisticGreedy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeLoopRealisticBeam)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

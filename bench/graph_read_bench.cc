// Reading a large decoding graph: OpenFst's own ConstFst::Read of the file
// against ReadGraph, which checks what it reads. The graph is a constant FST
// of 2,000,000 states and 12,000,000 arcs (232 MB), written with every
// property bit stored, as OpenFst's tools write it: per state five labelled
// arcs to random states and (but for state 0) one epsilon back-off arc,
// which form a tree, so no cycle, as in real graphs. The
// /positive graph's back-off arcs cost 0.5, the /negative one's -0.5.
//
// Every read runs in a forked child, so that its peak memory is its own.
// Time is ReadGraph's wall time. Counters (medians over the iterations):
// plain_ms and checked_ms, the two reads' wall times, and time_ratio;
// touched_ms, the plain read followed by one bare pass over every state and
// arc (the least any check of the FST in memory costs, and what a first
// search pays anyway on a machine where first touches of fresh memory are
// slow), and touched_ratio, checked_ms over touched_ms;
// plain_peak_mb and checked_peak_mb, the children's maximum resident sets,
// and peak_ratio; read_mb_ratio, the same ratio of what each read added to
// what its child held when it started.
//
// TOVANA_GRAPH_BENCH_STATES=N writes a graph of N states (6N arcs) instead,
// for quick runs. The graphs go to temporary files, removed at exit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fst/const-fst.h"
#include "fst/properties.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-io.h"

namespace {

int64_t NumStates() {
  const char *env = std::getenv("TOVANA_GRAPH_BENCH_STATES");
  return env != nullptr ? std::atoll(env) : 2000000;
}

void WriteGraph(const std::string &path, float backoff_cost) {
  const int64_t n = NumStates();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int64_t> state(0, n - 1);
  std::uniform_int_distribution<int> label(0, 99);
  std::uniform_real_distribution<float> cost(0.0f, 5.0f);
  // Back-off arcs lead from history h to h / 2; the histories are numbered in
  // a random order, as composition and determinisation leave them, so that
  // back-off arcs lead to lower and to higher states alike.
  std::vector<int32_t> id(n);
  for (int64_t h = 0; h < n; ++h) id[h] = static_cast<int32_t>(h);
  std::shuffle(id.begin() + 1, id.end(), rng);
  std::vector<int32_t> backoff(n, -1);
  for (int64_t h = 1; h < n; ++h) backoff[id[h]] = id[h / 2];
  fst::StdVectorFst g;
  g.ReserveStates(n);
  for (int64_t s = 0; s < n; ++s) g.AddState();
  g.SetStart(0);
  for (int64_t s = 0; s < n; ++s) {
    g.ReserveArcs(s, 6);
    if (backoff[s] >= 0) g.AddArc(s, fst::StdArc(0, 0, backoff_cost, backoff[s]));
    for (int k = 0; k < 5; ++k) {
      const int ilabel = 1 + 100 * k + label(rng);
      g.AddArc(s, fst::StdArc(ilabel, k == 0 ? ilabel : 0, cost(rng), state(rng)));
    }
    if (s % 97 == 0) g.SetFinal(s, cost(rng));
  }
  // As the tools do: every property known, then stored with the FST.
  g.Properties(fst::kFstProperties, true);
  fst::StdConstFst c(g);
  if (!c.Write(path)) std::abort();
}

// Writes the graph in a child, so that this process stays small for the
// children that read it.
std::string GraphFile(bool negative) {
  static std::string files[2];
  std::string &path = files[negative];
  if (!path.empty()) return path;
  char name[] = "/tmp/graph-read-bench-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  path = name;
  static struct Cleanup {
    ~Cleanup() {
      for (const std::string &f : files) {
        if (!f.empty()) std::remove(f.c_str());
      }
    }
  } cleanup;
  const pid_t pid = fork();
  if (pid == 0) {
    WriteGraph(path, negative ? -0.5f : 0.5f);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) std::abort();
  return path;
}

struct Measure {
  double seconds;
  int64_t start_rss_kb, peak_rss_kb;
};

int64_t MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

enum class Reader { kPlain, kTouched, kChecked };

// Reads `path` in a child and reports the read's time and memory.
Measure ReadInChild(const std::string &path, Reader reader) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m{};
    m.start_rss_kb = MaxRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<fst::Fst<fst::StdArc>> f(
        reader == Reader::kChecked ? peltofst::ReadGraph(path) : fst::StdConstFst::Read(path));
    if (f && reader == Reader::kTouched) {
      const auto &c = static_cast<const fst::StdConstFst &>(*f);
      int64_t sum = 0;
      for (int s = 0; s < c.NumStates(); ++s) {
        sum += c.NumInputEpsilons(s);
        for (fst::ArcIterator<fst::StdConstFst> aiter(c, s); !aiter.Done(); aiter.Next()) {
          sum += aiter.Value().nextstate;
        }
      }
      benchmark::DoNotOptimize(sum);
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peak_rss_kb = MaxRssKb();
    if (!f || write(fds[1], &m, sizeof(m)) != sizeof(m)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measure m{};
  const bool got = read(fds[0], &m, sizeof(m)) == sizeof(m);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0 || !got) std::abort();
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration reads the graph once with each reader, in turn, so that
// both see the same load on the machine; the ratios are of the medians.
void BM_ReadGraph(benchmark::State &state, bool negative) {
  const std::string path = GraphFile(negative);
  ReadInChild(path, Reader::kPlain);  // the file in the page cache, as for every later read
  std::vector<double> plain_s, touched_s, checked_s, plain_mb, checked_mb, plain_added,
      checked_added;
  for (auto _ : state) {
    const Measure plain = ReadInChild(path, Reader::kPlain);
    const Measure touched = ReadInChild(path, Reader::kTouched);
    const Measure checked = ReadInChild(path, Reader::kChecked);
    state.SetIterationTime(checked.seconds);
    plain_s.push_back(plain.seconds);
    touched_s.push_back(touched.seconds);
    checked_s.push_back(checked.seconds);
    plain_mb.push_back(plain.peak_rss_kb / 1024.0);
    checked_mb.push_back(checked.peak_rss_kb / 1024.0);
    plain_added.push_back((plain.peak_rss_kb - plain.start_rss_kb) / 1024.0);
    checked_added.push_back((checked.peak_rss_kb - checked.start_rss_kb) / 1024.0);
  }
  state.counters["plain_ms"] = 1000 * Median(plain_s);
  state.counters["checked_ms"] = 1000 * Median(checked_s);
  state.counters["time_ratio"] = Median(checked_s) / Median(plain_s);
  state.counters["touched_ms"] = 1000 * Median(touched_s);
  state.counters["touched_ratio"] = Median(checked_s) / Median(touched_s);
  state.counters["plain_peak_mb"] = Median(plain_mb);
  state.counters["checked_peak_mb"] = Median(checked_mb);
  state.counters["peak_ratio"] = Median(checked_mb) / Median(plain_mb);
  state.counters["read_mb_ratio"] = Median(checked_added) / Median(plain_added);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadGraph, positive, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadGraph, negative, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

BENCHMARK_MAIN();

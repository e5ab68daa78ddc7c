// Reading a large decoding graph: OpenFst's own ConstFst::Read of the file
// against ReadGraph, which checks what it reads. The graph is a constant FST
// of 2,000,000 states and 12,000,000 arcs (232 MB), written with every
// property bit stored, as OpenFst's tools write it: per state five labelled
// arcs to random states and (but for state 0) one epsilon back-off arc to a
// lower state, so the epsilon arcs form no cycle, as in real graphs. The
// /positive graph's back-off arcs cost 0.5, the /negative one's -0.5.
//
// Every read runs in a forked child, so that its peak memory is its own.
// Time is the read's wall time. Counters: peak_rss_mb, the child's maximum
// resident set; read_rss_mb, how much of it the read added to what the child
// held when it started. Compare each reader's line with the plain one of the
// same graph.
//
// TOVANA_GRAPH_BENCH_STATES=N writes a graph of N states (6N arcs) instead,
// for quick runs. The graphs go to temporary files, removed at exit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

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
  fst::StdVectorFst g;
  g.ReserveStates(n);
  for (int64_t s = 0; s < n; ++s) g.AddState();
  g.SetStart(0);
  for (int64_t s = 0; s < n; ++s) {
    g.ReserveArcs(s, 6);
    if (s > 0) g.AddArc(s, fst::StdArc(0, 0, backoff_cost, s / 2));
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

// Reads `path` in a child and reports the read's time and memory.
Measure ReadInChild(const std::string &path, bool checked) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m{};
    m.start_rss_kb = MaxRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<fst::Fst<fst::StdArc>> f(
        checked ? peltofst::ReadGraph(path) : fst::StdConstFst::Read(path));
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

void BM_ReadGraph(benchmark::State &state, bool checked, bool negative) {
  const std::string path = GraphFile(negative);
  ReadInChild(path, checked);  // the file in the page cache, as for every later read
  double peak = 0, added = 0;
  for (auto _ : state) {
    const Measure m = ReadInChild(path, checked);
    state.SetIterationTime(m.seconds);
    peak += m.peak_rss_kb / 1024.0;
    added += (m.peak_rss_kb - m.start_rss_kb) / 1024.0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak / n;
  state.counters["read_rss_mb"] = added / n;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadGraph, plain / positive, false, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadGraph, checked / positive, true, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadGraph, plain / negative, false, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadGraph, checked / negative, true, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();

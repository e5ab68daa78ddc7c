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
//
// BM_ReadArchive: the peak memory of ReadCheckedArchive keeping every FST of
// a rule archive, next to OpenFst's own archive reader keeping the same FSTs
// (peak_vs_openfst) and to the checked reader of the same FSTs as plain files
// (peak_vs_files), each in a child of its own; time is the archive reader's.
// BM_ReadSmallEntries: the time of the two archive readers on archives of
// many small rules.
//
// BM_ReadWordTable: a small FST (a chain of 1,000 states, three arcs each)
// whose input symbol table holds 2,000,000 words, as a vector and as a
// constant FST, read by each checked reader next to OpenFst's own Fst::Read
// of the same file, each in a child of its own; time is the checked
// reader's. Counters (medians): openfst_ms, checked_ms and time_ratio;
// openfst_peak_mb, checked_peak_mb and peak_ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fst/const-fst.h"
#include "fst/extensions/far/far.h"
#include "fst/properties.h"
#include "fst/symbol-table.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-check.h"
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

// A path `name` in a temporary folder of the benchmark's own. The folder and
// the files named by these paths are removed at exit (by this process: the
// children leave through _exit).
std::string BenchPath(const std::string &name) {
  static struct Folder {
    Folder() {
      char dir_name[] = "/tmp/graph-read-bench-XXXXXX";
      if (mkdtemp(dir_name) == nullptr) std::abort();
      dir = dir_name;
    }
    ~Folder() {
      for (const std::string &f : files) std::remove(f.c_str());
      rmdir(dir.c_str());
    }
    std::string dir;
    std::vector<std::string> files;
  } folder;
  folder.files.push_back(folder.dir + "/" + name);
  return folder.files.back();
}

// Writes the graph in a child, so that this process stays small for the
// children that read it.
std::string GraphFile(bool negative) {
  static std::string files[2];
  std::string &path = files[negative];
  if (!path.empty()) return path;
  path = BenchPath(negative ? "negative.fst" : "positive.fst");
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

// Runs `work` in a child and reports its time and memory. What it reads it
// keeps until it returns, so the peak holds all of it.
Measure InChild(const std::function<bool()> &work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m{};
    m.start_rss_kb = MaxRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = work();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peak_rss_kb = MaxRssKb();
    if (!ok || write(fds[1], &m, sizeof(m)) != sizeof(m)) _exit(1);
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

enum class Reader { kPlain, kTouched, kChecked };

// Reads `path` in a child and reports the read's time and memory.
Measure ReadInChild(const std::string &path, Reader reader) {
  return InChild([&] {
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
    return f != nullptr;
  });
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

// Rule archives: four constant FSTs of 42 MB each (500,000 states, 2,000,000
// arcs, every property stored), as plain files, as one STTable archive of
// all four (168 MB) and as an archive of the first alone.
struct ArchiveFiles {
  std::vector<std::string> fsts;
  std::string four, one;
};

void WriteRule(const std::string &path, int seed) {
  const int n = 500000;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> state(0, n - 1), label(1, 255);
  std::uniform_real_distribution<float> cost(0.0f, 5.0f);
  fst::StdVectorFst g;
  g.ReserveStates(n);
  for (int s = 0; s < n; ++s) g.AddState();
  g.SetStart(0);
  for (int s = 0; s < n; ++s) {
    g.ReserveArcs(s, 4);
    for (int k = 0; k < 4; ++k) {
      g.AddArc(s, fst::StdArc(label(rng), label(rng), cost(rng), state(rng)));
    }
    if (s % 97 == 0) g.SetFinal(s, cost(rng));
  }
  g.Properties(fst::kFstProperties, true);
  if (!fst::StdConstFst(g).Write(path)) std::abort();
}

bool WriteArchive(const std::string &path, const std::vector<std::string> &fsts) {
  std::unique_ptr<fst::FarWriter<fst::StdArc>> writer(
      fst::FarWriter<fst::StdArc>::Create(path, fst::FarType::STTABLE));
  if (!writer) return false;
  for (size_t i = 0; i < fsts.size(); ++i) {
    std::unique_ptr<fst::StdConstFst> f(fst::StdConstFst::Read(fsts[i]));
    if (!f) return false;
    writer->Add(std::to_string(i + 1), *f);
  }
  return !writer->Error();
}

// Written in a child, as the graphs are; removed at exit.
const ArchiveFiles &Archives() {
  static ArchiveFiles files;
  if (!files.fsts.empty()) return files;
  for (int i = 1; i <= 4; ++i) files.fsts.push_back(BenchPath("rule" + std::to_string(i) + ".fst"));
  files.four = BenchPath("four.far");
  files.one = BenchPath("one.far");
  const pid_t pid = fork();
  if (pid == 0) {
    for (size_t i = 0; i < files.fsts.size(); ++i) WriteRule(files.fsts[i], 21 + i);
    const bool ok =
        WriteArchive(files.four, files.fsts) && WriteArchive(files.one, {files.fsts[0]});
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) std::abort();
  return files;
}

enum class ArchiveReader { kOpenFst, kChecked, kPlainFiles };

// Reads the archive of `num_fsts` FSTs (or them as the `plain_files`) in a
// child, keeping every FST, and reports the read's time and memory.
Measure ReadArchiveInChild(const std::string &far, ArchiveReader reader, size_t num_fsts,
                           const std::vector<std::string> &plain_files = {}) {
  return InChild([&] {
    std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> kept;
    switch (reader) {
      case ArchiveReader::kOpenFst: {
        std::unique_ptr<fst::FarReader<fst::StdArc>> r(fst::FarReader<fst::StdArc>::Open(far));
        if (!r) return false;
        for (; !r->Done(); r->Next()) kept.emplace_back(r->GetFst()->Copy());
        break;
      }
      case ArchiveReader::kChecked:
        if (!peltofst::ReadCheckedArchive(far, &kept).empty()) return false;
        break;
      case ArchiveReader::kPlainFiles:
        for (const std::string &f : plain_files) {
          kept.emplace_back(peltofst::ReadFstPeltoGeneric(f));
        }
        break;
    }
    return kept.size() == num_fsts;
  });
}

// Peak memory of the checked archive reader next to OpenFst's own archive
// reader and to the checked reader of the same FSTs as plain files, each
// keeping every FST it read. Time is the checked archive reader's.
void BM_ReadArchive(benchmark::State &state, bool four) {
  const ArchiveFiles &files = Archives();
  const std::string &far = four ? files.four : files.one;
  const std::vector<std::string> fsts(files.fsts.begin(), files.fsts.begin() + (four ? 4 : 1));
  // The files in the page cache.
  ReadArchiveInChild(far, ArchiveReader::kOpenFst, fsts.size());
  ReadArchiveInChild(far, ArchiveReader::kPlainFiles, fsts.size(), fsts);
  std::vector<double> openfst_s, checked_s, files_s, openfst_mb, checked_mb, files_mb;
  for (auto _ : state) {
    const Measure openfst = ReadArchiveInChild(far, ArchiveReader::kOpenFst, fsts.size());
    const Measure checked = ReadArchiveInChild(far, ArchiveReader::kChecked, fsts.size());
    const Measure plain = ReadArchiveInChild(far, ArchiveReader::kPlainFiles, fsts.size(), fsts);
    state.SetIterationTime(checked.seconds);
    openfst_s.push_back(openfst.seconds);
    checked_s.push_back(checked.seconds);
    files_s.push_back(plain.seconds);
    openfst_mb.push_back(openfst.peak_rss_kb / 1024.0);
    checked_mb.push_back(checked.peak_rss_kb / 1024.0);
    files_mb.push_back(plain.peak_rss_kb / 1024.0);
  }
  state.counters["openfst_ms"] = 1000 * Median(openfst_s);
  state.counters["checked_ms"] = 1000 * Median(checked_s);
  state.counters["files_ms"] = 1000 * Median(files_s);
  state.counters["openfst_peak_mb"] = Median(openfst_mb);
  state.counters["checked_peak_mb"] = Median(checked_mb);
  state.counters["files_peak_mb"] = Median(files_mb);
  state.counters["peak_vs_openfst"] = Median(checked_mb) / Median(openfst_mb);
  state.counters["peak_vs_files"] = Median(checked_mb) / Median(files_mb);
}

// Rule archives of many small entries: 20,000 rules of five states in a
// chain of four arcs, as STList and STTable archives of vector and of
// constant FSTs, their properties stored as OpenFst's compiler and converter
// leave them. Time is the checked archive reader's; openfst_ms is OpenFst's
// archive reader keeping a copy of every FST, and time_ratio the checked
// reader's time over it (medians).
constexpr int kSmallEntries = 20000;

std::string SmallEntriesArchive(fst::FarType type, bool as_const) {
  static std::string files[2][2];
  std::string &path = files[type == fst::FarType::STTABLE][as_const];
  if (!path.empty()) return path;
  path = BenchPath(std::string(type == fst::FarType::STTABLE ? "sttable" : "stlist") +
                   (as_const ? "-const.far" : "-vector.far"));
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> label(1, 255);
  std::uniform_real_distribution<float> cost(0.0f, 5.0f);
  std::unique_ptr<fst::FarWriter<fst::StdArc>> writer(
      fst::FarWriter<fst::StdArc>::Create(path, type));
  if (!writer) std::abort();
  for (int i = 0; i < kSmallEntries; ++i) {
    fst::StdVectorFst g;
    for (int s = 0; s < 5; ++s) g.AddState();
    g.SetStart(0);
    for (int s = 0; s < 4; ++s) g.AddArc(s, fst::StdArc(label(rng), label(rng), cost(rng), s + 1));
    g.SetFinal(4, 0);
    char key[16];
    std::snprintf(key, sizeof(key), "%05d", i);
    if (as_const) {
      writer->Add(key, fst::StdConstFst(g));
    } else {
      writer->Add(key, g);
    }
  }
  if (writer->Error()) std::abort();
  return path;
}

void BM_ReadSmallEntries(benchmark::State &state, fst::FarType type, bool as_const) {
  const std::string far = SmallEntriesArchive(type, as_const);
  ReadArchiveInChild(far, ArchiveReader::kOpenFst, kSmallEntries);  // the file in the page cache
  std::vector<double> openfst_s, checked_s;
  for (auto _ : state) {
    const Measure openfst = ReadArchiveInChild(far, ArchiveReader::kOpenFst, kSmallEntries);
    const Measure checked = ReadArchiveInChild(far, ArchiveReader::kChecked, kSmallEntries);
    state.SetIterationTime(checked.seconds);
    openfst_s.push_back(openfst.seconds);
    checked_s.push_back(checked.seconds);
  }
  state.counters["openfst_ms"] = 1000 * Median(openfst_s);
  state.counters["checked_ms"] = 1000 * Median(checked_s);
  state.counters["time_ratio"] = Median(checked_s) / Median(openfst_s);
}

// A small body under a large input symbol table: "<eps>" at key 0, then
// "word0000001" and on, 2,000,000 words in all; the body a chain of 1,000
// states, three arcs to the next from each, labels across the whole table.
constexpr int kTableWords = 2000000;

bool WriteWordTableFsts(const std::string &vector_path, const std::string &const_path) {
  fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  for (int i = 1; i < kTableWords; ++i) {
    char word[16];
    std::snprintf(word, sizeof(word), "word%07d", i);
    words.AddSymbol(word, i);
  }
  const int n = 1000;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> label(1, kTableWords - 1);
  std::uniform_real_distribution<float> cost(0.0f, 5.0f);
  fst::StdVectorFst g;
  for (int s = 0; s < n; ++s) g.AddState();
  g.SetStart(0);
  for (int s = 0; s + 1 < n; ++s) {
    for (int k = 0; k < 3; ++k) g.AddArc(s, fst::StdArc(label(rng), 0, cost(rng), s + 1));
  }
  g.SetFinal(n - 1, 0);
  g.SetInputSymbols(&words);
  g.Properties(fst::kFstProperties, true);
  return g.Write(vector_path) && fst::StdConstFst(g).Write(const_path);
}

// Both files written in a child, as the graphs are; removed at exit.
const std::string &WordTableFile(bool as_const) {
  static std::string files[2];
  if (files[0].empty()) {
    files[0] = BenchPath("words-vector.fst");
    files[1] = BenchPath("words-const.fst");
    InChild([] { return WriteWordTableFsts(files[0], files[1]); });
  }
  return files[as_const];
}

enum class WordTableReader { kOpenFst, kReadGraph, kGeneric, kArchive };

// Reads `path` in a child, keeping the FST, and reports the read's time and
// memory.
Measure ReadWordTableInChild(const std::string &path, WordTableReader reader) {
  return InChild([&] {
    std::vector<std::unique_ptr<fst::Fst<fst::StdArc>>> kept;
    switch (reader) {
      case WordTableReader::kOpenFst:
        kept.emplace_back(fst::Fst<fst::StdArc>::Read(path));
        break;
      case WordTableReader::kReadGraph:
        kept.emplace_back(peltofst::ReadGraph(path));
        break;
      case WordTableReader::kGeneric:
        try {
          kept.emplace_back(peltofst::ReadFstPeltoGeneric(path));
        } catch (const std::runtime_error &) {
          return false;
        }
        break;
      case WordTableReader::kArchive:
        if (!peltofst::ReadCheckedArchive(path, &kept).empty()) return false;
        break;
    }
    return kept.size() == 1 && kept[0] != nullptr;
  });
}

void BM_ReadWordTable(benchmark::State &state, WordTableReader checked_reader, bool as_const) {
  const std::string &path = WordTableFile(as_const);
  ReadWordTableInChild(path, WordTableReader::kOpenFst);  // the file in the page cache
  std::vector<double> openfst_s, checked_s, openfst_mb, checked_mb;
  for (auto _ : state) {
    const Measure openfst = ReadWordTableInChild(path, WordTableReader::kOpenFst);
    const Measure checked = ReadWordTableInChild(path, checked_reader);
    state.SetIterationTime(checked.seconds);
    openfst_s.push_back(openfst.seconds);
    checked_s.push_back(checked.seconds);
    openfst_mb.push_back(openfst.peak_rss_kb / 1024.0);
    checked_mb.push_back(checked.peak_rss_kb / 1024.0);
  }
  state.counters["openfst_ms"] = 1000 * Median(openfst_s);
  state.counters["checked_ms"] = 1000 * Median(checked_s);
  state.counters["time_ratio"] = Median(checked_s) / Median(openfst_s);
  state.counters["openfst_peak_mb"] = Median(openfst_mb);
  state.counters["checked_peak_mb"] = Median(checked_mb);
  state.counters["peak_ratio"] = Median(checked_mb) / Median(openfst_mb);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadSmallEntries, stlist_vector, fst::FarType::STLIST, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadSmallEntries, stlist_const, fst::FarType::STLIST, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadSmallEntries, sttable_vector, fst::FarType::STTABLE, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadSmallEntries, sttable_const, fst::FarType::STTABLE, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadArchive, four_entries, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadArchive, one_entry, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadGraph, positive, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadGraph, negative, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadWordTable, read_graph_vector, WordTableReader::kReadGraph, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadWordTable, read_graph_const, WordTableReader::kReadGraph, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadWordTable, generic_vector, WordTableReader::kGeneric, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadWordTable, archive_vector, WordTableReader::kArchive, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

BENCHMARK_MAIN();

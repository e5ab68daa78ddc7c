#include "peltofst/csrc/text-normalizer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fst/compose.h"
#include "fst/shortest-path.h"
#include "peltofst/csrc/fst-io.h"

namespace peltofst {

namespace {

using fst::StdArc;
using fst::StdVectorFst;

// Calls `visit(arc)` along the single path of `fst`; false when it has no
// start state or is not a simple chain.
template <typename Visit>
bool WalkPath(const StdVectorFst &fst, Visit visit) {
  StdArc::StateId s = fst.Start();
  if (s == fst::kNoStateId) return false;
  while (fst.Final(s) == StdArc::Weight::Zero()) {
    if (fst.NumArcs(s) != 1) return false;
    fst::ArcIterator<StdVectorFst> aiter(fst, s);
    const StdArc &arc = aiter.Value();
    visit(arc);
    s = arc.nextstate;
  }
  return true;
}

// The chain of PhrasesToFst; with `positions` the input label of arc k is
// k + 1 instead of the word byte, so a composed path tells which word and
// pronunciation bytes each of its arcs consumed.
StdVectorFst PhraseChain(const std::vector<std::string> &words,
                         const std::vector<std::string> &prons, bool positions) {
  StdVectorFst f;
  StdArc::StateId s = f.AddState();
  f.SetStart(s);
  int k = 0;
  for (size_t i = 0; i < words.size() && i < prons.size(); ++i) {
    const std::string &w = words[i];
    const std::string &p = prons[i];
    for (size_t j = 0; j < std::max(w.size(), p.size()); ++j) {
      int in = j < w.size() ? static_cast<unsigned char>(w[j]) : 0;
      int out = j < p.size() ? static_cast<unsigned char>(p[j]) : 0;
      StdArc::StateId next = f.AddState();
      f.AddArc(s, StdArc(positions ? ++k : in, out, StdArc::Weight::One(), next));
      s = next;
    }
  }
  f.SetFinal(s, StdArc::Weight::One());
  return f;
}

}  // namespace

TextNormalizer::TextNormalizer(const std::string &rxfilename)
    : rule_(CastOrConvertToConstFst(ReadFstPeltoGeneric(rxfilename, true))) {}

TextNormalizer::TextNormalizer(fst::ConstFst<StdArc> *rule) : rule_(rule) {}

TextNormalizer::~TextNormalizer() = default;

StdVectorFst TextNormalizer::StringToFst(const std::string &text) {
  StdVectorFst f;
  StdArc::StateId s = f.AddState();
  f.SetStart(s);
  for (char c : text) {
    StdArc::StateId next = f.AddState();
    int label = static_cast<unsigned char>(c);
    f.AddArc(s, StdArc(label, label, StdArc::Weight::One(), next));
    s = next;
  }
  f.SetFinal(s, StdArc::Weight::One());
  return f;
}

StdVectorFst TextNormalizer::PhrasesToFst(const std::vector<std::string> &words,
                                          const std::vector<std::string> &prons) {
  return PhraseChain(words, prons, false);
}

std::string TextNormalizer::FstToString(const StdVectorFst &fst, bool remove_output_zero) {
  std::string out;
  bool ok = WalkPath(fst, [&](const StdArc &arc) {
    if (arc.olabel != 0 || !remove_output_zero) out.push_back(static_cast<char>(arc.olabel));
  });
  return ok ? out : std::string();
}

std::string TextNormalizer::PhraseFstToString(const StdVectorFst &fst,
                                              const std::vector<std::string> &words,
                                              const std::vector<std::string> &prons) {
  std::vector<std::pair<int, int>> arcs;  // (chain arc + 1 or 0, output label)
  if (!WalkPath(fst, [&](const StdArc &a) { arcs.emplace_back(a.ilabel, a.olabel); })) {
    return std::string();
  }
  // Chain arc first[i] + j carries byte j of word i and of pronunciation i.
  const size_t n = std::min(words.size(), prons.size());
  std::vector<size_t> first(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    first[i + 1] = first[i] + std::max(words[i].size(), prons[i].size());
  }
  // Whether the rule passed each pronunciation byte through (ASCII output).
  std::vector<bool> copied(first[n], false);
  for (const auto &[chain_arc, olabel] : arcs) {
    if (chain_arc < 0 || static_cast<size_t>(chain_arc) > first[n]) return std::string();
    if (chain_arc > 0) copied[chain_arc - 1] = olabel >= 1 && olabel <= 127;
  }

  // The word text each chain arc brings back. A word whose pronunciation the
  // rule copied whole comes back whole. In a word the rule rewrote in part,
  // each character stands for its byte-proportional share of the
  // pronunciation and comes back whole when most of that share was copied;
  // otherwise it belongs to the rewritten region, where only the rule's
  // output counts, whatever arcs the rule writes it on.
  std::vector<std::string> text(first[n]);
  for (size_t i = 0; i < n; ++i) {
    const std::string &w = words[i];
    const size_t num_pron = prons[i].size();
    const auto begin = copied.begin() + first[i];
    const size_t num_copied = std::count(begin, begin + num_pron, true);
    if (num_pron == 0 || num_copied == 0) continue;
    if (num_copied == num_pron) {
      text[first[i]] = w;
      continue;
    }
    for (size_t a = 0; a < w.size();) {
      size_t b = a + 1;  // a character: a byte and the continuation bytes after it
      while (b < w.size() && (static_cast<unsigned char>(w[b]) & 0xC0) == 0x80) ++b;
      const size_t lo = a * num_pron / w.size();
      const size_t hi = b * num_pron / w.size();
      const auto share = std::count(begin + lo, begin + hi, true);
      if (2 * static_cast<size_t>(share) > hi - lo) {
        text[first[i] + (std::find(begin + lo, begin + hi, true) - begin)] += w.substr(a, b - a);
      }
      a = b;
    }
  }

  std::string out;
  for (const auto &[chain_arc, olabel] : arcs) {
    if (chain_arc > 0) out += text[chain_arc - 1];
    if (olabel >= 128) out.push_back(static_cast<char>(olabel));
  }
  return out;
}

bool TextNormalizer::ShortestPath(const StdVectorFst &in, StdVectorFst *path) const {
  // OpenFst's errors are results here, never a process exit: the library
  // turns its fatal-error flag off at start-up (fst-init.cc). The flag is not
  // touched per call, so normalising on several threads writes no global.
  StdVectorFst composed;
  fst::Compose(in, *rule_, &composed);
  if (composed.Properties(fst::kError, false)) return false;
  fst::ShortestPath(composed, path, 1);
  return path->Start() != fst::kNoStateId && !path->Properties(fst::kError, false);
}

std::string TextNormalizer::Normalize(const std::string &text, bool remove_output_zero) const {
  StdVectorFst path;
  if (!ShortestPath(StringToFst(text), &path)) return text;
  return FstToString(path, remove_output_zero);
}

bool TextNormalizer::NormalizePhrases(const std::vector<std::string> &words,
                                      const std::vector<std::string> &prons,
                                      std::string *out) const {
  if (words.size() != prons.size()) return false;
  StdVectorFst path;
  if (!ShortestPath(PhraseChain(words, prons, true), &path)) return false;
  *out = PhraseFstToString(path, words, prons);
  return true;
}

std::string TextNormalizer::NormalizePhrases(const std::vector<std::string> &words,
                                             const std::vector<std::string> &prons) const {
  std::string out;
  NormalizePhrases(words, prons, &out);
  return out;
}

}  // namespace peltofst

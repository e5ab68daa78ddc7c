#include "peltofst/csrc/text-normalizer.h"

#include <algorithm>
#include <utility>

#include "fst/compose.h"
#include "fst/shortest-path.h"
#include "peltofst/csrc/fst-io.h"

namespace peltofst {

namespace {

using fst::StdArc;
using fst::StdVectorFst;

// Bytes still missing from the UTF-8 character that ends `s` (0 when it is
// complete or does not start like one); `length` receives how many of its
// bytes `s` already holds.
size_t MissingUtf8Bytes(const std::string &s, size_t *length) {
  size_t n = s.size();
  size_t k = 0;
  while (k < n && k < 4 && (static_cast<unsigned char>(s[n - 1 - k]) & 0xC0) == 0x80) ++k;
  if (k == n || k == 4) return 0;
  auto lead = static_cast<unsigned char>(s[n - 1 - k]);
  size_t want = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  *length = k + 1;
  return want > k + 1 ? want - (k + 1) : 0;
}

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
  StdVectorFst f;
  StdArc::StateId s = f.AddState();
  f.SetStart(s);
  for (size_t i = 0; i < words.size() && i < prons.size(); ++i) {
    const std::string &w = words[i];
    const std::string &p = prons[i];
    for (size_t j = 0; j < std::max(w.size(), p.size()); ++j) {
      int in = j < w.size() ? static_cast<unsigned char>(w[j]) : 0;
      int out = j < p.size() ? static_cast<unsigned char>(p[j]) : 0;
      StdArc::StateId next = f.AddState();
      f.AddArc(s, StdArc(in, out, StdArc::Weight::One(), next));
      s = next;
    }
  }
  f.SetFinal(s, StdArc::Weight::One());
  return f;
}

std::string TextNormalizer::FstToString(const StdVectorFst &fst, bool remove_output_zero) {
  std::string out;
  bool ok = WalkPath(fst, [&](const StdArc &arc) {
    if (arc.olabel != 0 || !remove_output_zero) out.push_back(static_cast<char>(arc.olabel));
  });
  return ok ? out : std::string();
}

std::string TextNormalizer::PhraseFstToString(const StdVectorFst &fst) {
  std::string out;
  size_t input_tail = 0;  // trailing bytes of `out` copied from the input side
  bool ok = WalkPath(fst, [&](const StdArc &arc) {
    if (arc.olabel >= 1 && arc.olabel <= 127) {
      if (arc.ilabel != 0) {
        out.push_back(static_cast<char>(arc.ilabel));
        ++input_tail;
      }
    } else if (arc.olabel >= 128) {
      out.push_back(static_cast<char>(arc.olabel));
      input_tail = 0;
    } else if ((arc.ilabel & 0xC0) == 0x80) {
      // A word with more bytes than its pronunciation: its trailing bytes meet
      // no pronunciation byte. Keep them where they complete a character that
      // was itself copied from the input, so the character is not lost; inside
      // a rewritten region the rule's output stands alone.
      size_t length = 0;
      if (MissingUtf8Bytes(out, &length) > 0 && length <= input_tail) {
        out.push_back(static_cast<char>(arc.ilabel));
        ++input_tail;
      }
    }
  });
  return ok ? out : std::string();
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
  if (!ShortestPath(PhrasesToFst(words, prons), &path)) return false;
  *out = PhraseFstToString(path);
  return true;
}

std::string TextNormalizer::NormalizePhrases(const std::vector<std::string> &words,
                                             const std::vector<std::string> &prons) const {
  std::string out;
  NormalizePhrases(words, prons, &out);
  return out;
}

}  // namespace peltofst

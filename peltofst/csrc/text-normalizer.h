// Rewrites text with one rule FST over byte labels (1..255; 0 is epsilon).
#ifndef PELTOFST_CSRC_TEXT_NORMALIZER_H_
#define PELTOFST_CSRC_TEXT_NORMALIZER_H_

#include <memory>
#include <string>
#include <vector>

#include "fst/const-fst.h"
#include "fst/fst.h"
#include "fst/vector-fst.h"

namespace peltofst {

class TextNormalizer {
 public:
  // Reads the rule from `rxfilename`; read errors throw std::runtime_error.
  explicit TextNormalizer(const std::string &rxfilename);
  // Takes ownership of `rule`.
  explicit TextNormalizer(fst::ConstFst<fst::StdArc> *rule);
  ~TextNormalizer();

  TextNormalizer(const TextNormalizer &) = delete;
  TextNormalizer &operator=(const TextNormalizer &) = delete;

  // The output side of the cheapest path of `text` through the rule. A text
  // the rule does not accept comes back unchanged: an unrecognised result is
  // better kept than lost.
  std::string Normalize(const std::string &text, bool remove_output_zero = true) const;

  // Rewrites the pronunciations `prons` of `words` (see PhrasesToFst and
  // PhraseFstToString). "" when the lists differ in length or the rule
  // accepts no path.
  std::string NormalizePhrases(const std::vector<std::string> &words,
                               const std::vector<std::string> &prons) const;
  // The same, telling a rejected input (false, `out` untouched) from a rule
  // that rewrites it to nothing.
  bool NormalizePhrases(const std::vector<std::string> &words,
                        const std::vector<std::string> &prons, std::string *out) const;

  // A linear acceptor of the bytes of `text`.
  static fst::StdVectorFst StringToFst(const std::string &text);
  // A linear transducer: word bytes in, pronunciation bytes out, pair by pair,
  // the shorter side padded with 0.
  static fst::StdVectorFst PhrasesToFst(const std::vector<std::string> &words,
                                        const std::vector<std::string> &prons);
  // The output labels of a single-path FST as bytes; "" when it has no start
  // state or is not a simple chain.
  static std::string FstToString(const fst::StdVectorFst &fst, bool remove_output_zero);
  // The text of the cheapest path `fst` of PhrasesToFst(words, prons) composed
  // with a rule, where the chain's input label of arc k was k + 1: the rule's
  // non-ASCII output bytes, and each character of the words that the rule
  // passed through (ASCII output) in whole. "" when `fst` is not a simple
  // chain.
  static std::string PhraseFstToString(const fst::StdVectorFst &fst,
                                       const std::vector<std::string> &words,
                                       const std::vector<std::string> &prons);

 private:
  // Cheapest path of `in` composed with the rule; false when there is none.
  bool ShortestPath(const fst::StdVectorFst &in, fst::StdVectorFst *path) const;

  std::unique_ptr<fst::ConstFst<fst::StdArc>> rule_;
};

}  // namespace peltofst

#endif  // PELTOFST_CSRC_TEXT_NORMALIZER_H_

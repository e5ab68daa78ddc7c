// Greedy longest-match segmentation of words into lexicon phrases.
#ifndef TOVANA_CSRC_PHRASE_MATCHER_H_
#define TOVANA_CSRC_PHRASE_MATCHER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace tovana {

class PhraseMatcher {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // Segments `words` at once. A phrase joins at most `max_search_len` words
  // (values below 1 count as 1) and must be in `lexicon`, which must outlive
  // the matcher; words that start no such phrase stand alone.
  PhraseMatcher(const std::unordered_set<std::string> *lexicon,
                const std::vector<std::string> &words, bool debug = false,
                int32_t max_search_len = 10);
  ~PhraseMatcher();

  PhraseMatcher(const PhraseMatcher &) = delete;
  PhraseMatcher &operator=(const PhraseMatcher &) = delete;

  const_iterator begin() const;
  const_iterator end() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_PHRASE_MATCHER_H_

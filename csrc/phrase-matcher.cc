/*
 * Splits a word sequence into phrases, taking at each position the longest run of words that the
 * lexicon holds. All the work happens in the constructor, which runs Build once; begin and end
 * then only expose the finished list. The lexicon is borrowed, not copied.
 */
#include "csrc/phrase-matcher.h"

#include <algorithm>

#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

namespace {

std::string Join(const std::vector<std::string> &v, const char *sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace

class PhraseMatcher::Impl {
 public:
  Impl(const std::unordered_set<std::string> *lexicon, bool debug, int32_t max_search_len)
      : lexicon_(lexicon), max_search_len_(std::max(max_search_len, 1)), debug_(debug) {}

  // Each pass appends exactly one phrase and moves i past the words it used, so no word is lost or
  // used twice.
  void Build(const std::vector<std::string> &words) {
    const int32_t n = static_cast<int32_t>(words.size());
    int32_t i = 0;
    while (i < n) {
      std::string phrase;
      bool matched = false;
      // Latin words and punctuation are never looked up.
      if (words[i].empty() || !IsAlphaOrPunct(words[i][0])) {
        // Longest run first. With n = 5, i = 1 and a limit of 3, j starts at min(5, 4) - 1 = 3 and
        // then tries 2. A single word is not looked up, since it stands alone either way.
        for (int32_t j = std::min(n, i + max_search_len_) - 1; j > i; --j) {
          std::string c = ConcatenateRange(words, i, j);
          if (c.empty() || IsAlphaOrPunct(c.back())) continue;
          TOVANA_LOGD(debug_, "%d-%d: %s", i, j, c.c_str());
          if (lexicon_->count(c)) {
            TOVANA_LOGD(debug_, "matched %d-%d: %s", i, j, c.c_str());
            phrase = std::move(c);
            i = j + 1;
            matched = true;
            break;
          }
        }
      }
      if (!matched) {
        TOVANA_LOGD(debug_, "single word %d-%d: %s", i, i, words[i].c_str());
        phrase = words[i];
        ++i;
      }
      phrases_.push_back(std::move(phrase));
    }
  }

  std::vector<std::string> phrases_;
  const std::unordered_set<std::string> *lexicon_;
  int32_t max_search_len_;
  bool debug_;
};

PhraseMatcher::PhraseMatcher(const std::unordered_set<std::string> *lexicon,
                             const std::vector<std::string> &words, bool debug,
                             int32_t max_search_len)
    : impl_(std::make_unique<Impl>(lexicon, debug, max_search_len)) {
  TOVANA_LOGD(debug, "max_search_len %d", impl_->max_search_len_);
  impl_->Build(words);
  TOVANA_LOGD(debug, "After phrase matching: %s", Join(impl_->phrases_, "_").c_str());
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PhraseMatcher::~PhraseMatcher() = default;

PhraseMatcher::const_iterator PhraseMatcher::begin() const { return impl_->phrases_.begin(); }
PhraseMatcher::const_iterator PhraseMatcher::end() const { return impl_->phrases_.end(); }

}  // namespace tovana

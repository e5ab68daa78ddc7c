#include "csrc/homophone-replacer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/phrase-matcher.h"
#include "csrc/text-utils.h"
#include "peltofst/csrc/pelto-io.h"
#include "peltofst/csrc/text-normalizer.h"

namespace tovana {

namespace {

constexpr int32_t kMaxSearchLen = 10;
constexpr int32_t kMaxDuplicateLogs = 9;

std::string Join(const std::vector<std::string> &v, const char *sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

bool StartsWithAsciiLetter(const std::string &s) {
  if (s.empty()) return false;
  char c = s[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The UTF-8 characters of `text`, cut by their lead bytes.
std::vector<std::string> Utf8Chars(const std::string &text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// For each of `words` (the text split by SplitUtf8, which drops blanks),
// whether `text` has white space right before it.
std::vector<bool> BlankBefore(const std::string &text, const std::vector<std::string> &words) {
  std::vector<bool> out;
  out.reserve(words.size());
  size_t cursor = 0;
  for (const auto &w : words) {
    size_t pos = text.find(w, cursor);
    if (pos == std::string::npos) {
      out.push_back(false);
      continue;
    }
    out.push_back(std::any_of(text.begin() + cursor, text.begin() + pos,
                              [](char c) { return IsCSpace(static_cast<unsigned char>(c)); }));
    cursor = pos + w.size();
  }
  return out;
}

// A lexicon pronunciation: its syllables joined, and where each one ends.
struct Pron {
  std::string text;
  std::vector<size_t> syllable_ends;
};

// Which syllables of a word each of its `num_chars` characters stands for:
// character k has syllables first[k] to first[k + 1] - 1, possibly none.
// With as many syllables as characters, one each. Otherwise by their places
// in the pronunciation: with more syllables, each goes to the character
// whose equal share of the bytes holds its middle; with fewer, each
// character takes the syllable under the middle of its share, and a
// syllable no middle falls on stays with the character before it.
std::vector<size_t> FirstSyllables(const std::vector<size_t> &ends, size_t num_chars) {
  const size_t t = ends.size();
  const size_t c = num_chars;
  const size_t len = ends.back();
  std::vector<size_t> first(c + 1, 0);
  first[c] = t;
  if (t == c) {
    for (size_t k = 0; k < c; ++k) first[k] = k;
  } else if (t > c) {
    size_t k = 1;
    for (size_t j = 0; j < t && k < c; ++j) {
      const size_t begin = j == 0 ? 0 : ends[j - 1];
      const size_t owner = std::min(c - 1, (begin + ends[j]) * c / (2 * len));
      while (k <= owner && k < c) first[k++] = j;
    }
    while (k < c) first[k++] = t;
  } else {
    for (size_t k = 1; k < c; ++k) {
      const size_t middle = (2 * k + 1) * len / (2 * c);
      first[k] = std::upper_bound(ends.begin(), ends.end(), middle) - ends.begin();
    }
  }
  return first;
}

}  // namespace

class HomophoneReplacer::Impl {
 public:
  explicit Impl(const HomophoneReplacerConfig &config) : config_(config) {
    std::ifstream is = OpenInputFile(config_.lexicon);
    InitLexicon(is);
    if (config_.rule_fsts.empty()) return;
    std::vector<std::string> files;
    SplitStringToVector(config_.rule_fsts, ",", false, &files);
    for (const auto &f : files) {
      TOVANA_LOGD(config_.debug, "hr rule fst: %s", f.c_str());
      // A configured name never runs a command or reads standard input.
      if (!peltofst::IsPlainFileRxfilename(f)) {
        throw std::runtime_error("Rule fst '" + f + "' is not a plain file name");
      }
      replacers_.push_back(std::make_unique<peltofst::TextNormalizer>(f));
    }
  }

  void InitLexicon(std::istream &is) {
    std::string line;
    int32_t line_num = 0;
    int32_t num_duplicates = 0;
    while (std::getline(is, line)) {
      ++line_num;
      std::istringstream fields(line);
      std::string word;
      if (!(fields >> word)) continue;
      word = ToLowerCase(word);
      Pron pron;
      std::string token;
      while (fields >> token) {
        // Syllables without a tone digit (or with the neutral tone 5) get "1".
        if (static_cast<signed char>(token.back()) > '4') token += '1';
        pron.text += token;
        pron.syllable_ends.push_back(pron.text.size());
      }
      if (pron.text.empty()) {
        TOVANA_LOGE("Empty pronunciation for word '%s' at line %d:%s. Ignore it.", word.c_str(),
                    line_num, line.c_str());
        continue;
      }
      if (word2pron_.count(word)) {
        if (++num_duplicates <= kMaxDuplicateLogs) {
          TOVANA_LOGE("Duplicated word: %s at line %d:%s. Ignore it.", word.c_str(), line_num,
                      line.c_str());
        }
        continue;
      }
      word2pron_.emplace(std::move(word), std::move(pron));
    }
    for (const auto &kv : word2pron_) lexicon_words_.insert(kv.first);
  }

  // Rewrites one run of CJK phrases. Phrases the rule cannot read at all stay
  // as they were rather than vanish from the result.
  std::string ApplyRuleFst(const std::vector<std::string> &words,
                           const std::vector<std::string> &prons) const {
    std::string out;
    if (!replacers_.empty() && replacers_[0]->NormalizePhrases(words, prons, &out)) return out;
    return Join(words, "");
  }

  // Appends phrase `p` to `words` and its pronunciation to `prons` as pieces
  // of characters and the syllables they stand for, so that the rule's
  // rewrite of one syllable takes only the characters of that syllable.
  // Returns the whole pronunciation.
  std::string AddPhrase(const std::string &p, std::vector<std::string> *words,
                        std::vector<std::string> *prons) const {
    auto it = word2pron_.find(p);
    if (it == word2pron_.end()) {
      if (p.size() <= 3) {
        words->push_back(p);
        prons->push_back(p);
        return p;
      }
      // Not a lexicon word: each character brings its own pronunciation.
      std::string pron;
      for (const auto &c : Utf8Chars(p)) {
        auto ci = word2pron_.find(c);
        words->push_back(c);
        prons->push_back(ci == word2pron_.end() ? c : ci->second.text);
        pron += prons->back();
      }
      return pron;
    }
    const Pron &pron = it->second;
    const std::vector<std::string> chars = Utf8Chars(p);
    std::vector<size_t> first = OwnSyllables(chars, pron);
    if (first.empty()) first = FirstSyllables(pron.syllable_ends, chars.size());
    // A character without a syllable of its own shares the next one's.
    std::string pending;
    for (size_t k = 0; k < chars.size(); ++k) {
      pending += chars[k];
      if (first[k] == first[k + 1]) continue;
      const size_t lo = first[k] == 0 ? 0 : pron.syllable_ends[first[k] - 1];
      const size_t hi = pron.syllable_ends[first[k + 1] - 1];
      words->push_back(std::move(pending));
      prons->push_back(pron.text.substr(lo, hi - lo));
      pending.clear();
    }
    // Trailing characters without a syllable join the last piece.
    if (!pending.empty()) words->back() += pending;
    return pron.text;
  }

  // Where the counts differ but every character of a word is a lexicon word
  // of its own whose syllables, one after the other, are the word's, each
  // character keeps those (`啊瓩 a1 qian1 wa3` with `啊 a1`, `瓩 qian1 wa3`).
  // Checked syllable by syllable: each of a character's syllables must have
  // the word's next syllable's text and end where it ends, and together they
  // must use up all of the word's, so the indices returned never pass its
  // last syllable nor leave one out. Spelling the word's text alone is not
  // enough (`啊 a1 b1 c1` and `瓩 d1 e1` spell `啊瓩 a1b1 c1 d1 e1` in five
  // syllables, the word has four). Empty when they do not: the word's
  // syllables are then shared.
  std::vector<size_t> OwnSyllables(const std::vector<std::string> &chars,
                                   const Pron &pron) const {
    const std::vector<size_t> &ends = pron.syllable_ends;
    if (chars.size() == ends.size()) return {};
    std::vector<size_t> first(1, 0);
    size_t next = 0;  // the word's next syllable
    for (const auto &c : chars) {
      auto ci = word2pron_.find(c);
      if (ci == word2pron_.end()) return {};
      const Pron &own = ci->second;
      const size_t base = next == 0 ? 0 : ends[next - 1];
      if (own.text.size() > pron.text.size() - base ||
          pron.text.compare(base, own.text.size(), own.text) != 0) {
        return {};
      }
      for (size_t end : own.syllable_ends) {
        if (next == ends.size() || base + end != ends[next]) return {};
        ++next;
      }
      first.push_back(next);
    }
    if (next != ends.size()) return {};
    return first;
  }

  std::string Apply(const std::string &text) const {
    if (text.empty()) return text;
    std::vector<std::string> words = SplitUtf8(text);
    TOVANA_LOGD(config_.debug, "Input text: '%s'", text.c_str());
    TOVANA_LOGD(config_.debug, "After splitting into UTF8: %s", Join(words, "_").c_str());

    PhraseMatcher matcher(&lexicon_words_, words, config_.debug, kMaxSearchLen);
    const std::vector<bool> blank_before = BlankBefore(text, words);
    size_t next_word = 0;
    std::string ans;
    std::vector<std::string> pending_words;
    std::vector<std::string> pending_prons;
    for (const auto &p : matcher) {
      const bool blank = next_word < words.size() && blank_before[next_word];
      for (size_t n = 0; n < p.size() && next_word < words.size();) n += words[next_word++].size();
      if (p.size() > 2 && static_cast<unsigned char>(p[0]) >= 0x80) {
        std::string pron = AddPhrase(p, &pending_words, &pending_prons);
        TOVANA_LOGD(config_.debug, "%s %s", p.c_str(), pron.c_str());
        continue;
      }
      if (!pending_words.empty()) {
        ans += ApplyRuleFst(pending_words, pending_prons);
        pending_words.clear();
        pending_prons.clear();
        // Latin words bring their own blank after them; a group does not.
        if (blank) ans += ' ';
      }
      ans += p;
      if (StartsWithAsciiLetter(p)) ans += ' ';
    }
    if (!pending_words.empty()) ans += ApplyRuleFst(pending_words, pending_prons);
    TOVANA_LOGD(config_.debug, "Output text: '%s'", ans.c_str());
    if (!ans.empty() && ans.back() == ' ') ans.pop_back();
    return ans;
  }

  HomophoneReplacerConfig config_;
  std::vector<std::unique_ptr<peltofst::TextNormalizer>> replacers_;
  std::unordered_map<std::string, Pron> word2pron_;
  std::unordered_set<std::string> lexicon_words_;
};

HomophoneReplacer::HomophoneReplacer(const HomophoneReplacerConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

HomophoneReplacer::~HomophoneReplacer() = default;

std::string HomophoneReplacer::Apply(const std::string &text) const {
  return RemoveInvalidUtf8Sequences(impl_->Apply(text), false);
}

std::string HomophoneReplacer::Pronunciation(const std::string &word) const {
  auto it = impl_->word2pron_.find(ToLowerCase(word));
  return it == impl_->word2pron_.end() ? std::string() : it->second.text;
}

}  // namespace tovana

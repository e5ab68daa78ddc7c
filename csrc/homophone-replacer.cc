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
      std::string pron;
      std::string token;
      while (fields >> token) {
        // Syllables without a tone digit (or with the neutral tone 5) get "1".
        if (static_cast<signed char>(token.back()) > '4') token += '1';
        pron += token;
      }
      if (pron.empty()) {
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

  std::string Pronunciation(const std::string &p) const {
    auto it = word2pron_.find(p);
    if (it != word2pron_.end()) return it->second;
    if (p.size() <= 3) return p;
    std::string pron;
    for (const auto &c : Utf8Chars(p)) {
      auto ci = word2pron_.find(c);
      pron += ci == word2pron_.end() ? c : ci->second;
    }
    return pron;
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
        std::string pron = Pronunciation(p);
        TOVANA_LOGD(config_.debug, "%s %s", p.c_str(), pron.c_str());
        pending_words.push_back(p);
        pending_prons.push_back(std::move(pron));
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
  std::unordered_map<std::string, std::string> word2pron_;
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
  return it == impl_->word2pron_.end() ? std::string() : it->second;
}

}  // namespace tovana

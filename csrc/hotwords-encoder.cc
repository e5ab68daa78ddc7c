/*
 * Turns hotword lines into token ids and boost scores in two stages. EncodeHotwords cuts the words
 * of a line into pieces by the modeling unit and writes them back as one blank-separated line with
 * the score word last; EncodeBase then looks up each piece in the symbol table.
 * BuildStreamContextGraph runs both stages on a stream's own phrases and appends the configured
 * ones, keeping phrases and scores aligned by index. An unknown piece makes the result false,
 * whereas an unreadable number throws.
 */
#include "csrc/hotwords-encoder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "csrc/bbpe.h"
#include "csrc/context-graph.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"
#include "vennik/csrc/bpe-tokenizer.h"

namespace tovana {

namespace {

std::vector<std::string> SplitWords(const std::string &line) {
  std::istringstream is(line);
  std::vector<std::string> words;
  // Extraction skips runs of white space, so no word is empty and callers can read its first
  // character without a check.
  std::string w;
  while (is >> w) words.push_back(w);
  return words;
}

// The whole text as one float of magnitude at most kMaxHotwordScore (see
// context-graph.h): "2.5", "-1", "+3", "1e1", ".5", "1e6" are; "1,5",
// "2.0abc", "0x10", "2.5.1", "", "nan", "inf", "1e7" and values a float cannot
// hold are not. std::from_chars reads the same in every locale.
bool ParseFloat(const std::string &text, float *value) {
  const char *first = text.data();
  const char *last = first + text.size();
  // from_chars takes a minus sign only; a plus before a digit or point is one too.
  if (last - first > 1 && *first == '+' &&
      (std::isdigit(static_cast<unsigned char>(first[1])) || first[1] == '.')) {
    // In "+-3" the plus is not skipped, so from_chars refuses the text instead of reading -3.
    ++first;
  }
  float v = 0;
  const std::from_chars_result res = std::from_chars(first, last, v);
  // from_chars stops at the first character it cannot use: "1,5" parses as 1 with ptr at the
  // comma, and only the comparison with last refuses it.
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v) ||
      std::fabs(v) > kMaxHotwordScore) {
    return false;
  }
  *value = v;
  return true;
}

// Of the known units only cjkchar never touches the tokenizer, so only there may it be null.
bool NeedsTokenizer(const std::string &unit) {
  return unit == "bpe" || unit == "bbpe" || unit == "cjkchar+bpe";
}

void AppendPieces(const std::vector<std::string> &pieces, std::string *out) {
  for (const auto &p : pieces) {
    // The blank goes between pieces only, so calls for successive words build one line that
    // SplitWords can cut again.
    if (!out->empty()) out->push_back(' ');
    out->append(p);
  }
}

}  // namespace

bool IsKnownModelingUnit(const std::string &unit) {
  return unit == "cjkchar" || unit == "bpe" || unit == "bbpe" || unit == "cjkchar+bpe";
}

bool EncodeHotwords(std::istream &is, const std::string &modeling_unit, const SymbolTable &sym,
                    const vennik::BpeTokenizer *bpe, std::vector<std::vector<int32_t>> *hotwords,
                    std::vector<float> *boost_scores) {
  hotwords->clear();
  boost_scores->clear();
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(is, line)) {
    std::string score_word;
    std::vector<std::string> phrase;
    for (const auto &w : SplitWords(line)) {
      // A second score word is a word after the first one: refused the same.
      if (!score_word.empty()) {
        TOVANA_LOGE("Boosting score should be put after the words/phrase, given %s.",
                    line.c_str());
        return false;
      } else if (w[0] == ':') {
        score_word = w;
      } else {
        phrase.push_back(w);
      }
    }
    // A blank line or a lone score adds no entry, so indices in hotwords do not follow input line
    // numbers. Input without any phrase also never reaches the unit checks below.
    if (phrase.empty()) continue;

    if (!IsKnownModelingUnit(modeling_unit)) {
      TOVANA_FATAL("modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given %s",
                   modeling_unit.c_str());
    }
    if (bpe == nullptr && NeedsTokenizer(modeling_unit)) {
      TOVANA_LOGE("modeling_unit %s needs a BPE vocabulary (bpe_vocab); no hotwords encoded",
                  modeling_unit.c_str());
      hotwords->clear();
      boost_scores->clear();
      return false;
    }

    std::string encoded;
    std::vector<std::string> pieces;
    for (const auto &word : phrase) {
      if (modeling_unit == "cjkchar") {
        AppendPieces(SplitUtf8(word), &encoded);
      } else if (modeling_unit == "bpe") {
        bpe->Encode(word, &pieces);
        AppendPieces(pieces, &encoded);
      } else if (modeling_unit == "bbpe") {
        const auto &table = ByteToCharTable();
        std::string text;
        for (size_t i = 0; i < word.size(); ++i) {
          // The cut is by byte count, so a seven-byte word is split 3, 3, 1. For characters of
          // three UTF-8 bytes, as common CJK ones are, each group is one character.
          if (i > 0 && i % 3 == 0) text.push_back(' ');
          text += table.at(static_cast<uint8_t>(word[i]));
        }
        bpe->Encode(text, &pieces);
        AppendPieces(pieces, &encoded);
      } else {  // cjkchar+bpe
        for (const auto &piece : SplitUtf8(word)) {
          auto c = static_cast<unsigned char>(piece[0]);
          // The range test keeps bytes of multi-byte characters away from isalpha, whose answer
          // for them depends on the locale. Pieces that do not start with an ASCII letter are
          // looked up as they stand.
          if (c < 0x80 && std::isalpha(c)) {
            bpe->Encode(piece, &pieces);
            AppendPieces(pieces, &encoded);
          } else {
            AppendPieces({piece}, &encoded);
          }
        }
      }
    }
    // The score word travels unchanged as the last piece, for EncodeBase to parse.
    if (!score_word.empty()) AppendPieces({score_word}, &encoded);
    lines.push_back(std::move(encoded));
  }
  return EncodeBase(lines, sym, hotwords, nullptr, boost_scores, nullptr);
}

bool EncodeBase(const std::vector<std::string> &lines, const SymbolTable &sym,
                std::vector<std::vector<int32_t>> *hotwords, std::vector<std::string> *phrases,
                std::vector<float> *scores, std::vector<float> *thresholds) {
  hotwords->clear();
  std::vector<std::string> tmp_phrases;
  std::vector<float> tmp_scores;
  std::vector<float> tmp_thresholds;
  bool has_phrase = false, has_score = false, has_threshold = false;
  bool ok = true;
  for (const auto &line : lines) {
    std::vector<int32_t> ids;
    float score = 0, threshold = 0;
    std::string phrase;
    bool line_phrase = false, line_score = false, line_threshold = false;
    for (const auto &piece : SplitWords(line)) {
      // The table is asked first, so a listed token that begins with '#', ':' or '@' counts as a
      // token and not as a marker.
      if (sym.Contains(piece)) {
        ids.push_back(sym.GetId(piece));
      } else if (piece[0] == '#' || piece[0] == ':') {
        float *target = piece[0] == '#' ? &threshold : &score;
        // A number that is not one is a mistake in the configuration, not a
        // phrase to drop: the caller refuses the hotwords.
        if (!ParseFloat(piece.substr(1), target)) {
          throw std::runtime_error("Cannot parse the number in " + piece +
                                   " at line: " + line);
        }
        (piece[0] == '#' ? line_threshold : line_score) = true;
      } else if (piece[0] == '@') {
        phrase = piece.substr(1);
        line_phrase = true;
      } else {
        TOVANA_LOGE(
            "Cannot find ID for token %s at line: %s. (Hint: Check the tokens.txt see if %s "
            "in it)",
            piece.c_str(), line.c_str(), piece.c_str());
        // The loop goes on, so further unknown pieces are logged too and the line keeps its known
        // ids: "a x b" with only x unknown still yields the ids of a and b.
        ok = false;
      }
    }
    has_phrase = has_phrase || line_phrase;
    has_score = has_score || line_score;
    has_threshold = has_threshold || line_threshold;
    // Each line adds one entry to all four lists, even when it has no ids, so an index means the
    // same line in each.
    hotwords->push_back(std::move(ids));
    tmp_phrases.push_back(std::move(phrase));
    tmp_scores.push_back(score);
    tmp_thresholds.push_back(threshold);
  }
  // The optional lists are written only after the loop, so a throw leaves them untouched. One line
  // with a value is enough to return a full list: "a" and "b :2" give scores 0 and 2.
  if (phrases) *phrases = has_phrase ? std::move(tmp_phrases) : std::vector<std::string>{};
  if (scores) *scores = has_score ? std::move(tmp_scores) : std::vector<float>{};
  if (thresholds) {
    *thresholds = has_threshold ? std::move(tmp_thresholds) : std::vector<float>{};
  }
  return ok;
}

std::shared_ptr<ContextGraph> BuildStreamContextGraph(
    const std::string &hotwords, const std::string &modeling_unit, const SymbolTable &sym,
    const vennik::BpeTokenizer *bpe, const std::vector<std::vector<int32_t>> &configured,
    const std::vector<float> &configured_scores, float hotwords_score) {
  std::string text = hotwords;
  // "a/b :2" thus reads as two phrases, the score belonging to b alone.
  std::replace(text.begin(), text.end(), '/', '\n');
  std::istringstream is(text);
  std::vector<std::vector<int32_t>> phrases;
  std::vector<float> scores;
  // Logged as the stream creation it belongs to.
  try {
    // A false result is only logged: the graph is still built from the ids that came back and the
    // configured phrases. Only the exception below gives up the graph.
    if (!EncodeHotwords(is, modeling_unit, sym, bpe, &phrases, &scores)) {
      TOVANA_LOGE_AS("CreateStream", "Encode hotwords failed, skipping, hotwords are : %s",
                     hotwords.c_str());
    }
  } catch (const std::runtime_error &e) {
    TOVANA_LOGE_AS("CreateStream", "%s", e.what());
    return nullptr;
  }
  // Taken before the insert, while phrases holds the stream's own entries alone; the fill further
  // down needs that count.
  const size_t num_own = phrases.size();
  phrases.insert(phrases.end(), configured.begin(), configured.end());
  // The side without scores is filled with hotwords_score. Own scores 0 and 2, two configured
  // phrases without scores and a default of 1.5 give 0, 2, 1.5, 1.5. A non-empty configured_scores
  // has to hold one entry per configured phrase for the indices to match.
  if (!scores.empty()) {
    if (!configured_scores.empty()) {
      scores.insert(scores.end(), configured_scores.begin(), configured_scores.end());
    } else {
      scores.insert(scores.end(), configured.size(), hotwords_score);
    }
  } else if (!configured_scores.empty()) {
    scores.assign(num_own, hotwords_score);
    scores.insert(scores.end(), configured_scores.begin(), configured_scores.end());
  }
  // With no scores on either side the list stays empty and the graph gets hotwords_score alone.
  return std::make_shared<ContextGraph>(phrases, hotwords_score, scores);
}

}  // namespace tovana

// Turns hotword text into token-id phrases with optional boost scores.
//
// One phrase per line, whitespace-separated words; an optional last word ":x"
// is the phrase's boost score, at most kMaxHotwordScore (context-graph.h) in
// magnitude. Words become pieces by the modeling unit:
// "cjkchar", "bpe", "bbpe" or "cjkchar+bpe"; pieces map to ids via the token table.
#ifndef TOVANA_CSRC_HOTWORDS_ENCODER_H_
#define TOVANA_CSRC_HOTWORDS_ENCODER_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "csrc/symbol-table.h"

namespace vennik {
class BpeTokenizer;
}  // namespace vennik

namespace tovana {

class ContextGraph;

// True for the modeling units EncodeHotwords knows.
bool IsKnownModelingUnit(const std::string &modeling_unit);

// Reads `is` to its end. Returns false (after logging why) when a piece is not
// in the table, the unit needs a tokenizer and `bpe` is null (nothing is
// encoded), or a score word is followed by more words, a second score word
// included (nothing is encoded). A score that is not a number alone (all of
// the word after ':', finite, at most kMaxHotwordScore in magnitude, read the
// same in every locale) throws std::runtime_error naming the line. An unknown
// unit ends the process.
bool EncodeHotwords(std::istream &is, const std::string &modeling_unit, const SymbolTable &sym,
                    const vennik::BpeTokenizer *bpe, std::vector<std::vector<int32_t>> *hotwords,
                    std::vector<float> *boost_scores);

// The second stage: each line of pieces, where "#x" is a threshold, ":x" a
// boost score and "@text" the phrase text. Optional lists (may be null) are
// emptied when no line set that kind of value. A threshold or score whose
// text is not one finite number of magnitude at most kMaxHotwordScore throws
// std::runtime_error naming the line.
bool EncodeBase(const std::vector<std::string> &lines, const SymbolTable &sym,
                std::vector<std::vector<int32_t>> *hotwords, std::vector<std::string> *phrases,
                std::vector<float> *scores, std::vector<float> *thresholds);

// The graph of a stream created with hotwords of its own: "/" separates its
// phrases, which come first, then the configured ones (`configured`,
// `configured_scores`); boosts stay one per phrase when either side has them.
// Phrases that do not encode are logged and skipped; a score that is not a
// number is logged and gives null.
std::shared_ptr<ContextGraph> BuildStreamContextGraph(
    const std::string &hotwords, const std::string &modeling_unit, const SymbolTable &sym,
    const vennik::BpeTokenizer *bpe, const std::vector<std::vector<int32_t>> &configured,
    const std::vector<float> &configured_scores, float hotwords_score);

}  // namespace tovana

#endif  // TOVANA_CSRC_HOTWORDS_ENCODER_H_

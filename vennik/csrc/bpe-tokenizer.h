// Splits text into the pieces of a BPE vocabulary by a best-score segmentation.
#ifndef VENNIK_CSRC_BPE_TOKENIZER_H_
#define VENNIK_CSRC_BPE_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vennik/csrc/thread-pool.h"

namespace vennik {

class BpeTokenizer {
 public:
  // Longest piece a vocabulary may hold, in bytes. The trie is built by
  // recursion over a piece's bytes, so this also bounds the stack it needs;
  // real pieces are a few dozen bytes.
  static constexpr size_t kMaxPieceBytes = 1024;

  // Loads the vocabulary: one "piece score" per line, the id of a piece is its
  // line index. An unopenable file or a line without both fields prints the
  // reason on stderr and ends the process with exit(-1); a vocabulary the trie
  // cannot hold, or a piece longer than kMaxPieceBytes, throws (the message
  // names the line, counted from 1). `num_threads` idle workers live as long
  // as the tokenizer.
  BpeTokenizer(const std::string &vocab_path, int32_t num_threads);
  ~BpeTokenizer();

  // The trie owns raw arrays: a copy would free them twice.
  BpeTokenizer(const BpeTokenizer &) = delete;
  BpeTokenizer &operator=(const BpeTokenizer &) = delete;

  // Clears `pieces` and fills it with the pieces of `text`; every word is
  // preceded by U+2581. Bytes no piece starts at become byte pieces when the
  // vocabulary has all 256 of them after "<0x00>", else "<unk>".
  void Encode(const std::string &text, std::vector<std::string> *pieces) const;

  bool ByteFallback() const { return byte_fallback_; }
  int32_t ByteOffset() const { return byte_offset_; }
  const std::vector<std::string> &Tokens() const { return tokens_; }
  const std::vector<float> &Scores() const { return scores_; }

 private:
  void LoadVocabulary(const std::string &path);
  void BuildTokenTrie(std::istream &is);

  struct Trie;

  bool byte_fallback_ = false;
  int32_t byte_offset_ = 0;
  std::vector<std::string> tokens_;
  std::vector<float> scores_;
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<Trie> trie_;
};

}  // namespace vennik

#endif  // VENNIK_CSRC_BPE_TOKENIZER_H_

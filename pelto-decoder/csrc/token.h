// One token of the faster decoder: the graph arc that led here and the
// accumulated cost. Tokens form chains back to the start token; a token
// holds a reference on its predecessor, so a chain lives as long as any
// token at its end.
#ifndef PELTO_DECODER_CSRC_TOKEN_H_
#define PELTO_DECODER_CSRC_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "fst/arc.h"

namespace pelto_decoder {

class TokenPool;

class Token {
 public:
  using Arc = fst::StdArc;

  // Reference count 1; takes a reference on `prev` (may be nullptr).
  Token(const Arc &arc, Token *prev, double cost)
      : arc_(arc), prev_(prev), ref_count_(1), cost_(cost) {
    if (prev != nullptr) ++prev->ref_count_;
  }

  Token(const Token &) = delete;
  Token &operator=(const Token &) = delete;

  // Drops one reference; returns the token to `pool` at zero and walks down
  // the chain, iteratively, so long chains cannot overflow the stack.
  static inline void TokenDelete(Token *tok, TokenPool *pool);

  Arc arc_;
  Token *prev_;
  int32_t ref_count_;
  double cost_;  // graph weights plus negated scores; lower is better
};

// Tokens are made and dropped once per arc expansion: a decoder keeps its own
// free list of them, allocated in blocks and released with the pool.
class TokenPool {
 public:
  TokenPool() = default;
  ~TokenPool() {
    for (void *block : blocks_) ::operator delete(block);
  }
  TokenPool(const TokenPool &) = delete;
  TokenPool &operator=(const TokenPool &) = delete;

  Token *New(const Token::Arc &arc, Token *prev, double cost) {
    if (free_ == nullptr) Grow();
    Token *tok = free_;
    free_ = tok->prev_;
    return new (tok) Token(arc, prev, cost);
  }

  // `tok` must come from New; Token is trivially destructible.
  void Delete(Token *tok) {
    tok->prev_ = free_;
    free_ = tok;
  }

  // Tokens handed out by New and not deleted; walks the free list.
  size_t NumInUse() const {
    size_t num_free = 0;
    for (const Token *t = free_; t != nullptr; t = t->prev_) ++num_free;
    return blocks_.size() * kBlockSize - num_free;
  }

 private:
  static constexpr size_t kBlockSize = 1024;

  // Either a new block is in use, or (std::bad_alloc) nothing changed.
  void Grow() {
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 1);
    void *block = ::operator new(sizeof(Token) * kBlockSize);
    blocks_.push_back(block);  // room reserved: cannot throw
    Token *toks = static_cast<Token *>(block);
    for (size_t i = 0; i < kBlockSize; ++i) {
      toks[i].prev_ = free_;  // only the link field is used while free
      free_ = &toks[i];
    }
  }

  Token *free_ = nullptr;
  std::vector<void *> blocks_;
};

inline void Token::TokenDelete(Token *tok, TokenPool *pool) {
  while (--tok->ref_count_ == 0) {
    Token *prev = tok->prev_;
    pool->Delete(tok);
    if (prev == nullptr) return;
    tok = prev;
  }
}

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_TOKEN_H_

/*
 * Loads a scored vocabulary and cuts text into its pieces so that the sum of scores is high. The
 * constructor reads the file into tokens_ and scores_, which share the piece id as index, and then
 * builds a trie from piece bytes to id. Encode only reads this state: it normalises whitespace,
 * scores positions from the end of the text to the start, then walks forward along the chosen
 * ends. Where no piece starts, it emits one byte piece or "<unk>" per byte.
 */
#include "vennik/csrc/bpe-tokenizer.h"

#include <darts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace vennik {

namespace {

constexpr char kWordStart[] = "\xE2\x96\x81";  // U+2581

// Tests ASCII whitespace only, whatever the locale. Bytes of multi-byte UTF-8 characters are 0x80
// or above and cannot match, so no character is split.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Uses two uppercase hex digits, so 10 gives "<0x0A>"; a vocabulary that spells it "<0x0a>" does
// not count as complete. Six characters and the terminator fit the buffer.
std::string BytePiece(int b) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "<0x%02X>", b);
  return buf;
}

}  // namespace

struct BpeTokenizer::Trie {
  Darts::DoubleArrayImpl<char, unsigned char, int32_t, uint32_t> array;
  bool built = false;
};

BpeTokenizer::BpeTokenizer(const std::string &vocab_path, int32_t num_threads)
    : pool_(std::make_unique<ThreadPool>(num_threads)), trie_(std::make_unique<Trie>()) {
  LoadVocabulary(vocab_path);
}

// Defined here because unique_ptr needs the complete Trie type to delete it.
BpeTokenizer::~BpeTokenizer() = default;

void BpeTokenizer::LoadVocabulary(const std::string &path) {
  std::ifstream is(path, std::ios::in | std::ios::binary);
  if (!is) {
    std::fprintf(stderr, "Open vocab file failed : %s", path.c_str());
    std::fflush(stderr);
    std::exit(-1);
  }
  BuildTokenTrie(is);
}

void BpeTokenizer::BuildTokenTrie(std::istream &is) {
  std::string line;
  while (std::getline(is, line)) {
    std::istringstream fields(line);
    // Keeps '.' as the decimal point even if the program sets another global locale.
    fields.imbue(std::locale::classic());
    std::string piece;
    float score = 0;
    if (!(fields >> piece >> score)) {
      std::fprintf(stderr,
                   "Each line in vocab should contain two items (seperate by space), the "
                   "first one is bpe token, the second one is score, given : %s",
                   line.c_str());
      std::fflush(stderr);
      std::exit(-1);
    }
    if (piece.size() > kMaxPieceBytes) {
      throw std::length_error("BPE vocabulary piece of " + std::to_string(piece.size()) +
                              " bytes at line " + std::to_string(tokens_.size() + 1) +
                              "; at most " + std::to_string(kMaxPieceBytes) +
                              " bytes are supported");
    }
    tokens_.push_back(piece);
    scores_.push_back(score);
  }

  // Byte pieces are used only when all 256 follow "<0x00>" in byte order;
  // otherwise a byte could name a piece that is not its own.
  auto first = std::find(tokens_.begin(), tokens_.end(), "<0x00>");
  if (first != tokens_.end()) {
    const auto offset = static_cast<size_t>(first - tokens_.begin());
    // With "<0x00>" at id 3, the byte pieces take ids 3 to 258, so at least 259 tokens are needed.
    bool complete = offset + 256 <= tokens_.size();
    for (int b = 1; complete && b < 256; ++b) complete = tokens_[offset + b] == BytePiece(b);
    if (complete) {
      byte_fallback_ = true;
      byte_offset_ = static_cast<int32_t>(offset);
    }
  }

  // Leaves `built` false, and Encode then skips the search and falls back byte by byte.
  if (tokens_.empty()) return;
  if (tokens_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("BPE vocabulary too large for the trie");
  }
  std::vector<int32_t> order(tokens_.size());
  std::iota(order.begin(), order.end(), 0);
  // std::string compares bytes as unsigned char, so this is the trie's order;
  // the stable sort keeps equal pieces in id order and the trie keeps the first.
  std::stable_sort(order.begin(), order.end(),
                   [this](int32_t a, int32_t b) { return tokens_[a] < tokens_[b]; });
  std::vector<const char *> keys;
  std::vector<size_t> lengths;
  std::vector<int32_t> values;
  for (int32_t id : order) {
    const std::string &t = tokens_[id];
    if (t.find('\0') != std::string::npos) {
      throw std::invalid_argument("BPE vocabulary piece with a zero byte at line " +
                                  std::to_string(id));
    }
    // The keys point into tokens_, which must not change until build() returns.
    keys.push_back(t.c_str());
    lengths.push_back(t.size());
    values.push_back(id);
  }
  int rc = trie_->array.build(keys.size(), keys.data(), lengths.data(), values.data());
  if (rc != 0) {
    throw std::runtime_error("Failed to build the BPE trie, error " + std::to_string(rc));
  }
  trie_->built = true;
}

void BpeTokenizer::Encode(const std::string &text, std::vector<std::string> *pieces) const {
  pieces->clear();
  std::string s;
  // Runs of whitespace collapse and the ends are trimmed: "  a  b " becomes U+2581 "a" U+2581 "b".
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) s.append(kWordStart).append(text, start, i - start);
  }
  if (s.empty()) return;

  using Pair = Darts::DoubleArrayImpl<char, unsigned char, int32_t, uint32_t>::result_pair_type;
  const size_t n = s.size();
  std::vector<float> best(n + 1, 0.0f);
  std::vector<size_t> next(n + 1, 0);  // 0: no successor (ends are always > p)
  std::vector<Pair> found(64);
  // Going from right to left means best[end] is final before any piece ending there needs it. For
  // "ab" with scores a = -1, b = -1, ab = -1.5, best[1] is -1; at 0, "a" sums to -2 and "ab" to
  // -1.5, so next[0] becomes 2.
  for (size_t p = n; p-- > 0;) {
    if (!trie_->built) continue;
    size_t num = 0;
    for (;;) {
      num = trie_->array.commonPrefixSearch(s.data() + p, found.data(), found.size(), n - p);
      if (num <= found.size()) break;
      // The search returns the full match count even when the buffer is too small, so one larger
      // buffer and a second search get them all.
      found.resize(num);
    }
    float best_sum = -std::numeric_limits<float>::infinity();
    size_t best_end = 0;
    // Shorter pieces come first, so on equal sums the shorter one stays.
    for (size_t k = 0; k < num; ++k) {
      size_t end = p + found[k].length;
      float sum = best[end] + scores_[found[k].value];
      // The first match is taken whatever its sum, so a position with a match always gets a
      // successor.
      if (best_end == 0 || sum > best_sum) {
        best_sum = sum;
        best_end = end;
      }
    }
    next[p] = best_end;
    best[p] = std::isinf(best_sum) && best_sum < 0 ? 0.0f : best_sum;
    if (best_end == 0) best[p] = 0.0f;
  }

  for (size_t p = 0; p < n;) {
    if (next[p] != 0) {
      pieces->push_back(s.substr(p, next[p] - p));
      p = next[p];
      continue;
    }
    // Plain char may be signed, and 0xE2 would then give a negative index. With offset 3 it must
    // give 226 + 3 = 229.
    auto b = static_cast<unsigned char>(s[p]);
    size_t id = static_cast<size_t>(byte_offset_) + b;
    if (byte_fallback_ && id < tokens_.size()) {
      pieces->push_back(tokens_[id]);
    } else {
      pieces->push_back("<unk>");
    }
    ++p;
  }
}

}  // namespace vennik

// Hotword trie with Aho-Corasick failure and output links. A beam search
// follows each hypothesis through all phrases at once and earns a bonus while
// it advances along one; a phrase that breaks off takes its bonus back.
#ifndef TOVANA_CSRC_CONTEXT_GRAPH_H_
#define TOVANA_CSRC_CONTEXT_GRAPH_H_

#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tovana {

// The largest magnitude of a hotword's boost score or threshold that the
// hotword text may give; larger ones are refused like any text
// that is not a number. 1e6 is far above any useful score (useful ones are a
// few units: the search's log-probabilities per token are of that size).
// With it every sum the graph forms stays finite: a node's node_score adds at
// most `level` token scores, its output_score at most the node scores of the
// ends on its output chain, each shallower, so at most kMax * L * (L + 1) / 2
// for a phrase of L tokens, and Advance returns differences and sums of those.
// `level` is an int32, so L < 2^31 (memory ends far sooner): under 2.4e24,
// against a float's 3.4e38.
constexpr float kMaxHotwordScore = 1e6f;
static_assert(static_cast<double>(kMaxHotwordScore) * 2147483648.0 * 2147483649.0 < 1e30,
              "scores of a phrase as long as a level can count must stay far from a float's "
              "overflow");

struct ContextState {
  int32_t token = -1;         // token on the arc into this node; -1 at the root
  float token_score = 0;      // largest boost of the phrases through that arc
  float node_score = 0;       // sum of token_score from the root
  float output_score = 0;     // node_score if a phrase ends here, plus output's
  int32_t level = 0;
  bool is_end = false;
  std::unordered_map<int32_t, std::unique_ptr<ContextState>> next;
  const ContextState *fail = nullptr;
  const ContextState *output = nullptr;  // nearest end node on the fail chain
};

class ContextGraph {
 public:
  // `boost_scores` is empty or has one entry per phrase; 0 there (or no list)
  // means `context_score`. Empty phrases add nothing.
  ContextGraph(const std::vector<std::vector<int32_t>> &token_ids, float context_score,
               const std::vector<float> &boost_scores = {});

  // Frees the nodes without recursion: a phrase of many tokens is a chain as
  // deep as it is long.
  ~ContextGraph();

  ContextGraph(const ContextGraph &) = delete;
  ContextGraph &operator=(const ContextGraph &) = delete;

  // One step from `state` with `token`: (score to add, next state, node of a
  // completed phrase or null). Outside strict mode a completed phrase keeps
  // its bonus and the path starts over at the root.
  std::tuple<float, const ContextState *, const ContextState *> Advance(
      const ContextState *state, int32_t token, bool strict_mode) const;

  const ContextState *Root() const { return root_.get(); }
  float ContextScore() const { return context_score_; }

 private:
  void Build(const std::vector<std::vector<int32_t>> &token_ids,
             const std::vector<float> &boost_scores);
  void FillScores();
  void FillFailOutput();

  float context_score_;
  std::unique_ptr<ContextState> root_;
};

using ContextGraphPtr = std::shared_ptr<ContextGraph>;

}  // namespace tovana

#endif  // TOVANA_CSRC_CONTEXT_GRAPH_H_

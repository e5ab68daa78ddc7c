/*
 * Builds a trie of token phrases and walks it one token at a time, reporting the score change of
 * each step. The constructor's passes depend on their order: Build inserts the phrases, FillScores
 * sums token scores downwards, and FillFailOutput links the nodes and adds to the output scores
 * FillScores has set. Advance only reads the finished graph.
 */
#include "csrc/context-graph.h"

#include <algorithm>
#include <queue>
#include <utility>
#include <vector>

namespace tovana {

ContextGraph::ContextGraph(const std::vector<std::vector<int32_t>> &token_ids,
                           float context_score, const std::vector<float> &boost_scores)
    : context_score_(context_score), root_(std::make_unique<ContextState>()) {
  // The root fails to itself, so walks along fail links end by comparing with the root and never
  // meet null.
  root_->fail = root_.get();
  Build(token_ids, boost_scores);
  FillScores();
  FillFailOutput();
}

ContextGraph::~ContextGraph() {
  std::vector<std::unique_ptr<ContextState>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<ContextState> node = std::move(pending.back());
    pending.pop_back();
    for (auto &kv : node->next) pending.push_back(std::move(kv.second));
  }  // each node goes with no children left
}

void ContextGraph::Build(const std::vector<std::vector<int32_t>> &token_ids,
                         const std::vector<float> &boost_scores) {
  for (size_t i = 0; i < token_ids.size(); ++i) {
    float score = context_score_;
    if (!boost_scores.empty() && i < boost_scores.size() && boost_scores[i] != 0) {
      score = boost_scores[i];
    }
    ContextState *node = root_.get();
    const auto &ids = token_ids[i];
    for (size_t j = 0; j < ids.size(); ++j) {
      const bool last = j + 1 == ids.size();
      auto it = node->next.find(ids[j]);
      if (it != node->next.end()) {
        ContextState *child = it->second.get();
        // A shared arc keeps the largest boost: {5, 6} at 1 and {5, 7} at 3 give arc 5 a score of
        // 3, so the phrases total 4 and 6.
        child->token_score = std::max(child->token_score, score);
        // An end mark stays when a longer phrase later passes through the node.
        child->is_end = child->is_end || last;
        node = child;
      } else {
        auto child = std::make_unique<ContextState>();
        child->token = ids[j];
        child->token_score = score;
        child->level = static_cast<int32_t>(j) + 1;
        child->is_end = last;
        node = node->next.emplace(ids[j], std::move(child)).first->second.get();
      }
    }
  }
}

// Scores are set once all phrases are in: raising an inner node's token score
// for a later phrase must reach every node below it, or a broken match would
// take back less than it earned.
void ContextGraph::FillScores() {
  std::queue<ContextState *> q;
  q.push(root_.get());
  while (!q.empty()) {
    ContextState *p = q.front();
    q.pop();
    for (auto &kv : p->next) {
      ContextState *c = kv.second.get();
      c->node_score = p->node_score + c->token_score;
      c->output_score = c->is_end ? c->node_score : 0;
      q.push(c);
    }
  }
}

void ContextGraph::FillFailOutput() {
  std::queue<ContextState *> q;
  // Nodes of depth one are linked here because the search below, started from the root, would find
  // the node itself as its own fail target.
  for (auto &kv : root_->next) {
    kv.second->fail = root_.get();
    q.push(kv.second.get());
  }
  while (!q.empty()) {
    ContextState *p = q.front();
    q.pop();
    for (auto &kv : p->next) {
      ContextState *x = kv.second.get();
      const int32_t t = kv.first;
      const ContextState *f = p->fail;
      const ContextState *target = nullptr;
      // Finds the longest proper suffix of x's path that is in the trie. With {1, 2, 3} and {2,
      // 3}, node 1-2 fails to node 2, which has an arc 3, so 1-2-3 fails to 2-3.
      for (;;) {
        auto it = f->next.find(t);
        if (it != f->next.end()) {
          target = it->second.get();
          break;
        }
        if (f == root_.get()) break;
        f = f->fail;
      }
      x->fail = target ? target : root_.get();

      // The fail node is shallower, so its output link is already set: the
      // nearest end on the fail chain is the fail node or its output. (Walking
      // the chain instead is quadratic in a repetitive phrase's length.)
      const ContextState *o = x->fail->is_end ? x->fail : x->fail->output;
      x->output = o;
      if (o) x->output_score += o->output_score;
      q.push(x);
    }
  }
}

std::tuple<float, const ContextState *, const ContextState *> ContextGraph::Advance(
    const ContextState *state, int32_t token, bool strict_mode) const {
  const ContextState *node = nullptr;
  float score = 0;
  auto it = state->next.find(token);
  if (it != state->next.end()) {
    node = it->second.get();
    score = node->token_score;
  } else {
    node = state->fail;
    while (node->next.find(token) == node->next.end() && node != root_.get()) {
      node = node->fail;
    }
    auto child = node->next.find(token);
    if (child != node->next.end()) node = child->second.get();
    // The difference takes back what the lost prefix earned and credits the suffix kept. With a
    // score of 1 per token, falling from 1-2 to the root gives 0 - 2 = -2.
    score = node->node_score - state->node_score;
  }
  const ContextState *matched = node->is_end ? node : node->output;
  // The path keeps just the completed phrase's score. For {1, 2, 3, 4} and {2, 3} at 1 per token,
  // reaching 1-2-3 returns 1 + 2 - 3 = 0, leaving the 2 already earned.
  if (!strict_mode && node->output_score != 0) {
    const ContextState *target = node->is_end ? node : node->output;
    if (target == nullptr) target = node;
    return {score + target->node_score - node->node_score, root_.get(), matched};
  }
  // In strict mode the output score comes on top and survives a later fall, which subtracts
  // node_score only.
  return {score + node->output_score, node, matched};
}

}  // namespace tovana

/*
 * Decodes batches of audio streams with a streaming NeMo transducer. Construction loads the token
 * table and the model, picks the search and, for beam search, builds the hotword graph; PostInit
 * then settles the feature settings that streams are made with. A new stream gets initial encoder
 * and decoder states, after which the caller repeats IsReady, DecodeStreams and GetResult, with
 * Reset to begin a new segment. Position, states and result live in the stream, so one const
 * recognizer can serve many of them.
 */
#include "csrc/online-recognizer-transducer-nemo-impl.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/file-utils.h"
#include "csrc/hotwords-encoder.h"
#include "csrc/macros.h"
#include "csrc/nemo-recognizer-utils.h"
#include "csrc/online-recognizer-transducer-impl.h"
#include "csrc/online-transducer-greedy-search-nemo-decoder.h"
#include "csrc/online-transducer-modified-beam-search-nemo-decoder.h"
#include "csrc/onnx-utils.h"
#include "vennik/csrc/bpe-tokenizer.h"

namespace tovana {

namespace {

bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// A list of another length, such as one that was never filled, does not run parallel to the
// tokens, so the indices in kept mean nothing for it and it is returned as it is. With 3 tokens
// and kept = {0, 2}, {a, b, c} becomes {a, c} and an empty list stays empty.
template <typename T>
std::vector<T> KeepEntries(const std::vector<T> &list, const std::vector<size_t> &kept,
                           size_t num_tokens) {
  if (list.size() != num_tokens) return list;
  std::vector<T> out;
  out.reserve(kept.size());
  for (size_t i : kept) out.push_back(list[i]);
  return out;
}

}  // namespace

bool IsLanguageTag(const std::string &s) {
  if (s.size() < 4 || s.front() != '<') return false;
  size_t i = 1;
  while (i < s.size() && IsAsciiLower(s[i])) ++i;
  // The scan began at 1, so i - 1 is the number of letters: for "<en-US>" it stops at i = 3,
  // giving 2.
  const size_t letters = i - 1;
  if (letters < 2 || letters > 3) return false;
  if (i + 1 == s.size() && s[i] == '>') return true;
  // The length test comes first and bounds the reads up to s[i + 3]. In "<en-US>" i is 3 and 3 + 4
  // equals the size 7; trailing text makes the sum differ and the symbol is refused.
  return i + 4 == s.size() && s[i] == '-' && IsAsciiUpper(s[i + 1]) && IsAsciiUpper(s[i + 2]) &&
         s[i + 3] == '>';
}

OnlineTransducerDecoderResult RemoveLanguageTokens(const OnlineTransducerDecoderResult &result,
                                                   const std::unordered_set<int64_t> &ids) {
  // Filled field by field rather than copied from the input; whatever is not assigned below keeps
  // its default value.
  OnlineTransducerDecoderResult r;
  r.frame_offset = result.frame_offset;
  r.num_trailing_blanks = result.num_trailing_blanks;
  const size_t num_tokens = result.tokens.size();
  // Indices are collected once and applied to each list, so a token keeps its own timestamp and
  // scores after the removal.
  std::vector<size_t> kept;
  for (size_t i = 0; i < num_tokens; ++i) {
    if (ids.count(result.tokens[i]) == 0) kept.push_back(i);
  }
  r.tokens = KeepEntries(result.tokens, kept, num_tokens);
  r.timestamps = KeepEntries(result.timestamps, kept, num_tokens);
  r.ys_probs = KeepEntries(result.ys_probs, kept, num_tokens);
  r.lm_probs = KeepEntries(result.lm_probs, kept, num_tokens);
  r.context_scores = KeepEntries(result.context_scores, kept, num_tokens);
  return r;
}

OnlineRecognizerTransducerNeMoImpl::OnlineRecognizerTransducerNeMoImpl(
    const OnlineRecognizerConfig &config)
    : OnlineRecognizerImpl(config),
      config_(config),
      sym_(LoadNeMoTokens(config.model_config)),
      model_(std::make_unique<OnlineTransducerNeMoModel>(config.model_config)),
      endpoint_(config.endpoint_config) {
  if (config.decoding_method == "greedy_search") {
    // The decoder gets a bare pointer to the model. model_ is declared before decoder_ in the
    // class, so it is destroyed after it. This branch loads no hotwords, which leaves
    // hotwords_graph_ null.
    decoder_ = std::make_unique<OnlineTransducerGreedySearchNeMoDecoder>(model_.get(),
                                                                         config.blank_penalty);
  } else if (config.decoding_method == "modified_beam_search") {
    if (!config.lm_config.model.empty()) {
      throw std::runtime_error(
          "LM fusion is not implemented for modified_beam_search with streaming NeMo "
          "transducer models. Please remove --lm.");
    }
    const OnlineModelConfig &mc = config.model_config;
    // Mistakes in these settings are found here, so creation fails instead of
    // the first stream.
    if (!IsKnownModelingUnit(mc.modeling_unit)) {
      throw std::runtime_error(
          "modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given " +
          mc.modeling_unit);
    }
    // The tokenizer has to exist before the hotwords are read below, because BuildHotwordsGraph
    // passes it to the encoder. Without a vocabulary the pointer stays null.
    if (!mc.bpe_vocab.empty()) {
      if (!FileExists(mc.bpe_vocab)) {
        throw std::runtime_error("bpe_vocab: '" + mc.bpe_vocab + "' does not exist");
      }
      bpe_encoder_ = std::make_unique<vennik::BpeTokenizer>(
          mc.bpe_vocab, static_cast<int32_t>(std::thread::hardware_concurrency()));
    }
    // The in-memory buffer wins: when both are set, the file is not opened.
    if (!config.hotwords_buf.empty()) {
      InitHotwordsFromBufStr();
    } else if (!config.hotwords_file.empty()) {
      InitHotwords();
    }
    decoder_ = std::make_unique<OnlineTransducerModifiedBeamSearchNeMoDecoder>(
        model_.get(), config.max_active_paths, config.blank_penalty);
  } else {
    throw std::runtime_error("Unsupported decoding method: " + config.decoding_method);
  }
  // PostInit must come before DecodeSilence, since it completes config_.feat_config and the
  // language tag ids that decoding and results rely on.
  PostInit();
  DecodeSilence(config_.feat_config.sampling_rate);
}

// Defined here, where BpeTokenizer is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
OnlineRecognizerTransducerNeMoImpl::~OnlineRecognizerTransducerNeMoImpl() = default;

void OnlineRecognizerTransducerNeMoImpl::InitHotwords() {
  std::ifstream is = OpenInputFile(config_.hotwords_file);
  if (!is) throw std::runtime_error("Open hotwords file failed: " + config_.hotwords_file);
  BuildHotwordsGraph(is);
}

void OnlineRecognizerTransducerNeMoImpl::InitHotwordsFromBufStr() {
  std::istringstream is(config_.hotwords_buf);
  BuildHotwordsGraph(is);
}

// Phrases that fail to encode are only logged, and the graph is built from the rest. hotwords_ and
// boost_scores_ are kept as members because CreateStream(hotwords) combines them with a stream's
// own phrases.
void OnlineRecognizerTransducerNeMoImpl::BuildHotwordsGraph(std::istream &is) {
  if (!EncodeHotwords(is, config_.model_config.modeling_unit, sym_, bpe_encoder_.get(),
                      &hotwords_, &boost_scores_)) {
    TOVANA_LOGE("Failed to encode some hotwords, skip them already, see logs above for details.");
  }
  hotwords_graph_ =
      std::make_shared<ContextGraph>(hotwords_, config_.hotwords_score, boost_scores_);
}

void OnlineRecognizerTransducerNeMoImpl::PostInit() {
  // Streams are made with these settings; this back end itself applies no
  // normalisation.
  SetNeMoFrontEnd(model_->FeatureDim(), model_->FeatureNormalizationMethod(),
                  &config_.feat_config);
  // Runs after SetNeMoFrontEnd, so it checks the settings as changed for the model and not as the
  // user gave them.
  CheckFrontEnd(config_.feat_config);
  CheckNeMoTokens(sym_, model_->VocabSize());
  CollectLanguageTokenIds();
}

void OnlineRecognizerTransducerNeMoImpl::CollectLanguageTokenIds() {
  // For other models the set stays empty, and GetResult then skips its search for tags.
  if (!model_->IsMultilingual()) return;
  for (int32_t id = 0; id < sym_.NumSymbols(); ++id) {
    if (!sym_.Contains(id)) continue;
    // The raw symbol: tags never start with the word marker GetSymbol turns
    // into a space.
    if (IsLanguageTag(sym_.GetSymbol(id))) language_token_ids_.insert(id);
  }
}

// One prompt id per stream, in batch order, or an empty list for a model without prompts. The
// option is read again for each batch, so it is not fixed when the stream is created.
std::vector<int64_t> OnlineRecognizerTransducerNeMoImpl::CollectLanguagePromptIds(
    OnlineStream **ss, int32_t n) const {
  if (!model_->IsMultilingual()) return {};
  std::vector<int64_t> ids;
  ids.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    ids.push_back(model_->GetLanguagePromptId(ss[i]->GetOption("language")));
  }
  return ids;
}

void OnlineRecognizerTransducerNeMoImpl::InitStream(OnlineStream *s) const {
  s->SetStates(model_->GetEncoderInitStates());
  s->SetNeMoDecoderStates(model_->GetDecoderInitStates());
}

std::unique_ptr<OnlineStream> OnlineRecognizerTransducerNeMoImpl::CreateStream(
    const std::string &hotwords) const {
  auto graph = BuildStreamContextGraph(hotwords, config_.model_config.modeling_unit, sym_,
                                       bpe_encoder_.get(), hotwords_, boost_scores_,
                                       config_.hotwords_score);
  // No stream is made without a graph, so callers must be ready for a null result.
  if (!graph) return nullptr;
  auto stream = MakeOnlineStream(config_.feat_config, graph);
  InitStream(stream.get());
  return stream;
}

std::unique_ptr<OnlineStream> OnlineRecognizerTransducerNeMoImpl::CreateStream() const {
  auto stream = MakeOnlineStream(config_.feat_config, hotwords_graph_);
  InitStream(stream.get());
  return stream;
}

bool OnlineRecognizerTransducerNeMoImpl::IsReady(OnlineStream *s) const {
  // Read-only accesses go through the const stream, which keeps its result version.
  const OnlineStream &cs = *s;
  // The comparison is strict: with a window of 65 and 112 frames processed, 177 ready frames are
  // not enough and 178 are. The sum is made in 64 bits so that it cannot overflow.
  return static_cast<int64_t>(cs.GetNumProcessedFrames()) + model_->WindowSize() <
         cs.NumFramesReady();
}

// Expects streams for which IsReady holds, because a full window is read from each. The steps are:
// pack features and states into one batch, run the encoder, split the new states per stream,
// search, and only then advance the streams.
void OnlineRecognizerTransducerNeMoImpl::DecodeStreams(OnlineStream **ss, int32_t n) const {
  if (n <= 0) return;
  const int32_t window = model_->WindowSize();
  const int32_t shift = model_->ChunkShift();
  const int32_t feat_dim = ss[0]->FeatureDim();
  const size_t block = static_cast<size_t>(window) * feat_dim;

  // Nothing of a stream changes until the model and the search have run: the
  // frames are read again by the next call and the states are passed as views.
  std::vector<float> features(block * n);
  std::vector<std::vector<Ort::Value>> states(n);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<float> f = ss[i]->GetFrames(ss[i]->GetNumProcessedFrames(), window);
    if (f.size() != block) {
      throw std::runtime_error("A stream's feature dimension differs from the batch's");
    }
    // Stream i owns the floats from block * i up to block * (i + 1). With 65 frames of 80 values a
    // block is 5200, so stream 2 starts at 10400.
    std::copy(f.begin(), f.end(), features.begin() + block * i);
    for (auto &s : ss[i]->GetStates()) states[i].push_back(View(&s));
  }

  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {n, window, feat_dim};
  // The tensor borrows the memory of features, which must stay alive and unresized until
  // RunEncoder returns.
  Ort::Value x = Ort::Value::CreateTensor(memory, features.data(), features.size(), x_shape, 3);
  std::vector<int64_t> prompt_ids = CollectLanguagePromptIds(ss, n);
  std::vector<Ort::Value> out =
      model_->RunEncoder(std::move(x), model_->StackStates(std::move(states)), prompt_ids);

  // Output 0 is the encoder output and stays in out; the outputs after it are the next states and
  // are moved away.
  std::vector<Ort::Value> next(std::make_move_iterator(out.begin() + 1),
                               std::make_move_iterator(out.end()));
  std::vector<std::vector<Ort::Value>> unstacked = model_->UnStackStates(std::move(next));
  // Both shape checks come before the search, so a mismatch throws while the streams still hold
  // their old position and states.
  if (static_cast<int32_t>(unstacked.size()) != n) {
    throw std::runtime_error("The encoder returned states of " +
                             std::to_string(unstacked.size()) + " streams for " +
                             std::to_string(n));
  }
  std::vector<int64_t> out_shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
  if (out_shape.size() != 3 || out_shape[0] != n) {
    throw std::runtime_error("The encoder output must be [N, D, T] with N = " +
                             std::to_string(n));
  }
  // [N, D, T'] -> [N, T', D]
  Ort::Value encoder_out = Transpose12(model_->Allocator(), &out[0]);
  decoder_->Decode(std::move(encoder_out), ss, n);

  for (int32_t i = 0; i < n; ++i) {
    // The position advances by the shift, not the window. If the window is 65 and the shift 56,
    // the next call reads the last 9 frames again.
    ss[i]->GetNumProcessedFrames() += shift;
    ss[i]->SetStates(std::move(unstacked[i]));
  }
}

// Tags are removed only from the returned result; the stream's own tokens keep them, so the search
// state is not disturbed.
OnlineRecognizerResult OnlineRecognizerTransducerNeMoImpl::GetResult(OnlineStream *s) const {
  const OnlineStream &cs = *s;
  const OnlineTransducerDecoderResult &r = cs.GetResult();
  bool has_tag = false;
  if (!language_token_ids_.empty()) {
    for (int64_t t : r.tokens) has_tag = has_tag || language_token_ids_.count(t) > 0;
  }
  // Only a result with tags is copied (a copy would also clone the beam).
  auto convert = [this, &cs](const OnlineTransducerDecoderResult &src) {
    // The 10 is the frame shift in milliseconds. With a subsampling factor of 8, output frame 25
    // is at 25 x 10 / 1000 x 8 = 2 seconds.
    return ConvertTransducerResult(src, sym_, 10, model_->SubsamplingFactor(),
                                   cs.GetCurrentSegment(), cs.GetStartFrameIndex());
  };
  OnlineRecognizerResult result =
      has_tag ? convert(RemoveLanguageTokens(r, language_token_ids_)) : convert(r);
  result.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(result.text)));
  return result;
}

bool OnlineRecognizerTransducerNeMoImpl::IsEndpoint(OnlineStream *s) const {
  if (!config_.enable_endpoint) return false;
  const OnlineStream &cs = *s;
  // Blanks are counted in encoder output frames, while the endpoint rules get feature frames of
  // 0.01 s. With a factor of 8, 15 trailing blanks become 120 frames, or 1.2 s.
  int32_t trailing = cs.GetResult().num_trailing_blanks * model_->SubsamplingFactor();
  return endpoint_.IsEndpoint(cs.GetNumProcessedFrames(), trailing, 0.01f);
}

void OnlineRecognizerTransducerNeMoImpl::Reset(OnlineStream *s) const {
  // Must precede the clearing below, which empties the tokens. A segment without tokens does not
  // use up a segment number.
  if (!s->GetResult().tokens.empty()) ++s->GetCurrentSegment();
  s->GetResult() = OnlineTransducerDecoderResult();
  InitStream(s);
  // The stored decoder output belongs to the states just replaced, so it is dropped with them.
  s->SetNeMoDecoderOut(Ort::Value{nullptr});
  s->Reset();
}

}  // namespace tovana

/*
 * Recognizes speech with a streaming transducer: batches of feature chunks go through the encoder,
 * and a search decoder chosen at construction extends each stream's hypotheses. The constructor
 * loads the model and tokens, then prepares hotwords and language model if beam search is
 * selected, and finally tries the three networks on zeros. Each stream owns its encoder states,
 * search result and position; they are set up by InitOnlineStream, advanced by DecodeStreams and
 * renewed between segments by Reset. A stream should pass IsReady before it joins a batch, since
 * decoding asks it for a whole chunk.
 */
#include "csrc/online-recognizer-transducer-impl.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "csrc/feature-extractor.h"
#include "csrc/feature-normalization.h"
#include "csrc/file-utils.h"
#include "csrc/hotwords-encoder.h"
#include "csrc/macros.h"
#include "csrc/online-lm.h"
#include "csrc/online-transducer-greedy-search-decoder.h"
#include "csrc/online-transducer-modified-beam-search-decoder.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"
#include "vennik/csrc/bpe-tokenizer.h"

namespace tovana {

namespace {

SymbolTable LoadTokens(const OnlineModelConfig &mc) {
  // The in-memory table takes precedence over the path.
  if (!mc.tokens_buf.empty()) return SymbolTable(mc.tokens_buf, false);
  return SymbolTable(mc.tokens, true);
}

// Bytes outside printable ASCII are listed as "<0xHH>".
std::string ReadableToken(const std::string &s) {
  // Longer symbols are returned unchanged, even if they are not ASCII; a lone byte such as 0xE4 is
  // not a readable character and becomes "<0xE4>".
  if (s.size() != 1) return s;
  auto b = static_cast<unsigned char>(s[0]);
  if (b >= 0x20 && b <= 0x7E) return s;
  char buf[8];
  std::snprintf(buf, sizeof(buf), "<0x%X>", b);
  return buf;
}

}  // namespace

OnlineRecognizerResult ConvertTransducerResult(const OnlineTransducerDecoderResult &src,
                                               const SymbolTable &sym, float frame_shift_ms,
                                               int32_t subsampling_factor, int32_t segment,
                                               int32_t frames_since_start) {
  OnlineRecognizerResult r;
  std::string text;
  std::vector<size_t> kept;  // entries of src.tokens that are not "<unk>"
  for (size_t i = 0; i < src.tokens.size(); ++i) {
    std::string s = sym.GetSymbol(static_cast<int32_t>(src.tokens[i]));
    if (s == "<unk>") continue;
    // The text collects the raw bytes, not the readable form, so that a character spread over
    // several single-byte tokens comes together again.
    text += s;
    r.tokens.push_back(ReadableToken(s));
    kept.push_back(i);
  }
  // Lists parallel to the tokens lose the same entries, so timestamps and
  // probabilities stay aligned; any other list is copied as it is.
  auto select = [&src, &kept](const auto &list) {
    // For five tokens with "<unk>" at index 2, kept is 0, 1, 3, 4 and a list of five shrinks to
    // those entries. A list of another length cannot be matched to tokens by index.
    if (list.size() != src.tokens.size()) return list;
    std::decay_t<decltype(list)> out;
    out.reserve(kept.size());
    for (size_t i : kept) out.push_back(list[i]);
    return out;
  };
  // Seconds per encoder output frame: 10 ms and a subsampling of 4 give 0.04, so frame 25 lies at
  // 1.0 s.
  const float factor =
      static_cast<float>(frame_shift_ms / 1000.0 * static_cast<double>(subsampling_factor));
  for (int32_t f : select(src.timestamps)) r.timestamps.push_back(static_cast<float>(f) * factor);
  r.ys_probs = select(src.ys_probs);
  r.lm_probs = select(src.lm_probs);
  r.context_scores = select(src.context_scores);

  // Byte-level symbols have to be decoded first, because the removal of spaces needs to see the
  // real CJK characters.
  if (sym.IsByteBpe()) text = sym.DecodeByteBpe(text);
  r.text = RemoveSpacesBetweenCjkChars(text);
  r.num_trailing_blanks = src.num_trailing_blanks;
  r.segment = segment;
  // Counted in feature frames, so the subsampling factor plays no part: 250 frames of 10 ms are
  // 2.5 s.
  r.start_time = static_cast<float>(frames_since_start * frame_shift_ms / 1000.0);
  return r;
}

OnlineRecognizerTransducerImpl::OnlineRecognizerTransducerImpl(
    const OnlineRecognizerConfig &config)
    : OnlineRecognizerImpl(config),
      config_(config),
      model_(OnlineTransducerModel::Create(config.model_config)),
      sym_(LoadTokens(config.model_config)),
      endpoint_(config.endpoint_config) {
  CheckTokenTable(sym_, model_->VocabSize());
  // Has to be known before either decoder is built, as both receive it; without the symbol unk_id_
  // keeps its initial value.
  if (sym_.Contains("<unk>")) unk_id_ = sym_.GetId("<unk>");
  // Set in config_ alone, which is what the front-end check, the streams and DecodeStreams read.
  if (model_->UseWhisperFeature()) config_.feat_config.is_whisper = true;
  // Before the model sizes anything by the feature dimension.
  CheckFrontEnd(config_.feat_config);
  model_->SetFeatureDim(config.feat_config.feature_dim);

  // Hotwords, the BPE encoder and the language model exist only for this method. With greedy
  // search hotwords_graph_ stays null and the hotword settings are not read.
  if (config.decoding_method == "modified_beam_search") {
    const OnlineModelConfig &mc = config.model_config;
    // Mistakes in these settings are found here, so creation fails instead of
    // the first stream or decode.
    if (!IsKnownModelingUnit(mc.modeling_unit)) {
      char msg[512];
      std::snprintf(msg, sizeof(msg),
                    "modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given %s",
                    mc.modeling_unit.c_str());
      throw std::runtime_error(msg);
    }
    if (!mc.bpe_vocab.empty()) {
      if (!FileExists(mc.bpe_vocab)) {
        throw std::runtime_error("bpe_vocab: '" + mc.bpe_vocab + "' does not exist");
      }
      // Built ahead of the hotwords, whose encoding uses it.
      bpe_encoder_ = std::make_unique<vennik::BpeTokenizer>(
          mc.bpe_vocab, static_cast<int32_t>(std::thread::hardware_concurrency()));
    }
    // Hotwords given as text win over the hotwords file.
    if (!config.hotwords_buf.empty()) {
      InitHotwordsFromBufStr();
    } else if (!config.hotwords_file.empty()) {
      InitHotwords();
    }
    // Created before the decoder, which is handed raw pointers to lm_ and model_. This object
    // keeps owning both, so they must not be replaced while decoder_ is in use. Without a
    // configured model the decoder gets a null lm_.
    if (!config.lm_config.model.empty()) lm_ = OnlineLM::Create(config.lm_config);
    decoder_ = std::make_unique<OnlineTransducerModifiedBeamSearchDecoder>(
        model_.get(), lm_.get(), config.max_active_paths, config.lm_config.scale,
        config.lm_config.shallow_fusion, unk_id_, config.blank_penalty,
        config.temperature_scale);
  } else if (config.decoding_method == "greedy_search") {
    decoder_ = std::make_unique<OnlineTransducerGreedySearchDecoder>(
        model_.get(), unk_id_, config.blank_penalty, config.temperature_scale);
  } else {
    throw std::runtime_error("Unsupported decoding method: " + config.decoding_method);
  }
  // Needs decoder_, because making a stream and building the decoder input both start from its
  // initial result.
  CheckJoinerWidth();
}

void OnlineRecognizerTransducerImpl::CheckJoinerWidth() const {
  // A joiner may declare its output width symbolically, which the load check
  // cannot compare with "vocab_size". One chunk of zeros through the three
  // models shows the real width; the joiner call refuses a wrong one.
  auto stream = CreateStream();
  const int32_t chunk_size = model_->ChunkSize();
  const int32_t feat_dim = stream->FeatureDim();
  std::vector<float> features(static_cast<size_t>(chunk_size) * feat_dim, 0.0f);
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {1, chunk_size, feat_dim};
  // Wraps features without copying, as the tensor below wraps processed; both must outlive the
  // encoder call.
  Ort::Value x = Ort::Value::CreateTensor(memory, features.data(), features.size(), x_shape, 3);
  int64_t processed = 0;
  int64_t p_shape[] = {1};
  Ort::Value p = Ort::Value::CreateTensor(memory, &processed, 1, p_shape, 1);
  auto out = model_->RunEncoder(std::move(x), Views(&stream->GetStates()), std::move(p));
  const std::vector<int64_t> shape = out.first.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 3 || shape[1] < 1) return;  // no frame to score
  Ort::Value frame = GetEncoderOutFrame(model_->Allocator(), &out.first, 0);
  Ort::Value decoder_out =
      model_->RunDecoder(model_->BuildDecoderInput({decoder_->InitialResult()}));
  // The scores are dropped: what matters is whether the call throws, which then makes the
  // constructor fail.
  model_->RunJoiner(std::move(frame), std::move(decoder_out));
}

OnlineRecognizerTransducerImpl::~OnlineRecognizerTransducerImpl() = default;

void OnlineRecognizerTransducerImpl::InitHotwords() {
  std::ifstream is = OpenInputFile(config_.hotwords_file);
  // A file that cannot be opened stops creation, whereas single hotwords that cannot be encoded
  // are logged and left out.
  if (!is) {
    throw std::runtime_error("Open hotwords file failed: " + config_.hotwords_file);
  }
  if (!BuildHotwordsGraph(is)) {
    TOVANA_LOGE("Failed to encode some hotwords, skip them already, see logs above for details.");
  }
}

void OnlineRecognizerTransducerImpl::InitHotwordsFromBufStr() {
  std::istringstream is(config_.hotwords_buf);
  if (!BuildHotwordsGraph(is)) {
    TOVANA_LOGE("Failed to encode some hotwords, skip them already, see logs above for details.");
  }
}

bool OnlineRecognizerTransducerImpl::BuildHotwordsGraph(std::istream &is) {
  // The encoded words and their scores stay in members because CreateStream with hotwords passes
  // them on when it builds a stream's own graph.
  bool ok = EncodeHotwords(is, config_.model_config.modeling_unit, sym_, bpe_encoder_.get(),
                           &hotwords_, &boost_scores_);
  // Built even when nothing survived, so every stream decodes with a graph.
  hotwords_graph_ =
      std::make_shared<ContextGraph>(hotwords_, config_.hotwords_score, boost_scores_);
  return ok;
}

std::unique_ptr<OnlineStream> OnlineRecognizerTransducerImpl::CreateStream(
    const std::string &hotwords) const {
  auto graph = BuildStreamContextGraph(hotwords, config_.model_config.modeling_unit, sym_,
                                       bpe_encoder_.get(), hotwords_, boost_scores_,
                                       config_.hotwords_score);
  // Failure is reported as a null stream rather than an exception, so the caller has to test for
  // it.
  if (!graph) return nullptr;
  auto stream = MakeOnlineStream(config_.feat_config, graph);
  InitOnlineStream(stream.get());
  return stream;
}

void OnlineRecognizerTransducerImpl::TieToContextGraph(OnlineStream *s,
                                                       OnlineTransducerDecoderResult *r) const {
  // Greedy search does not follow the graph, so there is nothing to tie.
  if (config_.decoding_method != "modified_beam_search") return;
  const ContextGraphPtr &graph = s->GetContextGraph();
  if (!graph) return;
  // The decoder's initial result knows no stream, yet streams may have different graphs. Each
  // hypothesis is therefore placed at the root of its own stream's graph, from where hotword
  // matching starts.
  for (auto &kv : r->hyps) kv.second.context_state = graph->Root();
}

std::unique_ptr<OnlineStream> OnlineRecognizerTransducerImpl::CreateStream() const {
  auto stream = MakeOnlineStream(config_.feat_config, hotwords_graph_);
  InitOnlineStream(stream.get());
  return stream;
}

void OnlineRecognizerTransducerImpl::InitOnlineStream(OnlineStream *stream) const {
  OnlineTransducerDecoderResult r = decoder_->InitialResult();
  // Tied before the result is handed over, so the stream's first decode already finds valid graph
  // states.
  TieToContextGraph(stream, &r);
  stream->SetResult(r);
  stream->SetStates(model_->GetEncoderInitStates());
}

bool OnlineRecognizerTransducerImpl::IsReady(OnlineStream *s) const {
  // Read-only accesses go through the const stream, which keeps its result version.
  const OnlineStream &cs = *s;
  // One frame more than a chunk is required: at 100 processed frames and a chunk of 45, the stream
  // is ready from 146 on. The sum is taken in 64 bits so it cannot overflow.
  return int64_t{cs.GetNumProcessedFrames()} + model_->ChunkSize() < cs.NumFramesReady();
}

void OnlineRecognizerTransducerImpl::DecodeStreams(OnlineStream **ss, int32_t n) const {
  if (n <= 0) return;
  const int32_t chunk_size = model_->ChunkSize();
  const int32_t chunk_shift = model_->ChunkShift();
  // The first stream sets the feature dimension for the whole batch, so all streams must share it.
  const int32_t feat_dim = ss[0]->FeatureDim();

  // Everything is computed on copies and views; the streams change only after
  // the models ran, so a call that throws leaves them as they were.
  std::vector<OnlineTransducerDecoderResult> results;
  results.reserve(n);
  std::vector<float> features(static_cast<size_t>(n) * chunk_size * feat_dim);
  std::vector<std::vector<Ort::Value>> states(n);
  std::vector<int64_t> processed(n);

  bool has_context_graph = false;
  for (int32_t i = 0; i < n; ++i) {
    // A single stream with a graph sends the whole batch to the Decode overload that also receives
    // the streams.
    has_context_graph = has_context_graph || ss[i]->GetContextGraph() != nullptr;
    const int32_t num_processed = ss[i]->GetNumProcessedFrames();
    std::vector<float> f = ss[i]->GetFrames(num_processed, chunk_size);
    if (config_.feat_config.is_whisper) {
      NormalizeWhisperFeatures(f.data(), chunk_size, feat_dim);
    }
    processed[i] = num_processed;
    // Rows lie one after another: a chunk of 45 frames with 80 features takes 3600 floats, so
    // stream 2 begins at 7200.
    std::copy(f.begin(), f.end(), features.begin() + static_cast<size_t>(i) * f.size());
    results.push_back(ss[i]->GetResult());
    states[i] = Views(&ss[i]->GetStates());
  }

  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {n, chunk_size, feat_dim};
  // The tensor refers to the memory of features, and the one below to processed, so neither vector
  // may be resized or freed before the encoder has run.
  Ort::Value x =
      Ort::Value::CreateTensor(memory, features.data(), features.size(), x_shape, 3);
  int64_t p_shape[] = {n};
  Ort::Value p = Ort::Value::CreateTensor(memory, processed.data(), processed.size(), p_shape, 1);

  // A batch of one passes its state views through: stacking and splitting them
  // would only copy every tensor twice.
  std::vector<Ort::Value> stacked =
      n == 1 ? std::move(states[0]) : model_->StackStates(states);
  auto [encoder_out, next_states] =
      model_->RunEncoder(std::move(x), std::move(stacked), std::move(p));

  if (has_context_graph) {
    decoder_->Decode(std::move(encoder_out), ss, &results);
  } else {
    decoder_->Decode(std::move(encoder_out), &results);
  }

  std::vector<std::vector<Ort::Value>> unstacked;
  if (n == 1) {
    unstacked.push_back(std::move(next_states));
  } else {
    unstacked = model_->UnStackStates(next_states);
  }
  // Checked before the first stream is touched: the loop below indexes unstacked by stream, and a
  // mismatch found halfway would leave part of the batch advanced.
  if (static_cast<int32_t>(unstacked.size()) != n) {
    throw std::runtime_error("The encoder returned states of " +
                             std::to_string(unstacked.size()) + " streams for " +
                             std::to_string(n));
  }
  for (int32_t i = 0; i < n; ++i) {
    // Moves by the shift, not the chunk size, so consecutive chunks overlap by the difference: 13
    // frames for a chunk of 45 and a shift of 32.
    ss[i]->GetNumProcessedFrames() += chunk_shift;
    ss[i]->GetResult() = std::move(results[i]);
    ss[i]->SetStates(std::move(unstacked[i]));
  }
}

OnlineRecognizerResult OnlineRecognizerTransducerImpl::GetResult(OnlineStream *s) const {
  const OnlineStream &cs = *s;
  // Works on a separate result, so asking for text in the middle of a segment does not disturb the
  // ongoing search.
  OnlineTransducerDecoderResult r = decoder_->FinalPath(cs.GetResult());
  // The frame shift is 10 ms and the subsampling 4 here, whatever the features say.
  OnlineRecognizerResult result = ConvertTransducerResult(r, sym_, 10, 4, cs.GetCurrentSegment(),
                                                          cs.GetStartFrameIndex());
  result.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(result.text)));
  return result;
}

bool OnlineRecognizerTransducerImpl::IsEndpoint(OnlineStream *s) const {
  if (!config_.enable_endpoint) return false;
  const OnlineStream &cs = *s;
  int32_t num_processed = cs.GetNumProcessedFrames();
  // Trailing blank output frames become feature frames by the fixed factor 4.
  int32_t trailing_silence = cs.GetResult().num_trailing_blanks * 4;
  // Both counts are in feature frames; 50 blank output frames arrive here as 200.
  return endpoint_.IsEndpoint(num_processed, trailing_silence, 0.01f);
}

void OnlineRecognizerTransducerImpl::Reset(OnlineStream *s) const {
  const int32_t context_size = model_->ContextSize();
  // A reference into the stream, valid as the old result only until the assignment near the end.
  // Whatever is carried over must be taken before that.
  const OnlineTransducerDecoderResult &old = s->GetResult();
  const int32_t num_tokens = static_cast<int32_t>(old.tokens.size());
  // The token list begins with context_size entries of context, so only a longer one holds
  // something decoded in this segment. A list ending in 0 does not advance the segment number.
  if (num_tokens > context_size && old.tokens.back() != 0) {
    ++s->GetCurrentSegment();
  }

  OnlineTransducerDecoderResult fresh = decoder_->InitialResult();
  // The last tokens stay as context for the next segment. With a context size of 2, the tokens 0,
  // 0, 17, 42, 9 leave 42, 9, which the next Reset again treats as an empty segment if nothing
  // follows.
  if (num_tokens > context_size) {
    for (const auto &kv : old.hyps) {
      const Hypothesis &h = kv.second;
      // The minimum keeps the start iterator inside ys when a hypothesis is shorter than the
      // context. The log probability is kept, so the paths enter the new segment with their old
      // scores.
      std::vector<int64_t> ys(h.ys.end() - std::min<size_t>(context_size, h.ys.size()),
                              h.ys.end());
      fresh.hyps.Add(Hypothesis(std::move(ys), h.log_prob));
    }
    fresh.tokens.assign(old.tokens.end() - context_size, old.tokens.end());
  } else if (config_.reset_encoder) {
    s->SetStates(model_->GetEncoderInitStates());
  }
  // Comes after the hypotheses are added, since those carried over also have to restart at the
  // root.
  TieToContextGraph(s, &fresh);
  // The decoder output belongs to the last context tokens: it carries over only
  // when the new context is the same, never onto the padding of an empty segment.
  const bool same_context =
      num_tokens >= context_size &&
      std::equal(fresh.tokens.begin(), fresh.tokens.end(), old.tokens.end() - context_size);
  // Copied, not shared with the old result, which the next statement overwrites.
  if (same_context) fresh.decoder_out = CopyConstructValue(old.decoder_out);
  s->GetResult() = std::move(fresh);
  s->Reset();
}

void OnlineRecognizerTransducerImpl::WarmpUpRecognizer(int32_t warmup, int32_t mbs) const {
  // A count outside 1 to 100 or an empty batch skips the warm-up silently.
  if (warmup <= 0 || warmup > 100 || mbs < 1) return;
  const int32_t chunk_size = model_->ChunkSize();
  const int32_t feat_dim = config_.feat_config.feature_dim;
  std::vector<float> features(static_cast<size_t>(mbs) * chunk_size * feat_dim, 0.0f);
  std::vector<OnlineTransducerDecoderResult> results;
  // The results are local and reused from round to round, so each round extends the previous one
  // and no stream is involved.
  for (int32_t i = 0; i < mbs; ++i) results.push_back(decoder_->InitialResult());

  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {mbs, chunk_size, feat_dim};
  int64_t p_shape[] = {mbs};
  for (int32_t k = 0; k < warmup; ++k) {
    std::vector<std::vector<Ort::Value>> states;
    // Made anew in each round because stacking takes them by move.
    for (int32_t i = 0; i < mbs; ++i) states.push_back(model_->GetEncoderInitStates());
    Ort::Value x =
        Ort::Value::CreateTensor(memory, features.data(), features.size(), x_shape, 3);
    // The encoders read no processed-frame counts here; zeros stand in for them.
    Ort::Value p = Ort::Value::CreateTensor<int64_t>(model_->Allocator(), p_shape, 1);
    Fill(&p, int64_t{0});
    auto out = model_->RunEncoder(std::move(x), model_->StackStates(std::move(states)),
                                  std::move(p));
    // No streams exist here, so the overload without them is used and hotword graphs take no part.
    decoder_->Decode(std::move(out.first), &results);
  }
}

}  // namespace tovana

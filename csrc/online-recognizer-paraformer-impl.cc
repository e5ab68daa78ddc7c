/*
 * Turns a stream's feature frames into token ids chunk by chunk, and the ids into text. The
 * constructor overrides some front-end settings, compares the model's metadata with the
 * configuration and the token table, and runs both networks once on zeros, so a mismatch shows
 * before a stream exists. For a stream that IsReady accepts, decoding works on local copies of the
 * stream's caches and writes them back together at the end. Position, caches, decoder states and
 * result live in the stream, not in the recognizer, so Reset can start a new segment by clearing
 * them there.
 */
#include "csrc/online-recognizer-paraformer-impl.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/feature-extractor.h"
#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/paraformer-steps.h"

namespace tovana {

namespace {

// Checked before anything is loaded; the features are the model's own.
OnlineRecognizerConfig ParaformerConfig(const OnlineRecognizerConfig &config) {
  // config_ is the first member to be initialised, so an unsupported method throws before the
  // model and the token table are loaded.
  if (config.decoding_method != "greedy_search") {
    throw std::runtime_error("Unsupported decoding method: " + config.decoding_method +
                             ". Support only greedy_search at present");
  }
  // The overrides go into a copy: the base class and the model are built from the caller's
  // configuration, while the streams and the front-end check use this one.
  OnlineRecognizerConfig c = config;
  c.feat_config.normalize_samples = false;  // samples in the 16-bit range
  c.feat_config.window_type = "hamming";
  c.feat_config.high_freq = 0;
  c.feat_config.snip_edges = true;
  return c;
}

SymbolTable LoadTokens(const OnlineModelConfig &mc) {
  // A non-empty tokens_buf wins; the path in mc.tokens is then not used.
  if (!mc.tokens_buf.empty()) return SymbolTable(mc.tokens_buf, false);
  return SymbolTable(mc.tokens, true);
}

bool IsAscii(const std::string &s) {
  // The first byte decides, because UTF-8 starts a multi-byte character with a byte of 0x80 or
  // more. An empty symbol counts as ASCII and so gets a blank in front of it like a word.
  return s.empty() || static_cast<unsigned char>(s[0]) < 0x80;
}

}  // namespace

OnlineRecognizerResult ConvertParaformerResult(const OnlineParaformerDecoderResult &src,
                                               const SymbolTable &sym) {
  // Example: "hel@@", "lo", "你", "好", "ok" become " hello 你好 ok", while r.tokens keeps the five
  // symbols as they are, markers included.
  OnlineRecognizerResult r;
  std::string text;
  bool glue = false;
  std::string previous;
  for (size_t i = 0; i < src.tokens.size(); ++i) {
    std::string s = sym.GetSymbol(src.tokens[i]);
    r.tokens.push_back(s);
    // The marker is tested before the script, so a non-ASCII piece ending in "@@" is glued as
    // well. The size test keeps the compare offset from wrapping around on shorter symbols.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "@@") == 0) {
      std::string piece = s.substr(0, s.size() - 2);
      if (glue) {
        text += piece;
      } else {
        text += " " + piece;
        glue = true;
      }
    } else if (!IsAscii(s)) {
      glue = false;
      // previous is the raw symbol with its marker, so a non-ASCII symbol after "hel@@" is still
      // set off by a blank. The test of i keeps that blank away from the very first symbol, where
      // previous is empty and would count as ASCII.
      if (i > 0 && IsAscii(previous)) text += " ";
      text += s;
    } else if (glue) {
      glue = false;
      text += s;
    } else {
      text += " " + s;
    }
    previous = std::move(s);
  }
  r.text = std::move(text);
  return r;
}

OnlineRecognizerParaformerImpl::OnlineRecognizerParaformerImpl(
    const OnlineRecognizerConfig &config)
    : OnlineRecognizerImpl(config),
      config_(ParaformerConfig(config)),
      model_(config.model_config),
      sym_(LoadTokens(config.model_config)),
      endpoint_(config.endpoint_config) {
  // Takes config_, not config, so that the overridden settings are the ones checked.
  CheckFrontEnd(config_.feat_config);
  // Every stacked frame is normalised element by element.
  const int64_t stacked =
      int64_t{model_.LfrWindowSize()} * config_.feat_config.feature_dim;
  // The stacked frame is the window laid end to end: a window of 7 over 80 features needs 560
  // means.
  if (static_cast<int64_t>(model_.NegativeMean().size()) != stacked) {
    TOVANA_FATAL("'neg_mean' has %d values, but 'lfr_window_size' %d x feature_dim %d is %lld",
                 static_cast<int32_t>(model_.NegativeMean().size()), model_.LfrWindowSize(),
                 config_.feat_config.feature_dim, static_cast<long long>(stacked));
  }
  const int32_t vocab_size = model_.VocabSize();
  const int32_t num_symbols = sym_.NumSymbols();
  // A smaller table would leave ids the model can emit without a symbol, so it is refused. Surplus
  // symbols are merely logged, since the model's vocabulary does not reach them.
  if (num_symbols < vocab_size) {
    throw std::runtime_error("The token table has " + std::to_string(num_symbols) +
                             " tokens, but the model's vocabulary has " +
                             std::to_string(vocab_size));
  }
  if (num_symbols > vocab_size) {
    TOVANA_LOGE("The token table has %d tokens, more than the model's vocabulary of %d",
                num_symbols, vocab_size);
  }
  // Comes last because it needs the model, the feature dimension and the chunk sizes, which are
  // all initialised by now.
  RunModelsOnZeros();
}

OnlineRecognizerParaformerImpl::~OnlineRecognizerParaformerImpl() = default;

std::unique_ptr<OnlineStream> OnlineRecognizerParaformerImpl::CreateStream() const {
  auto stream = MakeOnlineStream(config_.feat_config);
  // Starts with an empty result. The caches need no setup here, since DecodeStream puts zeros in
  // place of those it finds empty.
  stream->SetParaformerResult({});
  return stream;
}

bool OnlineRecognizerParaformerImpl::IsReady(OnlineStream *s) const {
  const int64_t processed = s->GetNumProcessedFrames();
  const int64_t ready = s->NumFramesReady();
  // The comparison is strict: with nothing processed, 61 ready frames are not enough and the 62nd
  // starts the decode.
  if (chunk_size_ + processed < ready) return true;
  // After the end of input any rest will do. With exactly 61 frames left, a full chunk advances by
  // 60, and the one remaining frame makes the stream ready once more.
  if (s->GetOptionInt("is_final", 0) != 0) return processed < ready;
  return false;
}

void OnlineRecognizerParaformerImpl::DecodeStreams(OnlineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

void OnlineRecognizerParaformerImpl::DecodeStream(OnlineStream *s) const {
  const int32_t p = s->GetNumProcessedFrames();
  const int32_t remaining = s->NumFramesReady() - p;
  const int32_t dim = config_.feat_config.feature_dim;

  // 1. The chunk; consecutive chunks share one frame.
  std::vector<float> frames;
  // Moving on by 60 keeps the stacking windows evenly spaced across chunks. With a window of 7 and
  // a shift of 6 they start at 0, 6, up to 54, and the next chunk continues at 60.
  int32_t advance = chunk_size_ - 1;
  if (s->GetOptionInt("is_final", 0) != 0 && remaining < chunk_size_) {
    frames = s->GetFrames(p, remaining);
    // A short tail is padded with zero frames to the full chunk, but the position moves by the
    // real frames alone: 20 remaining frames get 41 of padding and advance by 20, after which
    // IsReady turns false.
    frames.resize(static_cast<size_t>(chunk_size_) * dim, 0.0f);
    advance = remaining;
  } else {
    frames = s->GetFrames(p, chunk_size_);
  }

  // 2.-4. Low frame rate, normalisation, positional code.
  const int32_t window = model_.LfrWindowSize();
  const int32_t shift = model_.LfrWindowShift();
  std::vector<float> lfr = StackLowFrameRate(frames.data(), chunk_size_, dim, window, shift);
  ApplyCmvn(model_.NegativeMean(), model_.InverseStdDev(), &lfr);
  const int64_t stacked = int64_t{window} * dim;
  // The position continues across chunks, counted from 1 in stacked frames: with a shift of 6, the
  // chunk at p = 60 starts at 11, right after the ten positions of the first chunk.
  AddPositionalCode(p / shift + 1, static_cast<int32_t>(stacked), &lfr);

  // 5. Left and right context in front of the chunk.
  const size_t context = static_cast<size_t>(left_chunk_size_ + right_chunk_size_) * stacked;
  std::vector<float> x = s->GetParaformerFeatCache();
  // A cache of the wrong size, such as the empty one of a new stream, is replaced by zeros.
  if (x.size() != context) x.assign(context, 0.0f);
  x.insert(x.end(), lfr.begin(), lfr.end());
  // The last 8 stacked frames are saved for the next chunk. With 10 new frames x has 18, so the
  // next chunk starts 10 frames further on and sees these 8 again.
  std::vector<float> feat_cache(x.end() - context, x.end());

  // 6. Encoder.
  std::vector<Ort::Value> enc = RunEncoder(&x, stacked);
  std::vector<int64_t> enc_shape = enc[0].GetTensorTypeAndShapeInfo().GetShape();
  const int64_t num_out = enc_shape[1];
  const int64_t enc_dim = enc_shape[2];
  const float *alpha_data = enc[2].GetTensorData<float>();
  // Copied because the weights are edited next. Zeroing those of the context frames keeps a frame
  // that two chunks see from counting twice.
  std::vector<float> alphas(alpha_data, alpha_data + num_out);
  ZeroContextWeights(left_chunk_size_, right_chunk_size_, alphas.data(),
                     static_cast<int32_t>(num_out));

  // 7. Integrate and fire, on copies of the stream's caches.
  std::vector<float> cache = s->GetParaformerEncoderOutCache();
  if (cache.size() != static_cast<size_t>(enc_dim)) cache.assign(enc_dim, 0.0f);
  const std::vector<float> &alpha_cache = s->GetParaformerAlphaCache();
  float integrate = alpha_cache.empty() ? 0.0f : alpha_cache[0];
  // Updates cache and integrate in place, so weight that has not fired yet carries over to the
  // next chunk. It reads enc[0] and therefore has to run before enc is moved into the decoder.
  std::vector<float> embeddings =
      IntegrateAndFire(alphas.data(), enc[0].GetTensorData<float>(),
                       static_cast<int32_t>(num_out), static_cast<int32_t>(enc_dim), &cache,
                       &integrate);
  const int64_t num_tokens = static_cast<int64_t>(embeddings.size()) / enc_dim;

  // 8. Decoder, when a token fired.
  OnlineParaformerDecoderResult result = s->GetParaformerResult();
  std::vector<Ort::Value> next_states;
  if (num_tokens > 0) {
    std::vector<Ort::Value> states;
    std::vector<Ort::Value> &stream_states = s->GetStates();
    if (stream_states.empty()) {
      states = InitialDecoderCaches();
    } else {
      // Views: the stream keeps its caches should the decoder fail.
      for (Ort::Value &v : stream_states) states.push_back(View(&v));
    }
    std::vector<Ort::Value> out = RunDecoder(std::move(enc), &embeddings, num_tokens, enc_dim,
                                             std::move(states));
    const int64_t *ids = out[1].GetTensorData<int64_t>();
    bool emitted = false;
    for (int64_t i = 0; i < num_tokens; ++i) {
      // An id outside the token ids' range names no token.
      if (ids[i] == 0 || ids[i] < std::numeric_limits<int32_t>::min() ||
          ids[i] > std::numeric_limits<int32_t>::max()) {
        continue;
      }
      result.tokens.push_back(static_cast<int32_t>(ids[i]));
      emitted = true;
    }
    // This is the start of the chunk, not the frame of the token, so the trailing count is already
    // 60 right after a full chunk that emitted.
    if (emitted) result.last_non_blank_frame_index = p;
    for (size_t i = 2; i < out.size(); ++i) next_states.push_back(std::move(out[i]));
  }

  // Both networks ran: commit.
  s->GetNumProcessedFrames() += advance;
  s->GetParaformerFeatCache() = std::move(feat_cache);
  s->GetParaformerEncoderOutCache() = std::move(cache);
  s->GetParaformerAlphaCache().assign(1, integrate);
  // Without a token the decoder did not run and next_states is empty; storing it would wipe the
  // stream's decoder caches.
  if (num_tokens > 0) {
    s->SetStates(std::move(next_states));
    s->SetParaformerResult(result);
  }
}

std::vector<Ort::Value> OnlineRecognizerParaformerImpl::RunEncoder(std::vector<float> *x,
                                                                   int64_t stacked) const {
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const int32_t num_frames = static_cast<int32_t>(x->size() / stacked);
  int64_t x_shape[] = {1, num_frames, stacked};
  int32_t x_length = num_frames;
  int64_t length_shape[] = {1};
  // The tensors only wrap x and x_length, so both have to stay alive until the call returns.
  std::vector<Ort::Value> enc = model_.ForwardEncoder(
      Ort::Value::CreateTensor(memory, x->data(), x->size(), x_shape, 3),
      Ort::Value::CreateTensor(memory, &x_length, 1, length_shape, 1));

  std::vector<int64_t> enc_shape = enc[0].GetTensorTypeAndShapeInfo().GetShape();
  // The rank is tested first because the other tests index the shape. An encoder width of 0 would
  // make DecodeStream divide by zero.
  if (enc_shape.size() != 3 || enc_shape[0] != 1 || enc_shape[2] < 1 ||
      enc[0].GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error("The encoder output is not a float tensor of shape [1, T, E]");
  }
  const int64_t num_out = enc_shape[1];
  auto alpha_info = enc[2].GetTensorTypeAndShapeInfo();
  // DecodeStream reads num_out floats straight from this tensor, so both count and type must hold.
  if (alpha_info.GetElementCount() != static_cast<size_t>(num_out) ||
      alpha_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error("The encoder gives " + std::to_string(alpha_info.GetElementCount()) +
                             " CIF weights for " + std::to_string(num_out) + " frames");
  }
  return enc;
}

std::vector<Ort::Value> OnlineRecognizerParaformerImpl::InitialDecoderCaches() const {
  std::vector<Ort::Value> caches;
  // The last axis is one less than the kernel size: a kernel of 11 gives 10 cached steps.
  int64_t shape[] = {1, model_.EncoderOutputSize(), model_.DecoderKernelSize() - 1};
  for (int32_t i = 0; i < model_.DecoderNumBlocks(); ++i) {
    Ort::Value v = Ort::Value::CreateTensor<float>(model_.Allocator(), shape, 3);
    Fill(&v, 0.0f);
    caches.push_back(std::move(v));
  }
  return caches;
}

std::vector<Ort::Value> OnlineRecognizerParaformerImpl::RunDecoder(
    std::vector<Ort::Value> enc, std::vector<float> *embeddings, int64_t num_tokens,
    int64_t enc_dim, std::vector<Ort::Value> caches) const {
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t emb_shape[] = {1, num_tokens, enc_dim};
  int32_t emb_length = static_cast<int32_t>(num_tokens);
  int64_t length_shape[] = {1};
  std::vector<Ort::Value> out = model_.ForwardDecoder(
      std::move(enc[0]), std::move(enc[1]),
      Ort::Value::CreateTensor(memory, embeddings->data(), embeddings->size(), emb_shape, 3),
      Ort::Value::CreateTensor(memory, &emb_length, 1, length_shape, 1), std::move(caches));

  auto ids_info = out[1].GetTensorTypeAndShapeInfo();
  // The caller reads num_tokens 64-bit ids through a raw pointer, so a different type or count has
  // to stop here.
  if (ids_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ||
      ids_info.GetElementCount() != static_cast<size_t>(num_tokens)) {
    throw std::runtime_error("The decoder gives " + std::to_string(ids_info.GetElementCount()) +
                             " token ids for " + std::to_string(num_tokens) + " embeddings");
  }
  return out;
}

void OnlineRecognizerParaformerImpl::RunModelsOnZeros() const {
  const int32_t dim = config_.feat_config.feature_dim;
  const int64_t stacked = int64_t{model_.LfrWindowSize()} * dim;
  // The same number of stacked frames as in a real chunk: a window of 7 and a shift of 6 give (61
  // - 7) / 6 + 1 = 10, hence 18 with the context.
  const int64_t lfr_frames =
      (chunk_size_ - model_.LfrWindowSize()) / model_.LfrWindowShift() + 1;
  std::vector<float> x(
      static_cast<size_t>((left_chunk_size_ + right_chunk_size_ + lfr_frames) * stacked), 0.0f);
  std::vector<Ort::Value> enc = RunEncoder(&x, stacked);
  // Silence rarely fires a token: the decoder gets one embedding of zeros.
  const int64_t enc_dim = enc[0].GetTensorTypeAndShapeInfo().GetShape()[2];
  std::vector<float> embedding(static_cast<size_t>(enc_dim), 0.0f);
  std::vector<Ort::Value> out =
      RunDecoder(std::move(enc), &embedding, 1, enc_dim, InitialDecoderCaches());
  // DecodeStream keeps the outputs from index 2 on as the next caches, so there must be one for
  // each block.
  if (out.size() != 2 + static_cast<size_t>(model_.DecoderNumBlocks())) {
    throw std::runtime_error("The decoder gives " + std::to_string(out.size()) +
                             " outputs; with 'decoder_num_blocks' " +
                             std::to_string(model_.DecoderNumBlocks()) + " it must give " +
                             std::to_string(2 + model_.DecoderNumBlocks()));
  }
}

OnlineRecognizerResult OnlineRecognizerParaformerImpl::GetResult(OnlineStream *s) const {
  OnlineRecognizerResult r = ConvertParaformerResult(s->GetParaformerResult(), sym_);
  r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  return r;
}

bool OnlineRecognizerParaformerImpl::IsEndpoint(OnlineStream *s) const {
  if (!config_.enable_endpoint) return false;
  const int32_t processed = s->GetNumProcessedFrames();
  // Both numbers are feature frames: with the last token in the chunk at 120 and 300 frames
  // processed, 180 are trailing.
  const int32_t trailing = processed - s->GetParaformerResult().last_non_blank_frame_index;
  return endpoint_.IsEndpoint(processed, trailing, 0.01f);
}

void OnlineRecognizerParaformerImpl::Reset(OnlineStream *s) const {
  // Must precede the clearing below, which empties the tokens it looks at. A segment without
  // tokens does not use up a number.
  if (!s->GetParaformerResult().tokens.empty()) ++s->GetCurrentSegment();
  s->SetParaformerResult({});
  // Empty states make the next decoder call start from zero caches. Clearing the two caches below
  // drops weight left over from this segment, so it cannot fire in the next one.
  s->SetStates({});
  s->GetParaformerEncoderOutCache().clear();
  s->GetParaformerAlphaCache().clear();
  s->Reset();
}

}  // namespace tovana

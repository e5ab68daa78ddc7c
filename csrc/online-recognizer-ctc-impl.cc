#include "csrc/online-recognizer-ctc-impl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/feature-normalization.h"
#include "csrc/macros.h"
#include "csrc/online-ctc-fst-decoder.h"
#include "csrc/online-ctc-greedy-search-decoder.h"
#include "csrc/onnx-utils.h"

namespace tovana {

namespace {

// A T-one feature frame is 300 ms of raw samples; the model gives ten output
// frames of 30 ms for each.
constexpr int32_t kToneFrameMs = 300;
constexpr int32_t kToneOutputFrameMs = 30;
constexpr int32_t kToneOutputFramesPerFrame = kToneFrameMs / kToneOutputFrameMs;

SymbolTable LoadTokens(const OnlineModelConfig &mc) {
  if (!mc.tokens_buf.empty()) return SymbolTable(mc.tokens_buf, false);
  return SymbolTable(mc.tokens, true);
}

// Single bytes outside printable ASCII are listed as "<0xHH>"; longer symbols
// stay as they are (the JSON writer makes every string valid UTF-8).
std::string ReadableToken(const std::string &s) {
  if (s.size() != 1) return s;
  auto b = static_cast<unsigned char>(s[0]);
  if (b >= 0x20 && b <= 0x7E) return s;
  char buf[8];
  std::snprintf(buf, sizeof(buf), "<0x%X>", b);
  return buf;
}


// Views of a stream's states: the model reads them, and the stream keeps its
// own until the run has succeeded.
std::vector<Ort::Value> ViewsOf(std::vector<Ort::Value> *states) {
  std::vector<Ort::Value> ans;
  ans.reserve(states->size());
  for (auto &s : *states) ans.push_back(View(&s));
  return ans;
}

}  // namespace

OnlineRecognizerResult ConvertCtcResult(const OnlineCtcDecoderResult &src,
                                        const SymbolTable &sym, float frame_shift_ms,
                                        int32_t subsampling_factor, int32_t segment,
                                        int32_t frames_since_start) {
  OnlineRecognizerResult r;
  std::string text;
  for (int64_t id : src.tokens) {
    std::string s = sym.GetSymbol(static_cast<int32_t>(id));
    text += s;
    r.tokens.push_back(ReadableToken(s));
  }
  if (sym.IsByteBpe()) text = sym.DecodeByteBpe(text);
  r.text = std::move(text);

  const float factor =
      static_cast<float>(frame_shift_ms / 1000.0 * static_cast<double>(subsampling_factor));
  r.timestamps.reserve(src.timestamps.size());
  for (int32_t f : src.timestamps) r.timestamps.push_back(static_cast<float>(f) * factor);
  r.num_trailing_blanks = src.num_trailing_blanks;
  r.words = src.words;
  r.segment = segment;
  r.start_time = static_cast<float>(frames_since_start * frame_shift_ms / 1000.0);
  return r;
}

OnlineRecognizerCtcImpl::OnlineRecognizerCtcImpl(const OnlineRecognizerConfig &config)
    : OnlineRecognizerImpl(config),
      config_(config),
      model_(OnlineCtcModel::Create(config.model_config)),
      family_(model_->Family()),
      sym_(LoadTokens(config.model_config)),
      endpoint_(config.endpoint_config) {
  // Feature settings of the family actually built, whatever other paths say.
  FeatureExtractorConfig &feat = config_.feat_config;
  switch (family_) {
    case CtcModelFamily::kWenet:
      feat.normalize_samples = false;  // samples scaled to the 16-bit range
      break;
    case CtcModelFamily::kNeMo:
      feat.low_freq = 0;
      feat.high_freq = 0;
      feat.librosa_style = true;
      feat.remove_dc_offset = false;
      feat.window_type = "hann";
      break;
    case CtcModelFamily::kTone:
      feat.is_t_one = true;
      feat.frame_length_ms = kToneFrameMs;
      feat.frame_shift_ms = kToneFrameMs;
      feat.sampling_rate = 8000;
      break;
    case CtcModelFamily::kRavel2:
      break;
  }
  if (model_->UseWhisperFeature()) feat.is_whisper = true;
  // Settings the front end cannot run are refused here, not at the first stream.
  CheckFrontEnd(feat);

  // Ids the model emits must all have a symbol; extra symbols are harmless.
  const int32_t vocab_size = model_->VocabSize();
  const int32_t num_symbols = sym_.NumSymbols();
  if (num_symbols < vocab_size) {
    throw std::runtime_error("The token table has " + std::to_string(num_symbols) +
                             " entries, but the model's vocabulary has " +
                             std::to_string(vocab_size));
  }
  if (num_symbols > vocab_size) {
    TOVANA_LOGE("The token table has %d entries, more than the model's vocabulary of %d",
                num_symbols, vocab_size);
  }

  InitDecoder();
  // Whisper features take 16 kHz audio whatever the configured rate.
  DecodeSilence(feat.is_whisper ? 16000 : feat.sampling_rate);
}

OnlineRecognizerCtcImpl::~OnlineRecognizerCtcImpl() = default;

void OnlineRecognizerCtcImpl::InitDecoder() {
  int32_t blank_id = -1;
  for (const char *symbol : {"<blk>", "<eps>", "<blank>"}) {
    if (sym_.Contains(symbol)) {
      blank_id = sym_.GetId(symbol);
      break;
    }
  }
  if (blank_id < 0) {
    throw std::runtime_error(
        "We expect that tokens.txt contains the symbol <blk> or <eps> or <blank> and its ID.");
  }
  if (blank_id >= model_->VocabSize()) {
    throw std::runtime_error("The blank has id " + std::to_string(blank_id) +
                             ", outside the model's vocabulary of " +
                             std::to_string(model_->VocabSize()));
  }

  if (!config_.ctc_fst_decoder_config.graph.empty()) {
    // Input label k reads the score of token k - 1: no label may go beyond
    // the model's vocabulary.
    auto fst_decoder =
        std::make_unique<OnlineCtcFstDecoder>(config_.ctc_fst_decoder_config, blank_id);
    if (fst_decoder->MaxInputLabel() > model_->VocabSize()) {
      throw std::runtime_error("The decoding graph '" + config_.ctc_fst_decoder_config.graph +
                               "' has input label " +
                               std::to_string(fst_decoder->MaxInputLabel()) +
                               ", but the model has " + std::to_string(model_->VocabSize()) +
                               " tokens (labels 1 to " + std::to_string(model_->VocabSize()) +
                               ")");
    }
    decoder_ = std::move(fst_decoder);
  } else if (config_.decoding_method == "greedy_search") {
    decoder_ = std::make_unique<OnlineCtcGreedySearchDecoder>(blank_id);
  } else {
    throw std::runtime_error("Unsupported decoding method: " + config_.decoding_method +
                             " for streaming CTC models");
  }
}

std::unique_ptr<OnlineStream> OnlineRecognizerCtcImpl::CreateStream() const {
  auto stream = MakeOnlineStream(config_.feat_config);
  stream->SetStates(model_->GetInitStates());
  stream->SetFasterDecoder(decoder_->CreateFasterDecoder());
  return stream;
}

bool OnlineRecognizerCtcImpl::IsReady(OnlineStream *s) const {
  // Read-only accesses go through the const stream, which keeps its result version.
  const OnlineStream &cs = *s;
  return static_cast<int64_t>(cs.GetNumProcessedFrames()) + model_->ChunkLength() <
         cs.NumFramesReady();
}

void OnlineRecognizerCtcImpl::DecodeStreams(OnlineStream **ss, int32_t n) const {
  if (n <= 0) return;
  if (n != 1 && model_->SupportBatchProcessing()) {
    DecodeBatch(ss, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) DecodeBatch(ss + i, 1);
}

// One model run for the n streams. Nothing of a stream changes before the
// model has run and its output has been checked.
void OnlineRecognizerCtcImpl::DecodeBatch(OnlineStream **ss, int32_t n) const {
  const int32_t chunk_length = model_->ChunkLength();
  const int32_t chunk_shift = model_->ChunkShift();
  const int32_t feat_dim = ss[0]->FeatureDim();

  std::vector<float> features(static_cast<size_t>(n) * chunk_length * feat_dim);
  std::vector<OnlineCtcDecoderResult> results(n);
  std::vector<std::vector<Ort::Value>> states(n);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<float> f = ss[i]->GetFrames(ss[i]->GetNumProcessedFrames(), chunk_length);
    if (config_.feat_config.is_whisper) {
      NormalizeWhisperFeatures(f.data(), chunk_length, feat_dim);
    }
    std::copy(f.begin(), f.end(), features.begin() + static_cast<size_t>(i) * f.size());
    results[i] = ss[i]->GetCtcResult();
    states[i] = ViewsOf(&ss[i]->GetStates());
  }

  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {n, chunk_length, feat_dim};
  Ort::Value x = Ort::Value::CreateTensor(memory, features.data(), features.size(), x_shape, 3);

  const size_t num_states = states[0].size();
  std::vector<Ort::Value> in_states =
      n == 1 ? std::move(states[0]) : model_->StackStates(std::move(states));
  std::vector<Ort::Value> out = model_->Forward(std::move(x), std::move(in_states));

  if (out.size() != 1 + num_states) {
    throw std::runtime_error("The CTC model returned " + std::to_string(out.size()) +
                             " outputs; expected " + std::to_string(1 + num_states));
  }
  // The searches read batch x frames x vocabulary floats: the output must
  // hold exactly that.
  std::vector<int64_t> shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 3 || shape[0] != n || shape[1] < 0 || shape[1] > INT32_MAX ||
      shape[2] != model_->VocabSize() ||
      out[0].GetTensorTypeAndShapeInfo().GetElementType() !=
          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error(
        "The CTC model's log-probabilities are not float32 [batch, frames, vocab_size]");
  }
  const int32_t num_frames = static_cast<int32_t>(shape[1]);

  std::vector<Ort::Value> next(std::make_move_iterator(out.begin() + 1),
                               std::make_move_iterator(out.end()));
  std::vector<std::vector<Ort::Value>> next_states;
  if (n == 1) {
    next_states.push_back(std::move(next));
  } else {
    next_states = model_->UnStackStates(std::move(next));
  }
  if (static_cast<int32_t>(next_states.size()) != n) {
    throw std::runtime_error("The CTC model returned states of " +
                             std::to_string(next_states.size()) + " streams for " +
                             std::to_string(n));
  }

  // The search is all or nothing; the commit below cannot fail.
  decoder_->Decode(out[0].GetTensorData<float>(), n, num_frames, model_->VocabSize(), &results,
                   ss, n);

  for (int32_t i = 0; i < n; ++i) {
    ss[i]->GetNumProcessedFrames() += chunk_shift;
    ss[i]->GetCtcResult() = std::move(results[i]);
    ss[i]->SetStates(std::move(next_states[i]));
  }
}

OnlineRecognizerResult OnlineRecognizerCtcImpl::GetResult(OnlineStream *s) const {
  const OnlineStream &cs = *s;
  const OnlineCtcDecoderResult &r = cs.GetCtcResult();
  // Output frames are 10 ms feature frames times the model's subsampling,
  // or 30 ms each for T-one.
  const float frame_shift_ms = IsTone() ? kToneOutputFrameMs : 10;
  OnlineRecognizerResult result =
      ConvertCtcResult(r, sym_, frame_shift_ms, model_->SubsamplingFactor(),
                       cs.GetCurrentSegment(), cs.GetStartFrameIndex());
  if (IsTone()) {
    // The segment start counts feature frames, 300 ms each.
    result.start_time =
        static_cast<float>(static_cast<double>(cs.GetStartFrameIndex()) * kToneFrameMs / 1000.0);
  }
  result.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(result.text)));
  return result;
}

bool OnlineRecognizerCtcImpl::IsEndpoint(OnlineStream *s) const {
  if (!config_.enable_endpoint) return false;
  const OnlineStream &cs = *s;
  const int32_t trailing_blanks = cs.GetCtcResult().num_trailing_blanks;
  if (IsTone()) {
    // Counted in 30 ms output frames, ten per processed feature frame.
    const int64_t decoded =
        static_cast<int64_t>(cs.GetNumProcessedFrames()) * kToneOutputFramesPerFrame;
    return endpoint_.IsEndpoint(static_cast<int32_t>(std::min<int64_t>(decoded, INT32_MAX)),
                                trailing_blanks, kToneOutputFrameMs / 1000.0f);
  }
  const int64_t silence = static_cast<int64_t>(trailing_blanks) * model_->SubsamplingFactor();
  return endpoint_.IsEndpoint(cs.GetNumProcessedFrames(),
                              static_cast<int32_t>(std::min<int64_t>(silence, INT32_MAX)),
                              0.01f);
}

void OnlineRecognizerCtcImpl::Reset(OnlineStream *s) const {
  if (!s->GetCtcResult().tokens.empty()) ++s->GetCurrentSegment();
  s->SetCtcResult(OnlineCtcDecoderResult{});
  // Every segment starts the model afresh.
  s->SetStates(model_->GetInitStates());
  // The graph search starts again on the next chunk.
  s->GetFasterDecoderProcessedFrames() = 0;
  s->Reset();
}

}  // namespace tovana

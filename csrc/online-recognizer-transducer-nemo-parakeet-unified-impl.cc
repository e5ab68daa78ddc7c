/*
 * Decodes streams with a NeMo Parakeet Unified transducer whose encoder carries no state from
 * chunk to chunk. For each step a fixed window of left context, new chunk and right context is
 * rebuilt from the stream's features, normalised if the model asks for it, and encoded whole. Only
 * the output frames of the new chunk go on to the greedy search; the context around them is
 * encoded again by other steps. What continues between steps is the stream's position, its decoder
 * states and its result.
 */
#include "csrc/online-recognizer-transducer-nemo-parakeet-unified-impl.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/feature-normalization.h"
#include "csrc/macros.h"
#include "csrc/nemo-recognizer-utils.h"
#include "csrc/online-recognizer-transducer-impl.h"
#include "csrc/onnx-utils.h"

namespace tovana {

OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::
    OnlineRecognizerTransducerNeMoParakeetUnifiedImpl(const OnlineRecognizerConfig &config)
    : OnlineRecognizerImpl(config),
      config_(config),
      sym_(LoadNeMoTokens(config.model_config)),
      model_(std::make_unique<OnlineTransducerNeMoParakeetUnifiedModel>(config.model_config)),
      endpoint_(config.endpoint_config) {
  // Both calls need model_, which the initialiser list has already made. DecodeSilence comes last
  // because it needs the decoder and the feature settings that PostInit completes.
  BuildDecoder();
  PostInit();
  DecodeSilence(config_.feat_config.sampling_rate);
}

OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::
    ~OnlineRecognizerTransducerNeMoParakeetUnifiedImpl() = default;

void OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::BuildDecoder() {
  if (config_.decoding_method != "greedy_search") {
    throw std::runtime_error("Unsupported decoding method: " + config_.decoding_method);
  }
  decoder_ = std::make_unique<OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder>(
      model_.get(), config_.blank_penalty);
}

void OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::PostInit() {
  // This back end normalises the encoder window itself.
  SetNeMoFrontEnd(model_->FeatureDim(), "", &config_.feat_config);
  CheckFrontEnd(config_.feat_config);
  CheckNeMoTokens(sym_, model_->VocabSize());
  const std::string type = model_->FeatureNormalizationMethod();
  // ChunkWindow acts on "per_feature" alone, so another type would pass through without being
  // normalised; it is refused at creation instead.
  if (type != "per_feature" && !type.empty()) {
    TOVANA_FATAL("Unsupported NeMo Parakeet Unified normalization: %s", type.c_str());
  }
}

std::unique_ptr<OnlineStream> OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::CreateStream()
    const {
  auto stream = std::make_unique<OnlineStream>(config_.feat_config);
  // Only decoder states are set: the encoder gets its past through the left context of each
  // window.
  stream->SetNeMoDecoderStates(model_->GetDecoderInitStates());
  return stream;
}

bool OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::IsReady(OnlineStream *s) const {
  // Read-only accesses go through the const stream, which keeps its result version.
  const OnlineStream &cs = *s;
  const int32_t p = cs.GetNumProcessedFrames();
  const int32_t r = cs.NumFramesReady();
  // While audio is still arriving, a full chunk and its right context must be there. With 56
  // frames for each and 112 processed, that means 224 ready frames.
  if (static_cast<int64_t>(r) >=
      static_cast<int64_t>(p) + model_->ChunkFeatureFrames() + model_->RightFeatureFrames()) {
    return true;
  }
  // Once the input has ended, whatever remains is decoded, even a single frame. Testing p < r
  // first also keeps r - 1 from being negative when there are no frames.
  return p < r && cs.IsLastFrame(r - 1);
}

// Returns total x dim floats, row by row, starting LeftFeatureFrames before the current position.
// Rows outside the available audio, before its start or past its end, stay zero.
std::vector<float> OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::GatherChunkFeatures(
    OnlineStream *s) const {
  const int32_t total = model_->TotalFeatureFrames();
  const int32_t dim = model_->FeatureDim();
  std::vector<float> window(static_cast<size_t>(total) * dim, 0.0f);
  const int32_t p = s->GetNumProcessedFrames();
  const int32_t r = s->NumFramesReady();
  // Negative near the start of the audio. With 560 left frames, a total of 672, p = 112 and r =
  // 224, start is -448, so frames 0 to 223 are copied to rows 448 to 671 and the rows before them
  // stay zero.
  const int32_t start = p - model_->LeftFeatureFrames();
  const int32_t from = std::max(start, 0);
  const int32_t to = std::min(r, start + total);
  if (to > from) {
    std::vector<float> frames = s->GetFrames(from, to - from);
    if (frames.size() != static_cast<size_t>(to - from) * dim) {
      throw std::runtime_error("The stream's feature dimension differs from the model's");
    }
    std::copy(frames.begin(), frames.end(),
              window.begin() + static_cast<size_t>(from - start) * dim);
  }
  return window;
}

std::vector<float> OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::ChunkWindow(
    OnlineStream *s) const {
  std::vector<float> window = GatherChunkFeatures(s);
  if (model_->FeatureNormalizationMethod() == "per_feature") {
    // Works in place on the gathered copy, so the stream's features stay raw and each overlapping
    // window is normalised afresh. The zero rows are part of the range it is given.
    NormalizePerFeature(window.data(), model_->TotalFeatureFrames(), model_->FeatureDim());
  }
  return window;
}

// Takes [1, T, D] and returns a view of at most keep frames after the left context. The view owns
// no memory, so the caller must keep encoder_out alive while using it. An empty range is fatal.
Ort::Value OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::SliceCenterEncoderOut(
    Ort::Value *encoder_out, int32_t keep) const {
  std::vector<int64_t> shape = encoder_out->GetTensorTypeAndShapeInfo().GetShape();
  const int64_t num_frames = shape[1];
  const int64_t dim = shape[2];
  const int64_t start = model_->LeftEncoderFrames();
  const int64_t end = std::min<int64_t>(num_frames, start + keep);
  if (start >= end) {
    TOVANA_FATAL("Invalid Parakeet Unified encoder slice: start %d, end %d",
                 static_cast<int32_t>(start), static_cast<int32_t>(end));
  }
  // With 70 left frames, keep = 7 and D = 512, the view starts 35840 floats into the data and has
  // the shape [1, 7, 512].
  float *data = encoder_out->GetTensorMutableData<float>() + start * dim;
  int64_t slice_shape[] = {1, end - start, dim};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor(memory, data, static_cast<size_t>((end - start) * dim),
                                  slice_shape, 3);
}

void OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::DecodeStream(OnlineStream *s) const {
  const int32_t p = s->GetNumProcessedFrames();
  // The number of new frames this step uses up, right context not included: with p = 112 and
  // chunks of 56 it is 56 when 224 frames are ready, but 8 when the input ended at 120.
  const int32_t v = std::min(s->NumFramesReady() - p, model_->ChunkFeatureFrames());
  if (v <= 0) return;

  std::vector<float> window = ChunkWindow(s);
  const int32_t total = model_->TotalFeatureFrames();
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t x_shape[] = {1, total, model_->FeatureDim()};
  // Borrows the memory of window, which therefore has to outlive RunEncoder.
  Ort::Value x = Ort::Value::CreateTensor(memory, window.data(), window.size(), x_shape, 3);
  int64_t length_shape[] = {1};
  Ort::Value lengths = Ort::Value::CreateTensor<int64_t>(model_->Allocator(), length_shape, 1);
  // The length is the full window even when part of it is zero padding; the padded tail is left
  // out later through keep.
  Fill(&lengths, static_cast<int64_t>(total));
  std::vector<Ort::Value> out = model_->RunEncoder(std::move(x), std::move(lengths));
  std::vector<int64_t> out_shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
  if (out_shape.size() != 3 || out_shape[0] != 1) {
    throw std::runtime_error("The encoder output must be [1, D, T]");
  }
  Ort::Value encoder_out = Transpose12(model_->Allocator(), &out[0]);  // [1, T, D]

  const int32_t s_factor = model_->SubsamplingFactor();
  // Rounds up so that a partly filled output frame still counts. With a factor of 8, v = 56 gives
  // 7 and v = 9 gives 2, and the result is capped at the frames of one chunk.
  const int32_t keep = std::min(model_->ChunkEncoderFrames(), (s_factor + v - 1) / s_factor);
  // A view: encoder_out lives until the search is done.
  Ort::Value slice = SliceCenterEncoderOut(&encoder_out, keep);
  // The position moves only after the search returns, so a throw up to here leaves it where it
  // was.
  decoder_->Decode(std::move(slice), &s, 1);
  // A short last chunk advances by what it had.
  s->GetNumProcessedFrames() += v;
}

void OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::DecodeStreams(OnlineStream **ss,
                                                                      int32_t n) const {
  // Streams are run one at a time, not as a batch. If one throws, those before it have already
  // advanced and those after it are untouched.
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

OnlineRecognizerResult OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::GetResult(
    OnlineStream *s) const {
  const OnlineStream &cs = *s;
  OnlineRecognizerResult result =
      ConvertTransducerResult(cs.GetResult(), sym_, 10, model_->SubsamplingFactor(),
                              cs.GetCurrentSegment(), cs.GetStartFrameIndex());
  result.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(result.text)));
  return result;
}

bool OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::IsEndpoint(OnlineStream *s) const {
  if (!config_.enable_endpoint) return false;
  const OnlineStream &cs = *s;
  // Converts output frames to feature frames, the unit of GetNumProcessedFrames: 10 blanks at a
  // factor of 8 are 80 frames, or 0.8 s at 0.01 s each.
  int32_t trailing = cs.GetResult().num_trailing_blanks * model_->SubsamplingFactor();
  return endpoint_.IsEndpoint(cs.GetNumProcessedFrames(), trailing, 0.01f);
}

void OnlineRecognizerTransducerNeMoParakeetUnifiedImpl::Reset(OnlineStream *s) const {
  // Looks at the tokens before the next line clears them; the segment number grows only if
  // something was recognised.
  if (!s->GetResult().tokens.empty()) ++s->GetCurrentSegment();
  s->GetResult() = OnlineTransducerDecoderResult();
  s->SetNeMoDecoderStates(model_->GetDecoderInitStates());
  s->Reset();
}

}  // namespace tovana

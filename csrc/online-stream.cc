/*
 * Holds what one audio input needs between decoding steps: the feature extractor, the frame
 * counters, and the results and model states of several kinds of decoder. Callers count frames
 * from the segment start, while the extractor counts from the start of the input;
 * start_frame_index_ converts between the two and Reset moves it on. A mutex guards the extractor,
 * the counters and the failure marks, since audio may arrive on another thread. Results, states
 * and result_version_ have no lock and belong to the decoding thread.
 */
#include "csrc/online-stream.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "csrc/feature-extractor.h"
#include "csrc/text-utils.h"

namespace tovana {

class OnlineStream::Impl {
 public:
  Impl(const FeatureExtractorConfig &config, ContextGraphPtr context_graph)
      : feat_extractor_(config), context_graph_(std::move(context_graph)) {}

  FeatureExtractor feat_extractor_;
  // Taken before the extractor's own lock, never after it.
  mutable std::mutex mutex_;
  ContextGraphPtr context_graph_;
  int32_t num_processed_frames_ = 0;
  int32_t start_frame_index_ = 0;
  int32_t segment_ = 0;
  OnlineTransducerDecoderResult result_;
  OnlineCtcDecoderResult ctc_result_;
  std::vector<Ort::Value> states_;
  std::vector<Ort::Value> nemo_decoder_states_;
  Ort::Value nemo_decoder_out_{nullptr};
  std::vector<float> paraformer_feat_cache_;
  std::vector<float> paraformer_encoder_out_cache_;
  std::vector<float> paraformer_alpha_cache_;
  OnlineParaformerDecoderResult paraformer_result_;
  std::unordered_map<std::string, std::string> options_;
  // The deleter may be null here because unique_ptr does not call it for a null pointer;
  // SetFasterDecoder replaces both.
  FasterDecoderPtr faster_decoder_{nullptr, nullptr};
  int32_t faster_decoder_processed_frames_ = 0;
  uint64_t result_version_ = 0;
  // Extractor frames before this one have been released.
  int32_t released_frame_index_ = 0;
  // Set by MarkDecodeFailed and cleared only by Reset; a later success does not clear it.
  bool decode_failed_ = false;
  // Failed decodes since the last one that succeeded.
  int32_t failures_in_a_row_ = 0;
};

OnlineStream::OnlineStream(const FeatureExtractorConfig &config, ContextGraphPtr context_graph)
    : impl_(std::make_unique<Impl>(config, std::move(context_graph))) {}

OnlineStream::~OnlineStream() = default;

void OnlineStream::AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->feat_extractor_.AcceptWaveform(sampling_rate, waveform, n);
}

int32_t OnlineStream::FeatureDim() const { return impl_->feat_extractor_.FeatureDim(); }

// With the segment start at 100, frame_index 32 asks the extractor for frames from 132 on. Frames
// before 132 are then gone, so a later call in the same segment must not ask for a lower
// frame_index.
std::vector<float> OnlineStream::GetFrames(int32_t frame_index, int32_t n) {
  ++impl_->result_version_;
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int32_t first = impl_->start_frame_index_ + frame_index;
  std::vector<float> frames = impl_->feat_extractor_.GetFrames(first, n);
  impl_->released_frame_index_ = first;
  return frames;
}

bool OnlineStream::IsLastFrame(int32_t frame) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->feat_extractor_.IsLastFrame(impl_->start_frame_index_ + frame);
}

int32_t OnlineStream::NumFramesReady() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // 250 frames in the extractor with a segment start at 200 make 50 here.
  return impl_->feat_extractor_.NumFramesReady() - impl_->start_frame_index_;
}

// Results, the segment number and model states are left alone. With the start at 100 and 48 frames
// processed, the new start is 148: a chunk whose decode failed has not been counted, so it is
// tried again.
void OnlineStream::Reset() {
  ++impl_->result_version_;
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  Impl &m = *impl_;
  // A reset does not clear failures_in_a_row_, so once two decodes in a row have failed, each
  // further failure also leads here until a decode succeeds.
  if (m.decode_failed_ && m.failures_in_a_row_ > 1) {
    // Even the retry failed: what is held would only pile up.
    m.start_frame_index_ = m.feat_extractor_.NumFramesReady();
    // Asking for no frames only releases those before the new start. The extractor is called
    // directly because this class's GetFrames would lock mutex_ a second time.
    m.feat_extractor_.GetFrames(m.start_frame_index_, 0);
    m.released_frame_index_ = m.start_frame_index_;
  } else {
    m.start_frame_index_ += m.num_processed_frames_;
  }
  m.num_processed_frames_ = 0;
  m.decode_failed_ = false;
}

int32_t OnlineStream::GetStartFrameIndex() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->start_frame_index_;
}

int32_t OnlineStream::NumFramesHeld() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // With frames before 132 released and 150 computed, 18 are held.
  return impl_->feat_extractor_.NumFramesReady() - impl_->released_frame_index_;
}

bool OnlineStream::MarkDecodeFailed() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->decode_failed_ = true;
  // Stops at INT32_MAX, since signed overflow is undefined.
  if (impl_->failures_in_a_row_ < INT32_MAX) ++impl_->failures_in_a_row_;
  return impl_->failures_in_a_row_ == 1;
}

void OnlineStream::MarkDecodeSucceeded() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->failures_in_a_row_ = 0;
}

bool OnlineStream::DecodeFailed() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->decode_failed_;
}

// The version rises when the reference is handed out, not when it is written, and the lock ends at
// the return. Fetch it anew for each change, on the decoding thread.
int32_t &OnlineStream::GetNumProcessedFrames() {
  ++impl_->result_version_;
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->num_processed_frames_;
}

int32_t &OnlineStream::GetCurrentSegment() {
  ++impl_->result_version_;
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->segment_;
}

const ContextGraphPtr &OnlineStream::GetContextGraph() const { return impl_->context_graph_; }

// Reading through a const stream leaves the version alone; on a non-const one the overload above
// is picked even for a plain read.
int32_t OnlineStream::GetNumProcessedFrames() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->num_processed_frames_;
}

int32_t OnlineStream::GetCurrentSegment() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->segment_;
}

uint64_t OnlineStream::ResultVersion() const { return impl_->result_version_; }

OnlineTransducerDecoderResult &OnlineStream::GetResult() {
  ++impl_->result_version_;
  return impl_->result_;
}

const OnlineTransducerDecoderResult &OnlineStream::GetResult() const { return impl_->result_; }

void OnlineStream::SetResult(const OnlineTransducerDecoderResult &r) {
  ++impl_->result_version_;
  impl_->result_ = r;
}

OnlineCtcDecoderResult &OnlineStream::GetCtcResult() {
  ++impl_->result_version_;
  return impl_->ctc_result_;
}

const OnlineCtcDecoderResult &OnlineStream::GetCtcResult() const { return impl_->ctc_result_; }

void OnlineStream::SetCtcResult(const OnlineCtcDecoderResult &r) {
  ++impl_->result_version_;
  impl_->ctc_result_ = r;
}

// Handing out model states does not raise the version, unlike the non-const result accessors
// above.
std::vector<Ort::Value> &OnlineStream::GetStates() { return impl_->states_; }

void OnlineStream::SetStates(std::vector<Ort::Value> states) {
  impl_->states_ = std::move(states);
}

std::vector<Ort::Value> &OnlineStream::GetNeMoDecoderStates() {
  return impl_->nemo_decoder_states_;
}

void OnlineStream::SetNeMoDecoderStates(std::vector<Ort::Value> states) {
  impl_->nemo_decoder_states_ = std::move(states);
}

Ort::Value &OnlineStream::GetNeMoDecoderOut() { return impl_->nemo_decoder_out_; }

void OnlineStream::SetNeMoDecoderOut(Ort::Value decoder_out) {
  impl_->nemo_decoder_out_ = std::move(decoder_out);
}

std::vector<float> &OnlineStream::GetParaformerFeatCache() {
  return impl_->paraformer_feat_cache_;
}

std::vector<float> &OnlineStream::GetParaformerEncoderOutCache() {
  return impl_->paraformer_encoder_out_cache_;
}

std::vector<float> &OnlineStream::GetParaformerAlphaCache() {
  return impl_->paraformer_alpha_cache_;
}

OnlineParaformerDecoderResult &OnlineStream::GetParaformerResult() {
  ++impl_->result_version_;
  return impl_->paraformer_result_;
}

void OnlineStream::SetParaformerResult(const OnlineParaformerDecoderResult &r) {
  ++impl_->result_version_;
  impl_->paraformer_result_ = r;
}

pelto_decoder::FasterDecoder *OnlineStream::GetFasterDecoder() const {
  return impl_->faster_decoder_.get();
}

void OnlineStream::SetFasterDecoder(FasterDecoderPtr decoder) {
  ++impl_->result_version_;
  impl_->faster_decoder_ = std::move(decoder);
}

int32_t &OnlineStream::GetFasterDecoderProcessedFrames() {
  ++impl_->result_version_;
  return impl_->faster_decoder_processed_frames_;
}

const std::string &OnlineStream::GetOption(const std::string &key) const {
  // Static, so the reference returned for a missing key stays valid after the call.
  static const std::string kEmpty;
  auto it = impl_->options_.find(key);
  return it == impl_->options_.end() ? kEmpty : it->second;
}

int32_t OnlineStream::GetOptionInt(const std::string &key, int32_t default_value) const {
  auto it = impl_->options_.find(key);
  // Looked up here and not through GetOption, whose empty string would not tell a missing key from
  // an empty value.
  if (it == impl_->options_.end()) return default_value;
  return ParseIntOrDefault(it->second, default_value);
}

std::unique_ptr<OnlineStream> MakeOnlineStream(const FeatureExtractorConfig &config,
                                               ContextGraphPtr context_graph) {
  return std::make_unique<OnlineStream>(config, std::move(context_graph));
}

}  // namespace tovana

#include "csrc/online-recognizer.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "csrc/macros.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/text-utils.h"

namespace tovana {

OnlineRecognizer::OnlineRecognizer(const OnlineRecognizerConfig &config)
    : impl_(OnlineRecognizerImpl::Create(config)) {}

OnlineRecognizer::OnlineRecognizer(std::unique_ptr<OnlineRecognizerImpl> impl)
    : impl_(std::move(impl)) {}

OnlineRecognizer::~OnlineRecognizer() = default;

std::unique_ptr<OnlineStream> OnlineRecognizer::CreateStream() const {
  return impl_->CreateStream();
}

std::unique_ptr<OnlineStream> OnlineRecognizer::CreateStream(const std::string &hotwords) const {
  return impl_->CreateStream(hotwords);
}

bool OnlineRecognizer::IsReady(OnlineStream *s) const {
  return !s->DecodeFailed() && impl_->IsReady(s);
}

void OnlineRecognizer::DecodeStreams(OnlineStream **ss, int32_t n) const {
  std::vector<OnlineStream *> batch;
  std::vector<int32_t> processed;
  batch.reserve(static_cast<size_t>(n > 0 ? n : 0));
  processed.reserve(batch.capacity());
  for (int32_t i = 0; i < n; ++i) {
    if (ss[i]->DecodeFailed()) continue;
    batch.push_back(ss[i]);
    processed.push_back(static_cast<const OnlineStream *>(ss[i])->GetNumProcessedFrames());
  }
  if (batch.empty()) return;
  bool failed = false;
  std::string error;
  try {
    impl_->DecodeStreams(batch.data(), static_cast<int32_t>(batch.size()));
  } catch (const std::exception &e) {
    failed = true;
    error = e.what();
  } catch (...) {
    failed = true;
    error = "unknown exception";
  }
  if (!failed) {
    for (OnlineStream *s : batch) s->MarkDecodeSucceeded();
    return;
  }
  // Back ends that decode a batch stream by stream may have decoded the
  // streams before the one that failed: their frame counts moved on.
  bool first_failure = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    OnlineStream *s = batch[i];
    if (static_cast<const OnlineStream *>(s)->GetNumProcessedFrames() != processed[i]) {
      s->MarkDecodeSucceeded();
    } else if (s->MarkDecodeFailed()) {
      first_failure = true;
    }
  }
  if (first_failure) TOVANA_LOGE("Decoding failed: %s", error.c_str());
}

OnlineRecognizerResult OnlineRecognizer::GetResult(OnlineStream *s) const {
  OnlineRecognizerResult r = impl_->GetResult(s);
  r.text = RemoveLeadingPunct(RemoveLeadingSpaces(r.text));
  return r;
}

bool OnlineRecognizer::IsEndpoint(OnlineStream *s) const {
  return s->DecodeFailed() || impl_->IsEndpoint(s);
}

void OnlineRecognizer::Reset(OnlineStream *s) const { impl_->Reset(s); }

}  // namespace tovana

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

namespace {

// One call of the back end; false, with what it threw in `error`, when it threw.
bool TryDecode(const OnlineRecognizerImpl &impl, OnlineStream **ss, int32_t n,
               std::string *error) {
  try {
    impl.DecodeStreams(ss, n);
    return true;
  } catch (const std::exception &e) {
    *error = e.what();
  } catch (...) {
    *error = "unknown exception";
  }
  return false;
}

int32_t ProcessedFrames(const OnlineStream *s) { return s->GetNumProcessedFrames(); }

}  // namespace

void OnlineRecognizer::DecodeStreams(OnlineStream **ss, int32_t n) const {
  std::vector<OnlineStream *> batch;
  std::vector<int32_t> processed;
  batch.reserve(static_cast<size_t>(n > 0 ? n : 0));
  processed.reserve(batch.capacity());
  for (int32_t i = 0; i < n; ++i) {
    if (ss[i]->DecodeFailed()) continue;
    batch.push_back(ss[i]);
    processed.push_back(ProcessedFrames(ss[i]));
  }
  if (batch.empty()) return;
  std::string error;
  if (TryDecode(*impl_, batch.data(), static_cast<int32_t>(batch.size()), &error)) {
    for (OnlineStream *s : batch) s->MarkDecodeSucceeded();
    return;
  }
  // Back ends that decode a batch stream by stream have decoded the streams
  // before the one that failed: their frame counts moved on. The others were
  // not tried, or failed only as part of the batch: a failure is a stream's
  // own only when the stream fails alone.
  const bool alone = batch.size() == 1;
  for (size_t i = 0; i < batch.size(); ++i) {
    OnlineStream *s = batch[i];
    if (ProcessedFrames(s) != processed[i]) {
      s->MarkDecodeSucceeded();
      continue;
    }
    if (!alone && (TryDecode(*impl_, &s, 1, &error) || ProcessedFrames(s) != processed[i])) {
      s->MarkDecodeSucceeded();
      continue;
    }
    if (s->MarkDecodeFailed()) TOVANA_LOGE("Decoding failed: %s", error.c_str());
  }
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

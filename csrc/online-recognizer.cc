#include "csrc/online-recognizer.h"

#include <utility>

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

bool OnlineRecognizer::IsReady(OnlineStream *s) const { return impl_->IsReady(s); }

void OnlineRecognizer::DecodeStreams(OnlineStream **ss, int32_t n) const {
  impl_->DecodeStreams(ss, n);
}

OnlineRecognizerResult OnlineRecognizer::GetResult(OnlineStream *s) const {
  OnlineRecognizerResult r = impl_->GetResult(s);
  r.text = RemoveLeadingPunct(RemoveLeadingSpaces(r.text));
  return r;
}

bool OnlineRecognizer::IsEndpoint(OnlineStream *s) const { return impl_->IsEndpoint(s); }

void OnlineRecognizer::Reset(OnlineStream *s) const { impl_->Reset(s); }

}  // namespace tovana

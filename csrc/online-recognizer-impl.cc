/*
 * Picks and builds the recognizer back end for a configuration, and holds the steps back ends
 * share. Create goes by which model paths are set and, for a transducer, opens the decoder model
 * briefly to tell its kind. The base constructor loads the text rules; a derived constructor can
 * then check its final feature settings with CheckFrontEnd and prove the model runs with
 * DecodeSilence. Recognized text passes through the two Apply methods on its way out.
 */
#include "csrc/online-recognizer-impl.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/feature-extractor.h"
#include "csrc/homophone-replacer.h"
#include "csrc/macros.h"
#include "csrc/online-recognizer-ctc-impl.h"
#include "csrc/online-recognizer-paraformer-impl.h"
#include "csrc/online-recognizer-transducer-impl.h"
#include "csrc/online-recognizer-transducer-nemo-impl.h"
#include "csrc/online-recognizer-transducer-nemo-parakeet-unified-impl.h"
#include "csrc/online-stream.h"
#include "csrc/onnx-utils.h"
#include "csrc/rule-fst-loading.h"
#include "csrc/session.h"
#include "csrc/text-utils.h"
#include "onnxruntime_cxx_api.h"  // NOLINT
#include "peltofst/csrc/text-normalizer.h"

namespace tovana {

// Every runtime object is released when this returns or throws.
TransducerKind ProbeTransducerKind(const std::string &decoder) {
  // Declared before the session so that it is destroyed after it; a session must not outlive its
  // environment.
  Ort::Env env = CreateEnv();
  Ort::Session session(env, decoder.c_str(), ProbeSessionOptions());
  // Tested before the output count, which would otherwise classify a model carrying this marker as
  // one of the other two kinds.
  if (IsNeMoParakeetUnifiedModel(&session)) return TransducerKind::kNeMoParakeetUnified;
  if (session.GetOutputCount() == 1) return TransducerKind::kPlain;
  return TransducerKind::kNeMo;
}

// The pointer must refer to an Ort::Session, as the cast cannot check it.
bool IsNeMoParakeetUnifiedModel(const void *session) {
  const auto *s = static_cast<const Ort::Session *>(session);
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::ModelMetadata meta = s->GetModelMetadata();
  return LookupCustomModelMetaData(meta, "streaming_model_type", allocator) ==
         "nemo_parakeet_unified_streaming";
}

OnlineRecognizerImpl::OnlineRecognizerImpl(const OnlineRecognizerConfig &config) {
  LoadRuleNormalizers(config, &itn_list_);
  hr_ = LoadHomophoneReplacer(config);
}

OnlineRecognizerImpl::~OnlineRecognizerImpl() = default;

std::unique_ptr<OnlineRecognizerImpl> OnlineRecognizerImpl::Create(
    const OnlineRecognizerConfig &config) {
  const auto &mc = config.model_config;
  const std::string &provider = mc.provider_config.provider;
  if (provider == "rknn") {
    TOVANA_FATAL("Please rebuild tovana with -DTOVANA_ENABLE_RKNN=ON if you want to use rknn.");
  }
  if (provider == "qnn") {
    TOVANA_FATAL("Please rebuild tovana with -DTOVANA_ENABLE_QNN=ON if you want to use qnn.");
  }

  // The order sets the precedence when several models are configured: transducer, then paraformer,
  // then CTC.
  if (mc.transducer.encoder.empty()) {
    if (!mc.paraformer.encoder.empty()) {
      return std::make_unique<OnlineRecognizerParaformerImpl>(config);
    }
    if (!mc.wenet_ctc.model.empty() || !mc.ravel2_ctc.model.empty() ||
        !mc.nemo_ctc.model.empty() || !mc.t_one_ctc.model.empty()) {
      return std::make_unique<OnlineRecognizerCtcImpl>(config);
    }
    TOVANA_FATAL("Please specify a model");
  }

  // The probe's session is closed again before the chosen back end is constructed.
  switch (ProbeTransducerKind(mc.transducer.decoder)) {
    case TransducerKind::kNeMoParakeetUnified:
      return std::make_unique<OnlineRecognizerTransducerNeMoParakeetUnifiedImpl>(config);
    case TransducerKind::kPlain:
      return std::make_unique<OnlineRecognizerTransducerImpl>(config);
    case TransducerKind::kNeMo:
      return std::make_unique<OnlineRecognizerTransducerNeMoImpl>(config);
  }
  TOVANA_FATAL("unreachable code");
}

// Reached by back ends that do not override this overload, such as the CTC one, so asking them for
// hotwords is fatal.
std::unique_ptr<OnlineStream> OnlineRecognizerImpl::CreateStream(
    const std::string & /*hotwords*/) const {
  TOVANA_FATAL("Only transducer models support contextual biasing.");
}

void OnlineRecognizerImpl::WarmpUpRecognizer(int32_t /*warmup*/, int32_t /*mbs*/) const {
  TOVANA_FATAL("Only ravel2 model supports Warm up for now.");
}

// Call it once the model family's feature settings are in place, or the check covers values that
// streams will not use.
void OnlineRecognizerImpl::CheckFrontEnd(const FeatureExtractorConfig &config) {
  shared_front_end_ = CheckFeatureExtractorConfig(config);
}

// Runs one real decode on a throwaway stream, so a model that cannot run fails at load. It calls
// virtual methods of the back end, so it belongs at the end of the derived constructor, after the
// decoder and the other members exist.
void OnlineRecognizerImpl::DecodeSilence(int32_t sampling_rate) const {
  auto stream = CreateStream();
  OnlineStream *s = stream.get();
  // Doubling pieces: a model that needs a long chunk costs few calls. The
  // load bounds keep a chunk far below the cap; a stream that is still not
  // ready after it would never decode anything.
  constexpr int64_t kMaxSeconds = 2000;
  // Starts with a tenth of a second: 1600 samples at 16 kHz.
  std::vector<float> silence(static_cast<size_t>(sampling_rate) / 10, 0.0f);
  int64_t fed = 0;
  while (!IsReady(s)) {
    if (fed > kMaxSeconds * sampling_rate) {
      throw std::runtime_error("The model needs more than " + std::to_string(kMaxSeconds) +
                               " s of audio before its first decode");
    }
    s->AcceptWaveform(sampling_rate, silence.data(), static_cast<int32_t>(silence.size()));
    fed += static_cast<int64_t>(silence.size());
    // Pieces double until one lasts at least 60 s: 0.1 s, 0.2 s and so on to 51.2 s, then 102.4 s,
    // which is the size of every later piece.
    if (silence.size() < static_cast<size_t>(sampling_rate) * 60) {
      silence.resize(silence.size() * 2, 0.0f);
    }
  }
  DecodeStreams(&s, 1);
}

// Invalid bytes go first so that the rules receive well-formed text. Each normalizer works on the
// previous one's output, so the list order affects the result.
std::string OnlineRecognizerImpl::ApplyInverseTextNormalization(std::string text) const {
  text = RemoveInvalidUtf8Sequences(text, false);
  for (const auto &itn : itn_list_) text = itn->Normalize(text, true);
  return text;
}

// Without a replacer the text comes back unchanged. The CTC back end calls this after the
// normalizers, so replacements see the normalized text.
std::string OnlineRecognizerImpl::ApplyHomophoneReplacer(std::string text) const {
  return hr_ ? hr_->Apply(text) : text;
}

}  // namespace tovana

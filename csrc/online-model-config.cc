/*
 * Checks the complete streaming model configuration and renders it as text. Validate() goes from
 * cheap consistency checks (threads, then file suffixes against the provider) to the token table
 * and vocabulary, then the provider's own settings, and last the settings of a single model
 * family. The first failure is logged here or by the nested check and ends the validation.
 */
#include "csrc/online-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

namespace {

// One matching file among the three is enough, so a mixed set of model files is caught as well.
bool AnyEndsWith(const OnlineTransducerModelConfig &t, const char *suffix) {
  return EndsWith(t.encoder, suffix) || EndsWith(t.decoder, suffix) ||
         EndsWith(t.joiner, suffix);
}

}  // namespace

bool OnlineModelConfig::Validate() const {
  const std::string &p = provider_config.provider;
  const bool rknn = p == "rknn";
  const bool qnn = p == "qnn";
  const auto &t = transducer;

  // The lower bound is waived for rknn and qnn, but the upper one below is not: 0 threads fail
  // with cpu and pass with rknn, while 65 fail with both.
  if (!rknn && !qnn && num_threads < 1) {
    TOVANA_LOGE("num_threads should be > 0. Given %d", num_threads);
    return false;
  }
  if (num_threads > kMaxNumThreads) {
    TOVANA_LOGE("num_threads must be at most %d. Given %d", kMaxNumThreads, num_threads);
    return false;
  }

  if (!rknn) {
    // A non-empty encoder marks the transducer as configured; without it the decoder and joiner
    // suffixes are not looked at.
    if (!t.encoder.empty() && AnyEndsWith(t, ".rknn")) {
      TOVANA_LOGE(
          "--provider is %s, which is not rknn, but you pass rknn model "
          "filenames. encoder: '%s', decoder: '%s', joiner: '%s'",
          p.c_str(), t.encoder.c_str(), t.decoder.c_str(), t.joiner.c_str());
      return false;
    }
    if (!ravel2_ctc.model.empty() && EndsWith(ravel2_ctc.model, ".rknn")) {
      TOVANA_LOGE(
          "--provider is %s, which is not rknn, but you pass rknn model "
          "filename for ravel2_ctc: '%s'",
          p.c_str(), ravel2_ctc.model.c_str());
      return false;
    }
  }

  // A context binary is refused even when no encoder is set, whereas the .so suffix counts only
  // together with an encoder.
  if (!qnn && (!t.qnn_config.context_binary.empty() ||
               (!t.encoder.empty() && AnyEndsWith(t, ".so")))) {
    TOVANA_LOGE(
        "--provider is %s, which is not qnn, but you pass QNN model filenames "
        "or QNN context binaries. encoder: '%s', decoder: '%s', joiner: '%s', "
        "context_binary: '%s'",
        p.c_str(), t.encoder.c_str(), t.decoder.c_str(), t.joiner.c_str(),
        t.qnn_config.context_binary.c_str());
    return false;
  }

  if (rknn) {
    if (!t.encoder.empty() && AnyEndsWith(t, ".onnx")) {
      TOVANA_LOGE(
          "--provider is rknn, but you pass onnx model filenames. encoder: "
          "'%s', decoder: '%s', joiner: '%s'",
          t.encoder.c_str(), t.decoder.c_str(), t.joiner.c_str());
      return false;
    }
    if (!ravel2_ctc.model.empty() && EndsWith(ravel2_ctc.model, ".onnx")) {
      TOVANA_LOGE(
          "--provider rknn, but you pass onnx model filename for ravel2_ctc: "
          "'%s'",
          ravel2_ctc.model.c_str());
      return false;
    }
  }

  if (qnn && !t.encoder.empty() && AnyEndsWith(t, ".onnx")) {
    TOVANA_LOGE(
        "--provider is qnn, but you pass onnx model filenames. encoder: '%s', "
        "decoder: '%s', joiner: '%s'",
        t.encoder.c_str(), t.decoder.c_str(), t.joiner.c_str());
    return false;
  }

  if (!tokens_buf.empty()) {
    // Only an existing file conflicts with the buffer. A path that leads nowhere is tolerated,
    // since the buffer supplies the tokens.
    if (FileExists(tokens)) {
      TOVANA_LOGE(
          "you can not provide a tokens_buf and a tokens file: '%s', at the "
          "same time, which is confusing",
          tokens.c_str());
      return false;
    }
  } else if (!FileExists(tokens)) {
    TOVANA_LOGE(
        "tokens: '%s' does not exist, you should provide either a tokens "
        "buffer or a tokens file",
        tokens.c_str());
    return false;
  }

  // Only the units that contain BPE need the vocabulary file; the default "cjkchar" skips this
  // check.
  if ((modeling_unit == "bpe" || modeling_unit == "cjkchar+bpe") && !FileExists(bpe_vocab)) {
    TOVANA_LOGE("bpe_vocab: '%s' does not exist", bpe_vocab.c_str());
    return false;
  }

  if (!provider_config.Validate()) return false;

  // The order sets the priority: the first family with a model path is validated and the rest are
  // ignored. If both paraformer and nemo_ctc are set, only paraformer is checked. The transducer
  // is the fallback, so it is also what gets validated when no family is set.
  if (!paraformer.encoder.empty()) return paraformer.Validate();
  if (!wenet_ctc.model.empty()) return wenet_ctc.Validate();
  if (!ravel2_ctc.model.empty()) return ravel2_ctc.Validate();
  if (!nemo_ctc.model.empty()) return nemo_ctc.Validate();
  if (!t_one_ctc.model.empty()) return t_one_ctc.Validate();
  return transducer.Validate();
}

std::string OnlineModelConfig::ToString() const {
  return ConfigText("OnlineModelConfig")
      .Nested("transducer", transducer.ToString())
      .Nested("paraformer", paraformer.ToString())
      .Nested("wenet_ctc", wenet_ctc.ToString())
      .Nested("ravel2_ctc", ravel2_ctc.ToString())
      .Nested("nemo_ctc", nemo_ctc.ToString())
      .Nested("t_one_ctc", t_one_ctc.ToString())
      .Nested("provider_config", provider_config.ToString())
      .Quoted("tokens", tokens)
      .Add("num_threads", num_threads)
      .Add("warm_up", warm_up)
      .Add("debug", debug)
      .Quoted("model_type", model_type)
      .Quoted("modeling_unit", modeling_unit)
      .Quoted("bpe_vocab", bpe_vocab)
      .Finish();
}

}  // namespace tovana

#include "csrc/transducer-model-common.h"

#include <sstream>
#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"

namespace tovana {

namespace {

std::unique_ptr<Ort::Session> OpenSession(const Ort::Env &env, const std::string &path,
                                          const Ort::SessionOptions &options) {
  // Paths are UTF-8; on this platform the runtime takes them unchanged.
  return std::make_unique<Ort::Session>(env, path.c_str(), options);
}

void ReadNames(Ort::Session *sess, SessionNames *inputs, SessionNames *outputs) {
  GetInputNames(sess, &inputs->names, &inputs->ptrs);
  GetOutputNames(sess, &outputs->names, &outputs->ptrs);
}

}  // namespace

void LogModelMetadata(const char *header, const Ort::ModelMetadata &meta, const char *file,
                      const char *func, int line) {
  std::ostringstream os;
  os << header;
  PrintModelMetadata(os, meta);
  LogLine(file, func, line, "%s", os.str().c_str());
}

TransducerModelCommon::TransducerModelCommon(const OnlineModelConfig &config)
    : env_(CreateEnv()),
      encoder_sess_opts_(GetSessionOptions(config)),
      decoder_sess_opts_(GetSessionOptions(config, "decoder")),
      joiner_sess_opts_(GetSessionOptions(config, "joiner")),
      config_(config) {}

void TransducerModelCommon::Open(
    const std::function<void(const Ort::ModelMetadata &)> &init_encoder) {
  encoder_sess_ = OpenSession(env_, config_.transducer.encoder, encoder_sess_opts_);
  ReadNames(encoder_sess_.get(), &encoder_input_, &encoder_output_);
  {
    Ort::ModelMetadata meta = encoder_sess_->GetModelMetadata();
    if (config_.debug) LogModelMetadata("---encoder---\n", meta);
    init_encoder(meta);
  }

  decoder_sess_ = OpenSession(env_, config_.transducer.decoder, decoder_sess_opts_);
  InitDecoder();

  joiner_sess_ = OpenSession(env_, config_.transducer.joiner, joiner_sess_opts_);
  InitJoiner();
}

void TransducerModelCommon::InitDecoder() {
  ReadNames(decoder_sess_.get(), &decoder_input_, &decoder_output_);
  Ort::ModelMetadata meta = decoder_sess_->GetModelMetadata();
  if (config_.debug) LogModelMetadata("---decoder---\n", meta);

  vocab_size_ = ReadMetaDataInt(meta, "vocab_size", allocator_);
  context_size_ = ReadMetaDataInt(meta, "context_size", allocator_);
  // The searches seed every result with context_size tokens and read the
  // last one as the previous token: there must be at least one.
  if (context_size_ < 1) {
    TOVANA_FATAL("Invalid value %d for '%s'", context_size_, "context_size");
  }
  if (decoder_input_.names.empty() || decoder_output_.names.empty()) {
    TOVANA_FATAL("The decoder has %d inputs and %d outputs; it needs at least one of each",
                 static_cast<int32_t>(decoder_input_.names.size()),
                 static_cast<int32_t>(decoder_output_.names.size()));
  }
}

void TransducerModelCommon::InitJoiner() {
  ReadNames(joiner_sess_.get(), &joiner_input_, &joiner_output_);
  if (config_.debug) {
    Ort::ModelMetadata meta = joiner_sess_->GetModelMetadata();
    LogModelMetadata("---joiner---\n", meta);
  }
  if (joiner_input_.names.size() < 2 || joiner_output_.names.empty()) {
    TOVANA_FATAL("The joiner has %d inputs and %d outputs; it needs two inputs and an output",
                 static_cast<int32_t>(joiner_input_.names.size()),
                 static_cast<int32_t>(joiner_output_.names.size()));
  }
  // The searches read VocabSize() scores per row of the joiner's output.
  std::vector<int64_t> shape =
      joiner_sess_->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  if (!shape.empty() && shape.back() >= 0 && shape.back() != vocab_size_) {
    TOVANA_FATAL("The joiner's output has %d columns, but 'vocab_size' is %d",
                 static_cast<int32_t>(shape.back()), vocab_size_);
  }
}

std::vector<Ort::Value> TransducerModelCommon::RunEncoder(std::vector<Ort::Value> inputs) {
  if (inputs.size() != encoder_input_.ptrs.size()) {
    std::string msg = "The encoder takes " + std::to_string(encoder_input_.ptrs.size()) +
                      " inputs, but " + std::to_string(inputs.size()) + " were given";
    throw Ort::Exception(std::move(msg), ORT_INVALID_ARGUMENT);
  }
  return encoder_sess_->Run(Ort::RunOptions{nullptr}, encoder_input_.ptrs.data(),
                            inputs.data(), inputs.size(), encoder_output_.ptrs.data(),
                            encoder_output_.ptrs.size());
}

Ort::Value TransducerModelCommon::RunDecoder(Ort::Value decoder_input) {
  auto out = decoder_sess_->Run(Ort::RunOptions{nullptr}, decoder_input_.ptrs.data(),
                                &decoder_input, 1, decoder_output_.ptrs.data(),
                                decoder_output_.ptrs.size());
  return std::move(out[0]);
}

Ort::Value TransducerModelCommon::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  Ort::Value inputs[] = {std::move(encoder_out), std::move(decoder_out)};
  auto out = joiner_sess_->Run(Ort::RunOptions{nullptr}, joiner_input_.ptrs.data(), inputs,
                               2, joiner_output_.ptrs.data(), joiner_output_.ptrs.size());
  return std::move(out[0]);
}

}  // namespace tovana

/*
 * Runs the decoder and joiner ONNX sessions of a NeMo-style transducer. Construction opens both,
 * checks their input and output counts and the width of the joiner's scores, and builds two zero
 * states. A search starts from GetDecoderInitStates, gives tokens and states to RunDecoder, passes
 * the decoder output with an encoder frame to RunJoiner, and hands the returned states to a later
 * RunDecoder. The initial states are views into Impl, so this object must outlive them.
 */
#include "csrc/nemo-decoder-joiner.h"

#include <string>
#include <utility>
#include <vector>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

// Once the constructor returns, the arity checks have passed, which is why RunDecoder and
// RunJoiner index their outputs without checking again.
class NeMoDecoderJoiner::Impl {
 public:
  Impl(const Ort::Env &env, const Ort::SessionOptions &options, const OnlineModelConfig &config,
       int32_t pred_rnn_layers, int32_t pred_hidden, int32_t vocab_size,
       OrtAllocator *allocator)
      : allocator_(allocator) {
    decoder_ = OpenSession(env, config.transducer.decoder, options);
    ReadNames(decoder_.get(), &decoder_input_, &decoder_output_);
    if (config.debug) LogModelMetadata("---decoder---\n", decoder_->GetModelMetadata());
    // Targets, target lengths and the two states in; the output, the lengths
    // and the two next states out.
    if (decoder_input_.names.size() != 4 || decoder_output_.names.size() < 4) {
      // With fewer than 4 outputs RunDecoder would read out[3] past the end; extra outputs are
      // computed but ignored.
      TOVANA_FATAL(
          "The decoder has %d inputs and %d outputs; it needs 4 inputs (targets, target "
          "lengths, 2 states) and at least 4 outputs",
          static_cast<int32_t>(decoder_input_.names.size()),
          static_cast<int32_t>(decoder_output_.names.size()));
    }

    joiner_ = OpenSession(env, config.transducer.joiner, options);
    ReadNames(joiner_.get(), &joiner_input_, &joiner_output_);
    if (config.debug) LogModelMetadata("---joiner---\n", joiner_->GetModelMetadata());
    if (joiner_input_.names.size() != 2 || joiner_output_.names.empty()) {
      TOVANA_FATAL("The joiner has %d inputs and %d outputs; it needs 2 inputs and an output",
                   static_cast<int32_t>(joiner_input_.names.size()),
                   static_cast<int32_t>(joiner_output_.names.size()));
    }
    // The searches read vocab_size scores from the joiner's output.
    std::vector<int64_t> shape =
        joiner_->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    // ONNX Runtime reports a dynamic dimension as -1, so such a width cannot be compared here and
    // is let through. A fixed width of 1024 with a vocab_size of 1025 stops.
    if (!shape.empty() && shape.back() >= 0 && shape.back() != vocab_size) {
      TOVANA_FATAL("The joiner's output has %d columns, but the vocabulary has %d tokens",
                   static_cast<int32_t>(shape.back()), vocab_size);
    }

    // Each value is bounded on its own; the two states of a stream together
    // are bounded like encoder states, before anything is allocated.
    const int64_t state_values = 2 * int64_t{pred_rnn_layers} * pred_hidden;
    // The product is taken in 64 bits because it can exceed int32; 2 layers of 640 need 2 * 2 *
    // 640 = 2560 values.
    if (state_values > kMaxStateElements) {
      TOVANA_FATAL("The decoder's states need %lld values per stream; at most %lld are supported",
                   static_cast<long long>(state_values),
                   static_cast<long long>(kMaxStateElements));
    }
    // The middle 1 is the batch dimension: these states are for a single stream.
    std::vector<int64_t> state_shape = {pred_rnn_layers, 1, pred_hidden};
    for (int32_t i = 0; i < 2; ++i) {
      Ort::Value s = Ort::Value::CreateTensor<float>(allocator_, state_shape.data(),
                                                     state_shape.size());
      Fill(&s, 0.0f);
      init_states_.push_back(std::move(s));
    }
  }

  // Not owned. The tensors in init_states_ are allocated from it, so it must stay valid until they
  // are released.
  OrtAllocator *allocator_;
  std::unique_ptr<Ort::Session> decoder_;
  std::unique_ptr<Ort::Session> joiner_;
  SessionNames decoder_input_;
  SessionNames decoder_output_;
  SessionNames joiner_input_;
  SessionNames joiner_output_;
  std::vector<Ort::Value> init_states_;
};

NeMoDecoderJoiner::NeMoDecoderJoiner(const Ort::Env &env, const Ort::SessionOptions &options,
                                     const OnlineModelConfig &config, int32_t pred_rnn_layers,
                                     int32_t pred_hidden, int32_t vocab_size,
                                     OrtAllocator *allocator)
    : impl_(std::make_unique<Impl>(env, options, config, pred_rnn_layers, pred_hidden,
                                   vocab_size, allocator)) {}

// Defined here because unique_ptr can only delete Impl where its type is complete.
NeMoDecoderJoiner::~NeMoDecoderJoiner() = default;

std::pair<Ort::Value, std::vector<Ort::Value>> NeMoDecoderJoiner::RunDecoder(
    Ort::Value targets, std::vector<Ort::Value> states) {
  if (states.size() != 2) {
    throw Ort::Exception("The decoder takes 2 states, but " + std::to_string(states.size()) +
                             " were given",
                         ORT_INVALID_ARGUMENT);
  }
  // The batch size comes from the first dimension of targets; 3 streams give lengths {1, 1, 1}
  // with shape {3}.
  const int64_t n = targets.GetTensorTypeAndShapeInfo().GetShape()[0];
  std::vector<int32_t> lengths(n, 1);
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t length_shape[] = {n};
  std::vector<Ort::Value> inputs;
  inputs.reserve(4);
  inputs.push_back(std::move(targets));
  // This tensor wraps the lengths vector without copying it, so the vector must live until Run
  // returns.
  inputs.push_back(
      Ort::Value::CreateTensor(memory, lengths.data(), lengths.size(), length_shape, 1));
  // Inputs pair with the model's input names by position, so the states must follow targets and
  // lengths in the order the model lists them.
  for (auto &s : states) inputs.push_back(std::move(s));

  auto &names = impl_->decoder_output_;
  std::vector<Ort::Value> out = impl_->decoder_->Run(
      Ort::RunOptions{nullptr}, impl_->decoder_input_.ptrs.data(), inputs.data(),
      inputs.size(), names.ptrs.data(), names.ptrs.size());
  std::vector<Ort::Value> next;
  next.reserve(2);
  // Output 1, the lengths, is dropped; outputs 2 and 3 are the states for the next call.
  for (size_t i = 2; i < 4; ++i) next.push_back(std::move(out[i]));
  return {std::move(out[0]), std::move(next)};
}

Ort::Value NeMoDecoderJoiner::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  Ort::Value inputs[] = {std::move(encoder_out), std::move(decoder_out)};
  auto &names = impl_->joiner_output_;
  auto out = impl_->joiner_->Run(Ort::RunOptions{nullptr}, impl_->joiner_input_.ptrs.data(),
                                 inputs, 2, names.ptrs.data(), names.ptrs.size());
  // The move is required: out[0] is an element of a vector, not a local variable, and Ort::Value
  // cannot be copied.
  return std::move(out[0]);
}

std::vector<Ort::Value> NeMoDecoderJoiner::GetDecoderInitStates() {
  std::vector<Ort::Value> views;
  views.reserve(impl_->init_states_.size());
  // Writing through a view would change the start state of every later stream.
  for (auto &s : impl_->init_states_) views.push_back(View(&s));
  return views;
}

}  // namespace tovana

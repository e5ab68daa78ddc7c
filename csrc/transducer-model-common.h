// What every stateless-decoder transducer adapter does alike: its own runtime
// environment, session options, the encoder/decoder/joiner sessions opened in
// this order with their names, the decoder's "vocab_size" and "context_size",
// and the decoder and joiner runs. Adapters hold one as their first member and
// add only their encoder's metadata and states.
#ifndef TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_
#define TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// Input or output names of a session and the pointer list Run takes; the
// pointers point into `names`.
struct SessionNames {
  std::vector<std::string> names;
  std::vector<const char *> ptrs;
};

class TransducerModelCommon {
 public:
  explicit TransducerModelCommon(const OnlineModelConfig &config);
  TransducerModelCommon(const TransducerModelCommon &) = delete;
  TransducerModelCommon &operator=(const TransducerModelCommon &) = delete;

  // Opens the encoder session, reads its names and (with debug) logs its
  // metadata under "---encoder---", then calls `init_encoder` with the
  // metadata before the decoder file is opened, so a bad encoder stops the
  // load first. Then the decoder (InitDecoder) and the joiner (InitJoiner).
  void Open(const std::function<void(const Ort::ModelMetadata &)> &init_encoder);

  // Runs the encoder on `inputs` (in its declared input order, one per input)
  // and returns all its outputs. A count that does not match throws.
  std::vector<Ort::Value> RunEncoder(std::vector<Ort::Value> inputs);

  // The decoder's first output for `decoder_input`.
  Ort::Value RunDecoder(Ort::Value decoder_input);

  // The joiner's first output for (encoder frame, decoder output).
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out);

  int32_t ContextSize() const { return context_size_; }
  int32_t VocabSize() const { return vocab_size_; }
  OrtAllocator *Allocator() const { return allocator_; }
  const OnlineModelConfig &config() const { return config_; }
  const SessionNames &encoder_inputs() const { return encoder_input_; }
  const SessionNames &encoder_outputs() const { return encoder_output_; }

 private:
  void InitDecoder();
  void InitJoiner();

  Ort::Env env_;
  Ort::SessionOptions encoder_sess_opts_;
  Ort::SessionOptions decoder_sess_opts_;
  Ort::SessionOptions joiner_sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;

  std::unique_ptr<Ort::Session> encoder_sess_;
  std::unique_ptr<Ort::Session> decoder_sess_;
  std::unique_ptr<Ort::Session> joiner_sess_;

  SessionNames encoder_input_;
  SessionNames encoder_output_;
  SessionNames decoder_input_;
  SessionNames decoder_output_;
  SessionNames joiner_input_;
  SessionNames joiner_output_;

  OnlineModelConfig config_;

  int32_t vocab_size_ = 0;
  int32_t context_size_ = 0;
};

// Logs `header` followed by the metadata listing ("key=value" lines) as one
// log line under the caller's name.
void LogModelMetadata(const char *header, const Ort::ModelMetadata &meta,
                      const char *file = __builtin_FILE(),
                      const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());

}  // namespace tovana

#endif  // TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_

// What every stateless-decoder transducer adapter does alike: its own runtime
// environment, session options, the encoder/decoder/joiner sessions opened in
// this order with their names, the decoder's "vocab_size" and "context_size",
// and the decoder and joiner runs. Adapters hold one as their first member and
// add only their encoder's metadata and states; the state layouts, the encoder
// step and the load-time checks below are shared by the encoder families too.
#ifndef TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_
#define TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-model-config.h"
#include "csrc/onnx-utils.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class StateLayout;

// Input or output names of a session and the pointer list Run takes; the
// pointers point into `names`.
struct SessionNames {
  std::vector<std::string> names;
  std::vector<const char *> ptrs;
};

// A model file (a UTF-8 path) opened with `options`.
std::unique_ptr<Ort::Session> OpenSession(const Ort::Env &env, const std::string &path,
                                          const Ort::SessionOptions &options);

// The session's input and output names.
void ReadNames(Ort::Session *sess, SessionNames *inputs, SessionNames *outputs);

// An encoder opened before its family was known (to read its "model_type"),
// with the runtime environment and the options it was opened with. The
// family's adapter takes it over instead of loading the file a second time.
struct OpenedEncoder {
  Ort::Env env{nullptr};
  Ort::SessionOptions options{nullptr};
  std::unique_ptr<Ort::Session> session;
};

// Opens config.transducer.encoder with the encoder's session options.
OpenedEncoder OpenEncoder(const OnlineModelConfig &config);

class TransducerModelCommon {
 public:
  // With `encoder` holding a session, Open uses it and does not load the
  // encoder file again.
  explicit TransducerModelCommon(const OnlineModelConfig &config,
                                 OpenedEncoder encoder = OpenedEncoder());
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

  // One chunk: runs the encoder on the features, then the states, then
  // `extra` when it is not empty, under its first declared input names (one
  // each), and requests all outputs. Returns output 0 and the states.size()
  // outputs after it; further outputs are dropped. Throws the runtime's
  // exception when states.size() is not `num_states` or the encoder declares
  // fewer inputs or outputs than that.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunEncoderStep(
      Ort::Value features, std::vector<Ort::Value> states, size_t num_states,
      Ort::Value extra = Ort::Value(nullptr));

  // Load-time checks of the encoder's declared inputs and outputs, fatal on a
  // mismatch. Exactly the features and `num_states` states in, the encoder
  // output and as many next states out:
  void RequireEncoderStates(int32_t num_states, CallSite site = CallSite::Here()) const;
  // Where the encoder declares a state input (input 1 + k for state k) with
  // static extents, the computed state must have them: a metadata size that
  // disagrees with the model is refused at load, not at the first run.
  // Only the first `num_checked` states when given (states sized by the
  // caller's feature dimension are left to the run).
  void CheckStateShapes(const StateLayout &layout, int32_t num_checked = -1,
                        CallSite site = CallSite::Here()) const;
  // At least these many (the adapter indexes only the first ones):
  void RequireEncoderArity(int32_t min_inputs, int32_t min_outputs,
                           CallSite site = CallSite::Here()) const;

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

// Largest value a size key of a model's metadata may hold (dimensions, frame
// counts, layers, kernels, context), and the largest vocabulary: far above any
// real model, low enough that the size arithmetic stays well within 64 bits.
constexpr int32_t kMaxModelSize = 1 << 16;
constexpr int32_t kMaxVocabSize = 1 << 20;
// Values of all encoder states of one stream (256 MiB of float32).
constexpr int64_t kMaxStateElements = int64_t{1} << 26;

// One state tensor of one stream: its shape (extent 1 on the batch axis), the
// axis along which a batch joins the streams, and its element type.
struct StateSpec {
  std::vector<int64_t> shape;
  int32_t batch_axis = 0;
  bool is_int64 = false;  // float32 otherwise
};

// The ordered state list of an encoder family: builds the zero states of a
// stream, joins the lists of several streams and splits a batch again.
class StateLayout {
 public:
  void AddFloat(std::vector<int64_t> shape, int32_t batch_axis);
  void AddInt64(std::vector<int64_t> shape, int32_t batch_axis);

  int32_t size() const { return static_cast<int32_t>(specs_.size()); }
  const std::vector<StateSpec> &specs() const { return specs_; }

  // New zero tensors, one per spec.
  std::vector<Ort::Value> Zeros(OrtAllocator *allocator) const;

  // Place k of every stream joined along spec k's batch axis, in stream
  // order. A stream whose list has another length ends the process.
  std::vector<Ort::Value> Stack(OrtAllocator *allocator,
                                const std::vector<std::vector<Ort::Value>> &states) const;

  // The inverse: N is the extent of the first tensor on its batch axis; every
  // tensor is split into N slices along its axis and stream j gets slice j of
  // each, in order. A list of another length, or a tensor that holds another
  // number of streams, ends the process.
  std::vector<std::vector<Ort::Value>> UnStack(OrtAllocator *allocator,
                                               const std::vector<Ort::Value> &states) const;

 private:
  // A negative extent, or more than kMaxStateElements values in all states of
  // a stream, is malformed metadata: the fatal stop, before anything is allocated.
  void Add(std::vector<int64_t> shape, int32_t batch_axis, bool is_int64);

  std::vector<StateSpec> specs_;
  int64_t num_elements_ = 0;
};

// A required non-negative integer metadata value, where it goes, and its
// bound ("vocab_size" takes kMaxVocabSize).
struct IntKey {
  const char *key;
  int32_t *value;
  int32_t max = kMaxModelSize;
};

// Reads every key in the order given, each by ReadMetaDataInt (a missing or
// negative value, or one above the key's bound, is fatal, reported under the
// caller's name).
void ReadMetaDataInts(const Ort::ModelMetadata &meta, std::initializer_list<IntKey> keys,
                      OrtAllocator *allocator, CallSite site = CallSite::Here());

// A comma-separated list of per-stack sizes, read as ReadMetaDataIntList; a
// list without entries, or with an entry below `min` or above kMaxModelSize,
// or more than kMaxModelSize entries, cannot describe the
// encoder's stacks: "Invalid value '%s' for '%s'" and the fatal stop.
std::vector<int32_t> ReadMetaDataSizeList(const Ort::ModelMetadata &meta, const char *key,
                                          int32_t min, OrtAllocator *allocator,
                                          CallSite site = CallSite::Here());

// A per-stack integer list of the metadata and where it goes.
struct IntListKey {
  const char *key;
  std::vector<int32_t> *values;
};

// Lists that describe the same stacks, read in the order given as
// ReadMetaDataIntList. An entry below 0 or above kMaxModelSize, or more than
// kMaxModelSize entries, is "Invalid value '%s' for '%s'"; a list whose length
// differs from the first one's is "'%s' has %d entries, but '%s' has %d". Both
// are fatal, reported under the caller's name.
void ReadMetaDataStackLists(const Ort::ModelMetadata &meta,
                            std::initializer_list<IntListKey> lists, OrtAllocator *allocator,
                            CallSite site = CallSite::Here());

// "Invalid value %d for '%s'" and the fatal stop when value < min: a chunk
// size or shift below 1, or a kernel below 1 (whose cache would hold a
// negative number of frames).
void RequireAtLeast(int32_t value, int32_t min, const char *key,
                    CallSite site = CallSite::Here());

// "Invalid value %d for '%s': at most %d is supported" and the fatal stop
// when value > max.
void RequireAtMost(int64_t value, int64_t max, const char *key,
                   CallSite site = CallSite::Here());

// Logs `header` followed by the metadata listing ("key=value" lines) as one
// log line under the caller's name.
void LogModelMetadata(const char *header, const Ort::ModelMetadata &meta,
                      const char *file = __builtin_FILE(),
                      const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());

}  // namespace tovana

#endif  // TOVANA_CSRC_TRANSDUCER_MODEL_COMMON_H_

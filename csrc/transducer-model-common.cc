/*
 * Loads the encoder, decoder and joiner sessions of a transducer, checks them against their
 * metadata, and runs them. `Open` works in the order encoder, decoder, joiner, because the
 * joiner's output width is compared with the vocabulary size read from the decoder. `StateLayout`
 * records the shape, batch axis and element type of each encoder state; from that it makes zero
 * states, joins the states of several streams into a batch and splits them again. The metadata
 * readers and `Require` checks log and end the process on unusable values, while a mismatch found
 * in `RunEncoder`, `RunEncoderStep` or `RunJoiner` throws.
 */
#include "csrc/transducer-model-common.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "csrc/cat.h"
#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/unbind.h"

namespace tovana {

std::unique_ptr<Ort::Session> OpenSession(const Ort::Env &env, const std::string &path,
                                          const Ort::SessionOptions &options) {
  // Paths are UTF-8; on this platform the runtime takes them unchanged.
  return std::make_unique<Ort::Session>(env, path.c_str(), options);
}

// Has to run before the session is used: `names` supplies the counts and texts of the checks, and
// `ptrs` is the array handed to `Run`.
void ReadNames(Ort::Session *sess, SessionNames *inputs, SessionNames *outputs) {
  GetInputNames(sess, &inputs->names, &inputs->ptrs);
  GetOutputNames(sess, &outputs->names, &outputs->ptrs);
}

void LogModelMetadata(const char *header, const Ort::ModelMetadata &meta, const char *file,
                      const char *func, int line) {
  // The dump is collected into one string so that it goes out in a single log call. It is passed
  // through "%s" because metadata is free text, and a percent sign in it must not be read as a
  // format directive.
  std::ostringstream os;
  os << header;
  PrintModelMetadata(os, meta);
  LogLine(file, func, line, "%s", os.str().c_str());
}

// Opens the encoder ahead of the model object, which then takes over the result in its
// constructor. The environment travels with the session because a session must not outlive the
// environment it was created in.
OpenedEncoder OpenEncoder(const OnlineModelConfig &config) {
  OpenedEncoder encoder;
  encoder.env = CreateEnv();
  encoder.options = GetSessionOptions(config);
  encoder.session = OpenSession(encoder.env, config.transducer.encoder, encoder.options);
  return encoder;
}

// An `encoder` with a null session means nothing was opened yet: a new environment and options are
// made here and `Open` creates the session. The initialisers of `env_` and `encoder_sess_opts_`
// test `encoder.session`, which `encoder_sess_` moves away. Members are initialised in declaration
// order, so those two must stay declared before `encoder_sess_`.
TransducerModelCommon::TransducerModelCommon(const OnlineModelConfig &config,
                                             OpenedEncoder encoder)
    : env_(encoder.session ? std::move(encoder.env) : CreateEnv()),
      encoder_sess_opts_(encoder.session ? std::move(encoder.options)
                                         : GetSessionOptions(config)),
      decoder_sess_opts_(GetSessionOptions(config, "decoder")),
      joiner_sess_opts_(GetSessionOptions(config, "joiner")),
      encoder_sess_(std::move(encoder.session)),
      config_(config) {}

void TransducerModelCommon::Open(
    const std::function<void(const Ort::ModelMetadata &)> &init_encoder) {
  // Already set when the constructor was given an opened encoder; opening it again would load the
  // model twice.
  if (!encoder_sess_) {
    encoder_sess_ = OpenSession(env_, config_.transducer.encoder, encoder_sess_opts_);
  }
  ReadNames(encoder_sess_.get(), &encoder_input_, &encoder_output_);
  {
    Ort::ModelMetadata meta = encoder_sess_->GetModelMetadata();
    if (config_.debug) LogModelMetadata("---encoder---\n", meta);
    // Called once the encoder's names are known, so the callback can use `RequireEncoderStates`,
    // `CheckStateShapes` and `RequireEncoderArity`. The decoder is not open yet, so `vocab_size_`
    // and `context_size_` have not been read at this point.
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
  RequireAtMost(vocab_size_, kMaxVocabSize, "vocab_size");
  RequireAtMost(context_size_, kMaxModelSize, "context_size");
  // The searches seed every result with context_size tokens and read the
  // last one as the previous token: there must be at least one.
  if (context_size_ < 1) {
    TOVANA_FATAL("Invalid value %d for '%s'", context_size_, "context_size");
  }
  // `RunDecoder` passes one input and asks for one output without looking at the counts, so both
  // name arrays need a first entry.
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
  // `RunJoiner` hands over exactly two inputs and reads the first output, relying on this check.
  if (joiner_input_.names.size() < 2 || joiner_output_.names.empty()) {
    TOVANA_FATAL("The joiner has %d inputs and %d outputs; it needs two inputs and an output",
                 static_cast<int32_t>(joiner_input_.names.size()),
                 static_cast<int32_t>(joiner_output_.names.size()));
  }
  // The searches read VocabSize() scores per row of the joiner's output.
  std::vector<int64_t> shape =
      joiner_sess_->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  // A negative extent is a symbolic dimension and says nothing about the width. With a vocabulary
  // of 500, a declared shape of {-1, 500} or {-1, -1} passes and {-1, 512} is fatal; the symbolic
  // case is checked on the real tensor in `RunJoiner`.
  if (!shape.empty() && shape.back() >= 0 && shape.back() != vocab_size_) {
    TOVANA_FATAL("The joiner's output has %d columns, but 'vocab_size' is %d",
                 static_cast<int32_t>(shape.back()), vocab_size_);
  }
}

std::vector<Ort::Value> TransducerModelCommon::RunEncoder(std::vector<Ort::Value> inputs) {
  // `Run` receives `inputs.size()` as the length of the name array too, so a surplus input would
  // make it read past the end of `encoder_input_.ptrs`.
  if (inputs.size() != encoder_input_.ptrs.size()) {
    std::string msg = "The encoder takes " + std::to_string(encoder_input_.ptrs.size()) +
                      " inputs, but " + std::to_string(inputs.size()) + " were given";
    throw Ort::Exception(std::move(msg), ORT_INVALID_ARGUMENT);
  }
  return encoder_sess_->Run(Ort::RunOptions{nullptr}, encoder_input_.ptrs.data(),
                            inputs.data(), inputs.size(), encoder_output_.ptrs.data(),
                            encoder_output_.ptrs.size());
}

// Feeds the features, then the states in layout order, then `extra` if it holds a tensor. Returns
// the first output and the `num_states` outputs after it, which are the states for the next step.
// The tensors passed in are consumed.
std::pair<Ort::Value, std::vector<Ort::Value>> TransducerModelCommon::RunEncoderStep(
    Ort::Value features, std::vector<Ort::Value> states, size_t num_states,
    Ort::Value extra) {
  if (states.size() != num_states) {
    std::string msg = "The encoder takes " + std::to_string(num_states) + " states, but " +
                      std::to_string(states.size()) + " were given";
    throw Ort::Exception(std::move(msg), ORT_INVALID_ARGUMENT);
  }
  std::vector<Ort::Value> inputs;
  inputs.reserve(states.size() + 2);
  inputs.push_back(std::move(features));
  for (auto &s : states) inputs.push_back(std::move(s));
  // An `Ort::Value` built from nullptr stands for "no extra input"; the cast exposes the raw
  // handle so that this can be tested.
  if (static_cast<OrtValue *>(extra) != nullptr) inputs.push_back(std::move(extra));
  // Guards the name array and the indexing of `out` below. With 3 states and an extra tensor, 5
  // inputs must be declared, and at least 4 outputs. Declaring more is accepted here: unused
  // inputs are left to the runtime to judge, and outputs past the states are discarded.
  if (inputs.size() > encoder_input_.ptrs.size() ||
      num_states + 1 > encoder_output_.ptrs.size()) {
    std::string msg = "The encoder declares " + std::to_string(encoder_input_.ptrs.size()) +
                      " inputs and " + std::to_string(encoder_output_.ptrs.size()) +
                      " outputs; this step needs " + std::to_string(inputs.size()) +
                      " and " + std::to_string(num_states + 1);
    throw Ort::Exception(std::move(msg), ORT_INVALID_ARGUMENT);
  }
  std::vector<Ort::Value> out =
      encoder_sess_->Run(Ort::RunOptions{nullptr}, encoder_input_.ptrs.data(), inputs.data(),
                         inputs.size(), encoder_output_.ptrs.data(),
                         encoder_output_.ptrs.size());
  std::vector<Ort::Value> next_states;
  next_states.reserve(num_states);
  for (size_t i = 1; i <= num_states; ++i) next_states.push_back(std::move(out[i]));
  return {std::move(out[0]), std::move(next_states)};
}

// Demands an exact match: 4 states need 5 inputs and 5 outputs, since the features and the encoder
// output each take the first place. `site` is the caller's position, so the log points at the
// model that made the demand.
void TransducerModelCommon::RequireEncoderStates(int32_t num_states, CallSite site) const {
  const int32_t expected = 1 + num_states;
  const int32_t num_inputs = static_cast<int32_t>(encoder_input_.names.size());
  const int32_t num_outputs = static_cast<int32_t>(encoder_output_.names.size());
  if (num_inputs != expected || num_outputs != expected) {
    LogLine(site.file, site.func, site.line,
            "The encoder has %d inputs and %d outputs, but its metadata asks for %d of each "
            "(the features or the encoder output, and %d states)",
            num_inputs, num_outputs, expected, num_states);
    FatalExit(-1);
  }
}

// Compares the shapes computed from metadata with those the encoder declares. A negative
// `num_checked` means all states; otherwise only the first `num_checked` are compared. The loop
// also stops at the last declared input, so the counts themselves must be checked separately.
void TransducerModelCommon::CheckStateShapes(const StateLayout &layout, int32_t num_checked,
                                             CallSite site) const {
  const size_t num_inputs = encoder_input_.names.size();
  const std::vector<StateSpec> &specs = layout.specs();
  const size_t n = num_checked < 0 ? specs.size() : static_cast<size_t>(num_checked);
  // State `k` is input `1 + k`, because input 0 holds the features.
  for (size_t k = 0; k < n && k < specs.size() && 1 + k < num_inputs; ++k) {
    const std::vector<int64_t> declared =
        encoder_sess_->GetInputTypeInfo(1 + k).GetTensorTypeAndShapeInfo().GetShape();
    if (declared.empty()) continue;  // no shape declared
    const StateSpec &spec = specs[k];
    // A differing rank clears `ok` at once, which also keeps the loop from indexing past the end
    // of `spec.shape`.
    bool ok = declared.size() == spec.shape.size();
    for (size_t a = 0; ok && a < declared.size(); ++a) {
      // The batch axis varies with the number of streams, and a negative extent is symbolic, so
      // neither can be compared. For a spec of {2, 1, 256} with batch axis 1, a declared {2, -1,
      // 256} passes, while {2, -1, 512} fails on the last axis.
      if (static_cast<int32_t>(a) == spec.batch_axis || declared[a] < 0) continue;
      ok = declared[a] == spec.shape[a];
    }
    if (!ok) {
      auto text = [](const std::vector<int64_t> &shape) {
        std::string t = "[";
        for (size_t a = 0; a < shape.size(); ++a) {
          t += (a ? ", " : "") + (shape[a] < 0 ? std::string("?") : std::to_string(shape[a]));
        }
        return t + "]";
      };
      LogLine(site.file, site.func, site.line,
              "The encoder declares state input '%s' as %s, but its metadata gives %s",
              encoder_input_.names[1 + k].c_str(), text(declared).c_str(),
              text(spec.shape).c_str());
      FatalExit(-1);
    }
  }
}

// Looser than `RequireEncoderStates`: these are minimums, and further inputs or outputs are
// accepted.
void TransducerModelCommon::RequireEncoderArity(int32_t min_inputs, int32_t min_outputs,
                                                CallSite site) const {
  const int32_t num_inputs = static_cast<int32_t>(encoder_input_.names.size());
  const int32_t num_outputs = static_cast<int32_t>(encoder_output_.names.size());
  if (num_inputs < min_inputs || num_outputs < min_outputs) {
    LogLine(site.file, site.func, site.line,
            "The encoder has %d inputs and %d outputs, but this model needs at least %d "
            "inputs and %d outputs",
            num_inputs, num_outputs, min_inputs, min_outputs);
    FatalExit(-1);
  }
}

// The decoder and the joiner run once per frame or token on small tensors:
// only the first output is requested, into a handle on the stack, so a call
// allocates nothing beyond the runtime's own output.
Ort::Value TransducerModelCommon::RunDecoder(Ort::Value decoder_input) {
  Ort::Value out{nullptr};
  decoder_sess_->Run(Ort::RunOptions{nullptr}, decoder_input_.ptrs.data(), &decoder_input, 1,
                     decoder_output_.ptrs.data(), &out, 1);
  return out;
}

Ort::Value TransducerModelCommon::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  // The order is positional: the encoder's output goes to the joiner's first declared input and
  // the decoder's to the second.
  Ort::Value inputs[] = {std::move(encoder_out), std::move(decoder_out)};
  Ort::Value out{nullptr};
  joiner_sess_->Run(Ort::RunOptions{nullptr}, joiner_input_.ptrs.data(), inputs, 2,
                    joiner_output_.ptrs.data(), &out, 1);
  // The searches read and write VocabSize() scores per row; a symbolic
  // declared width is only known here.
  const std::vector<int64_t> shape = out.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.empty() || shape.back() != vocab_size_) {
    throw std::runtime_error(
        "The joiner's output has " + std::to_string(shape.empty() ? 0 : shape.back()) +
        " columns, but 'vocab_size' is " + std::to_string(vocab_size_));
  }
  return out;
}

void StateLayout::AddFloat(std::vector<int64_t> shape, int32_t batch_axis) {
  Add(std::move(shape), batch_axis, false);
}

void StateLayout::AddInt64(std::vector<int64_t> shape, int32_t batch_axis) {
  Add(std::move(shape), batch_axis, true);
}

void StateLayout::Add(std::vector<int64_t> shape, int32_t batch_axis, bool is_int64) {
  // Counted so that no product can overflow: every factor and partial
  // product stays at most kMaxStateElements.
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) {
      TOVANA_FATAL("State %d has a negative extent (%lld): the model's metadata is not usable",
                   size(), static_cast<long long>(d));
    }
    // Dividing the limit avoids forming the product. If the limit were 1000, {30, 40} would reach
    // `count` 30, find 30 > 1000 / 40 = 25 and stop with 1001, which the test below rejects
    // whatever has been added before. A zero extent is skipped to avoid dividing by zero and makes
    // the count 0.
    if (d != 0 && count > kMaxStateElements / d) {
      count = kMaxStateElements + 1;
      break;
    }
    count *= d;
  }
  // Written as a subtraction so that the sum cannot overflow. `num_elements_` covers all states
  // added so far, so many moderate states are refused just like one huge state.
  if (count > kMaxStateElements - num_elements_) {
    TOVANA_FATAL(
        "The encoder's states would hold more than %lld values per stream (at state %d): the "
        "model's metadata is not usable",
        static_cast<long long>(kMaxStateElements), size());
  }
  num_elements_ += count;
  specs_.push_back({std::move(shape), batch_axis, is_int64});
}

// Initial states for one stream, in the order in which the specs were added. The explicit fill is
// needed because a tensor made from an allocator starts with unspecified contents.
std::vector<Ort::Value> StateLayout::Zeros(OrtAllocator *allocator) const {
  std::vector<Ort::Value> states;
  states.reserve(specs_.size());
  for (const StateSpec &s : specs_) {
    if (s.is_int64) {
      Ort::Value v = Ort::Value::CreateTensor<int64_t>(allocator, s.shape.data(), s.shape.size());
      Fill(&v, int64_t{0});
      states.push_back(std::move(v));
    } else {
      Ort::Value v = Ort::Value::CreateTensor<float>(allocator, s.shape.data(), s.shape.size());
      Fill(&v, 0.0f);
      states.push_back(std::move(v));
    }
  }
  return states;
}

// Turns per-stream states, `states[j][k]` for stream `j` and state `k`, into one tensor per state,
// joined along that state's own batch axis. Three streams holding {2, 1, 256} with batch axis 1
// give {2, 3, 256}. No streams give an empty result.
std::vector<Ort::Value> StateLayout::Stack(
    OrtAllocator *allocator, const std::vector<std::vector<Ort::Value>> &states) const {
  if (states.empty()) return {};
  const int32_t num_states = size();
  // Checked up front, since the loop below indexes every stream up to `num_states`.
  for (const auto &s : states) {
    if (static_cast<int32_t>(s.size()) != num_states) {
      TOVANA_FATAL("A stream holds %d states; this model has %d",
                   static_cast<int32_t>(s.size()), num_states);
    }
  }
  std::vector<Ort::Value> ans;
  ans.reserve(num_states);
  // Holds pointers only, refilled for each state; the tensors stay owned by `states`.
  std::vector<const Ort::Value *> buf(states.size());
  for (int32_t k = 0; k < num_states; ++k) {
    for (size_t j = 0; j < states.size(); ++j) buf[j] = &states[j][k];
    const StateSpec &spec = specs_[k];
    ans.push_back(spec.is_int64 ? Cat<int64_t>(allocator, buf, spec.batch_axis)
                                : Cat<float>(allocator, buf, spec.batch_axis));
  }
  return ans;
}

// Inverse of `Stack`: the result is indexed by stream first and state second.
std::vector<std::vector<Ort::Value>> StateLayout::UnStack(
    OrtAllocator *allocator, const std::vector<Ort::Value> &states) const {
  const int32_t num_states = size();
  if (static_cast<int32_t>(states.size()) != num_states) {
    TOVANA_FATAL("The batch holds %d states; this model has %d",
                 static_cast<int32_t>(states.size()), num_states);
  }
  // The batch size is taken from the first state, so without states there is nothing to read it
  // from.
  if (num_states == 0) return {};
  const int32_t batch_size = static_cast<int32_t>(
      states[0].GetTensorTypeAndShapeInfo().GetShape()[specs_[0].batch_axis]);
  std::vector<std::vector<Ort::Value>> ans(batch_size);
  for (auto &s : ans) s.reserve(num_states);
  for (int32_t k = 0; k < num_states; ++k) {
    const StateSpec &spec = specs_[k];
    std::vector<Ort::Value> pieces = spec.is_int64
                                         ? Unbind<int64_t>(allocator, &states[k], spec.batch_axis)
                                         : Unbind<float>(allocator, &states[k], spec.batch_axis);
    // Each state has to split into as many pieces as the first one, or the loop below would index
    // past the end of `pieces`.
    if (static_cast<int32_t>(pieces.size()) != batch_size) {
      TOVANA_FATAL("State %d holds %d streams, but the batch has %d", k,
                   static_cast<int32_t>(pieces.size()), batch_size);
    }
    for (int32_t j = 0; j < batch_size; ++j) ans[j].push_back(std::move(pieces[j]));
  }
  return ans;
}

// Reads each key into the variable its entry points to. Only the upper bound is tested here; a
// minimum needs a separate `RequireAtLeast`.
void ReadMetaDataInts(const Ort::ModelMetadata &meta, std::initializer_list<IntKey> keys,
                      OrtAllocator *allocator, CallSite site) {
  for (const IntKey &k : keys) {
    *k.value = ReadMetaDataInt(meta, k.key, allocator, site);
    RequireAtMost(*k.value, k.max, k.key, site);
  }
}

// Accepts a non-empty list whose length is at most `kMaxModelSize` and whose entries lie between
// `min` and `kMaxModelSize`, both included. With `min` 1, the values 2, 0, 3 are refused because
// of the 0.
std::vector<int32_t> ReadMetaDataSizeList(const Ort::ModelMetadata &meta, const char *key,
                                          int32_t min, OrtAllocator *allocator,
                                          CallSite site) {
  std::vector<int32_t> values = ReadMetaDataIntList(meta, key, allocator, site);
  bool ok = !values.empty() && values.size() <= static_cast<size_t>(kMaxModelSize);
  for (int32_t v : values) ok = ok && v >= min && v <= kMaxModelSize;
  if (!ok) {
    // Looked up again as raw text so that the message shows what the model contains, not the
    // parsed numbers.
    std::string text = LookupCustomModelMetaData(meta, key, allocator);
    LogLine(site.file, site.func, site.line, "Invalid value '%s' for '%s'", text.c_str(), key);
    FatalExit(-1);
  }
  return values;
}

// Fills all lists and checks their ranges before comparing lengths. Unlike `ReadMetaDataSizeList`,
// it accepts zeros and empty lists, provided all are equally long. `lists` needs at least one
// entry, because its first one is the reference for the lengths.
void ReadMetaDataStackLists(const Ort::ModelMetadata &meta,
                            std::initializer_list<IntListKey> lists, OrtAllocator *allocator,
                            CallSite site) {
  for (const IntListKey &l : lists) {
    *l.values = ReadMetaDataIntList(meta, l.key, allocator, site);
    // Sizes and counts: a negative one cannot make a tensor, a huge one would
    // overflow the shape arithmetic or exhaust memory.
    bool ok = l.values->size() <= static_cast<size_t>(kMaxModelSize);
    for (int32_t v : *l.values) ok = ok && v >= 0 && v <= kMaxModelSize;
    if (!ok) {
      std::string text = LookupCustomModelMetaData(meta, l.key, allocator);
      LogLine(site.file, site.func, site.line, "Invalid value '%s' for '%s'", text.c_str(),
              l.key);
      FatalExit(-1);
    }
  }
  // The stacks are built from every list at the same index.
  const IntListKey &first = *lists.begin();
  for (const IntListKey &l : lists) {
    if (l.values->size() != first.values->size()) {
      LogLine(site.file, site.func, site.line, "'%s' has %d entries, but '%s' has %d", l.key,
              static_cast<int32_t>(l.values->size()), first.key,
              static_cast<int32_t>(first.values->size()));
      FatalExit(-1);
    }
  }
}

// The limit itself is allowed. Taking 64-bit values lets the same check serve 32-bit metadata and
// wider limits without narrowing.
void RequireAtMost(int64_t value, int64_t max, const char *key, CallSite site) {
  if (value > max) {
    LogLine(site.file, site.func, site.line, "Invalid value %lld for '%s': at most %lld is supported",
            static_cast<long long>(value), key, static_cast<long long>(max));
    FatalExit(-1);
  }
}

void RequireAtLeast(int32_t value, int32_t min, const char *key, CallSite site) {
  if (value < min) {
    LogLine(site.file, site.func, site.line, "Invalid value %d for '%s'", value, key);
    FatalExit(-1);
  }
}

}  // namespace tovana

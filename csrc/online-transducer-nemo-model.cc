/*
 * Loads a cache-aware streaming encoder, checks its inputs, outputs and metadata, and runs it one
 * chunk at a time. The encoder is read first because its metadata gives the sizes that the decoder
 * and joiner are built with; their calls are then forwarded to NeMoDecoderJoiner. For each chunk
 * the streams' states are stacked, passed to RunEncoder with the features, and the three returned
 * caches are unstacked for the next chunk. For a multilingual encoder, a table built at load time
 * turns language names into the prompt ids that RunEncoder feeds, one per row.
 */
#include "csrc/online-transducer-nemo-model.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/macros.h"
#include "csrc/nemo-decoder-joiner.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/text-utils.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

constexpr int64_t kDefaultAutoPromptId = 101;

// Removes one pair of quotes, and only if both ends carry the same kind. The size test keeps a
// lone quote character from counting as both ends. Blanks inside the quotes stay.
std::string StripQuotes(const std::string &text) {
  std::string s = Trim(text);
  if (s.size() > 1 && ((s.front() == '"' && s.back() == '"') ||
                       (s.front() == '\'' && s.back() == '\''))) {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

// A base-10 value that is all the (trimmed) text, fits 64 bits and is not
// negative; anything else leaves `value` as it is.
bool ParseNonNegativeInt64(const std::string &text, int64_t *value) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  // strtoll sets errno only on failure, so an old ERANGE has to be cleared first. An overflowing
  // number comes back clamped and is told apart only by ERANGE; "12x" is refused because end stops
  // at the x.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);  // NOLINT
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || v < 0) return false;
  *value = v;
  return true;
}

}  // namespace

std::string NormalizeLanguageName(const std::string &name) {
  // The outer Trim removes blanks that stood inside the quotes, so '" en_US "' also becomes
  // "en-us". A name such as "<>" ends up empty, which callers have to handle.
  std::string s = Trim(StripQuotes(name));
  if (s.size() > 1 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
  for (char &c : s) {
    if (c == '_') c = '-';
  }
  ToLowerCaseInPlace(s);
  return s;
}

class OnlineTransducerNeMoModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    // The order matters: InitEncoder fills pred_rnn_layers_, pred_hidden_ and vocab_size_, which
    // the decoder and joiner take as arguments.
    encoder_ = OpenSession(env_, config.transducer.encoder, sess_opts_);
    InitEncoder();
    decoder_joiner_ = std::make_unique<NeMoDecoderJoiner>(
        env_, sess_opts_, config, pred_rnn_layers_, pred_hidden_, vocab_size_, allocator_);
  }

  void InitEncoder() {
    ReadNames(encoder_.get(), &encoder_input_, &encoder_output_);
    const auto &inputs = encoder_input_.names;
    // The input name alone decides whether the encoder is multilingual; the metadata is not asked.
    // The flag then fixes how many inputs are expected and whether RunEncoder adds a prompt
    // tensor.
    for (const auto &name : inputs) {
      if (name == "prompt_index") is_multilingual_ = true;
    }
    // Inputs are passed by position: the features, their lengths, the three
    // caches and the prompt last; the outputs are read the same way.
    const size_t expected_inputs = is_multilingual_ ? 6 : 5;
    if (inputs.size() != expected_inputs ||
        (is_multilingual_ && inputs.back() != "prompt_index")) {
      TOVANA_FATAL(
          "The encoder has %d inputs; it needs the features, their lengths and three caches%s",
          static_cast<int32_t>(inputs.size()),
          is_multilingual_ ? ", then prompt_index as the last one" : "");
    }
    // More than five outputs are accepted: RunEncoder reads outputs 0 and 2 to 4 and drops the
    // others.
    if (encoder_output_.names.size() < 5) {
      TOVANA_FATAL(
          "The encoder has %d outputs; it needs the encoder output, its lengths and three "
          "caches",
          static_cast<int32_t>(encoder_output_.names.size()));
    }
    std::vector<int64_t> shape =
        encoder_->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3) {
      TOVANA_FATAL("The encoder's features have rank %d; it must be 3 [N, C, T]",
                   static_cast<int32_t>(shape.size()));
    }
    // The encoder takes [N, C, T], so the channels are on axis 1, although RunEncoder receives its
    // features as [N, T, C].
    feat_dim_ = static_cast<int32_t>(shape[1]);

    Ort::ModelMetadata meta = encoder_->GetModelMetadata();
    if (config_.debug) {
      std::ostringstream os;
      os << "---encoder---\n";
      PrintModelMetadata(os, meta);
      os << "feat_dim: " << feat_dim_ << "\n";
      os << "is_multilingual: " << (is_multilingual_ ? 1 : 0) << "\n";
      TOVANA_LOGE("%s", os.str().c_str());
    }

    // The upper bound keeps the increment for the blank below from overflowing. A metadata value
    // of 1024 gives 1025 classes, with the blank as id 1024.
    ReadMetaDataInts(meta, {{"vocab_size", &vocab_size_, kMaxVocabSize}}, allocator_);
    vocab_size_ += 1;  // the blank
    ReadMetaDataInts(meta,
                     {{"window_size", &window_size_},
                      {"chunk_shift", &chunk_shift_},
                      {"subsampling_factor", &subsampling_factor_}},
                     allocator_);
    normalize_type_ = ReadMetaDataStringAllowEmpty(meta, "normalize_type", allocator_);
    ReadMetaDataInts(meta,
                     {{"pred_rnn_layers", &pred_rnn_layers_},
                      {"pred_hidden", &pred_hidden_},
                      {"cache_last_channel_dim1", &cache_last_channel_dim1_},
                      {"cache_last_channel_dim2", &cache_last_channel_dim2_},
                      {"cache_last_channel_dim3", &cache_last_channel_dim3_},
                      {"cache_last_time_dim1", &cache_last_time_dim1_},
                      {"cache_last_time_dim2", &cache_last_time_dim2_},
                      {"cache_last_time_dim3", &cache_last_time_dim3_}},
                     allocator_);
    // "NA" and an empty value both mean no normalization, so callers need to test only for the
    // empty string.
    if (normalize_type_ == "NA") normalize_type_.clear();

    // A window or shift of 0 never advances a stream, a vocabulary of the
    // blank alone or a decoder of no layers cannot decode.
    RequireAtLeast(window_size_, 1, "window_size");
    RequireAtLeast(chunk_shift_, 1, "chunk_shift");
    RequireAtLeast(subsampling_factor_, 1, "subsampling_factor");
    RequireAtLeast(vocab_size_, 2, "vocab_size");
    RequireAtLeast(pred_rnn_layers_, 1, "pred_rnn_layers");
    RequireAtLeast(pred_hidden_, 1, "pred_hidden");
    // A dynamic channel dimension (-1) would reach every stream's front end.
    if (feat_dim_ < 1) {
      TOVANA_FATAL(
          "Could not determine the feature dimension from the encoder input's shape (got "
          "%d); the encoder must declare a fixed channel dimension",
          feat_dim_);
    }

    if (is_multilingual_) InitLanguagePromptIds(meta);

    // Describes the states of one stream, with the batch on axis 0. The order (channel cache, time
    // cache, channel-cache length) must match the encoder's inputs 2 to 4, because RunEncoder
    // passes the states by position. Stacking, unstacking and the zero states below use this same
    // layout.
    layout_.AddFloat({1, cache_last_channel_dim1_, cache_last_channel_dim2_,
                      cache_last_channel_dim3_},
                     0);
    layout_.AddFloat({1, cache_last_time_dim1_, cache_last_time_dim2_, cache_last_time_dim3_},
                     0);
    layout_.AddInt64({1}, 0);
    init_states_ = layout_.Zeros(allocator_);
  }

  // Fills the language table in three steps whose order matters: the dictionary's entries, then
  // "auto" if the dictionary had none, then the short aliases. Aliases come last so that they
  // cannot take the place of a name listed in the dictionary.
  void InitLanguagePromptIds(const Ort::ModelMetadata &meta) {
    std::string dict = ReadMetaDataStringAllowEmpty(meta, "prompt_dictionary", allocator_);
    if (!dict.empty()) {
      // Exceptions are switched off, so malformed JSON yields a discarded value, which is not an
      // object. The model then still loads and languages fall back to the automatic prompt.
      nlohmann::json j = nlohmann::json::parse(dict, nullptr, false, false);
      if (j.is_object()) {
        // The object's keys are visited in ascending byte order.
        for (auto it = j.begin(); it != j.end(); ++it) {
          const auto &v = it.value();
          // The unsigned case has to come first, since is_number_integer is also true for unsigned
          // numbers. An id above the int64 maximum is skipped, as the cast would turn it negative.
          // Negative ids, fractions and strings are skipped too.
          if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              AddLanguagePrompt(it.key(), static_cast<int64_t>(u));
            }
          } else if (v.is_number_integer()) {
            int64_t s = v.get<int64_t>();
            if (s >= 0) AddLanguagePrompt(it.key(), s);
          }
        }
      }
    }
    // Text that does not parse leaves kDefaultAutoPromptId in place, so the result need not be
    // checked.
    ParseNonNegativeInt64(LookupCustomModelMetaData(meta, "auto_prompt_id", allocator_),
                          &auto_prompt_id_);
    // From here on "auto" is in the map, and its entry and auto_prompt_id_ hold the same id.
    auto it = language_map_.find("auto");
    if (it == language_map_.end()) {
      AddLanguagePrompt("auto", auto_prompt_id_);
    } else {
      auto_prompt_id_ = it->second;  // the dictionary wins
    }
    bool usable = false;
    // "auto" is in the list by now whatever the metadata held, so it does not count as a usable
    // language.
    for (const auto &entry : languages_) usable = usable || entry.first != "auto";
    if (!usable) {
      TOVANA_LOGE(
          "The encoder declares prompt_index, but usable prompt_dictionary metadata is "
          "missing; all languages will fall back to auto.");
    }
    // "en-us" also answers to "en" unless "en" has an id of its own.
    for (const auto &entry : languages_) {
      // emplace keeps an existing key, so among several regions the first one listed gives the
      // alias. With {"en-GB": 1, "en-US": 0} the keys are visited in that order, and "en" answers
      // with 1. A leading dash would give an empty alias and is skipped.
      size_t dash = entry.first.find('-');
      if (dash == std::string::npos || dash == 0) continue;
      language_map_.emplace(entry.first.substr(0, dash), entry.second);
    }
  }

  // The first of several names that normalize alike wins. "en-US" and "en_us" both become "en-us";
  // '-' sorts before '_', so the id of "en-US" is kept. The map and the list grow together here,
  // which keeps the list free of duplicates.
  void AddLanguagePrompt(const std::string &name, int64_t id) {
    std::string key = NormalizeLanguageName(name);
    if (key.empty() || language_map_.count(key)) return;
    language_map_.emplace(key, id);
    languages_.emplace_back(key, id);
  }

  OnlineModelConfig config_;
  // Members are destroyed in reverse order, so the sessions declared below go before the
  // environment and the options they were opened with.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<NeMoDecoderJoiner> decoder_joiner_;
  SessionNames encoder_input_;
  SessionNames encoder_output_;

  int32_t window_size_ = 0;
  int32_t chunk_shift_ = 0;
  int32_t vocab_size_ = 0;
  int32_t subsampling_factor_ = 8;
  int32_t feat_dim_ = 80;
  bool is_multilingual_ = false;
  int64_t auto_prompt_id_ = kDefaultAutoPromptId;
  // Used for lookups and holds the aliases as well; languages_ holds only the names that were
  // added themselves, in that order.
  std::map<std::string, int64_t> language_map_;
  std::vector<std::pair<std::string, int64_t>> languages_;
  std::string normalize_type_;
  int32_t pred_rnn_layers_ = -1;
  int32_t pred_hidden_ = -1;
  int32_t cache_last_channel_dim1_ = 0;
  int32_t cache_last_channel_dim2_ = 0;
  int32_t cache_last_channel_dim3_ = 0;
  int32_t cache_last_time_dim1_ = 0;
  int32_t cache_last_time_dim2_ = 0;
  int32_t cache_last_time_dim3_ = 0;
  StateLayout layout_;
  std::vector<Ort::Value> init_states_;
};

OnlineTransducerNeMoModel::OnlineTransducerNeMoModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OnlineTransducerNeMoModel::~OnlineTransducerNeMoModel() = default;

// Consumes the features and the states. The batch size is taken from axis 0 of the features, so
// the stacked states must have the same number of rows.
std::vector<Ort::Value> OnlineTransducerNeMoModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states,
    const std::vector<int64_t> &prompt_ids) {
  // The states are passed by position, so any other count would shift the prompt or leave encoder
  // inputs without a tensor. This throws instead of ending the program, so the caller can recover.
  if (states.size() != 3) {
    throw Ort::Exception("The encoder takes 3 states, but " + std::to_string(states.size()) +
                             " were given",
                         ORT_INVALID_ARGUMENT);
  }
  OrtAllocator *allocator = impl_->allocator_;
  const int64_t n = features.GetTensorTypeAndShapeInfo().GetShape()[0];
  int64_t shape_n[] = {n};
  Ort::Value lengths = Ort::Value::CreateTensor<int64_t>(allocator, shape_n, 1);
  // The back end always passes window_size frames.
  Fill(&lengths, static_cast<int64_t>(impl_->window_size_));
  Ort::Value x = Transpose12(allocator, &features);
  // Lets go of the untransposed features before the encoder runs, so that the call does not hold
  // both layouts at once.
  features = Ort::Value{nullptr};

  std::vector<Ort::Value> inputs;
  inputs.reserve(6);
  inputs.push_back(std::move(x));
  inputs.push_back(std::move(lengths));
  for (auto &s : states) inputs.push_back(std::move(s));
  if (impl_->is_multilingual_) {
    Ort::Value prompt = Ort::Value::CreateTensor<int64_t>(allocator, shape_n, 1);
    int64_t *p = prompt.GetTensorMutableData<int64_t>();
    // Equal counts also keep prompt_ids[i] within range; a partly filled list is not used for its
    // first rows.
    const bool given = static_cast<int64_t>(prompt_ids.size()) == n;
    for (int64_t i = 0; i < n; ++i) p[i] = given ? prompt_ids[i] : impl_->auto_prompt_id_;
    inputs.push_back(std::move(prompt));
  }
  auto &out_names = impl_->encoder_output_;
  std::vector<Ort::Value> out = impl_->encoder_->Run(
      Ort::RunOptions{nullptr}, impl_->encoder_input_.ptrs.data(), inputs.data(),
      inputs.size(), out_names.ptrs.data(), out_names.ptrs.size());
  // Output 1, the encoded lengths, is not needed.
  std::vector<Ort::Value> ans;
  ans.reserve(4);
  ans.push_back(std::move(out[0]));
  // Outputs 2 to 4 are the next caches, in the order in which StackStates and the next call expect
  // them.
  for (size_t i = 2; i < 5; ++i) ans.push_back(std::move(out[i]));
  return ans;
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineTransducerNeMoModel::RunDecoder(
    Ort::Value targets, std::vector<Ort::Value> states) {
  return impl_->decoder_joiner_->RunDecoder(std::move(targets), std::move(states));
}

Ort::Value OnlineTransducerNeMoModel::RunJoiner(Ort::Value encoder_out,
                                                Ort::Value decoder_out) {
  return impl_->decoder_joiner_->RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

// The views point into init_states_, so they must not outlive the model, and writing through them
// would change the start state of later streams.
std::vector<Ort::Value> OnlineTransducerNeMoModel::GetEncoderInitStates() {
  std::vector<Ort::Value> views;
  views.reserve(impl_->init_states_.size());
  for (auto &s : impl_->init_states_) views.push_back(View(&s));
  return views;
}

std::vector<Ort::Value> OnlineTransducerNeMoModel::GetDecoderInitStates() {
  return impl_->decoder_joiner_->GetDecoderInitStates();
}

std::vector<Ort::Value> OnlineTransducerNeMoModel::StackStates(
    std::vector<std::vector<Ort::Value>> states) const {
  // Ort::Value can only be moved, and an element of a parameter is not moved implicitly, hence the
  // std::move. This shortcut skips the copy that stacking needs.
  if (states.size() == 1) return std::move(states[0]);
  return impl_->layout_.Stack(impl_->allocator_, states);
}

std::vector<std::vector<Ort::Value>> OnlineTransducerNeMoModel::UnStackStates(
    std::vector<Ort::Value> states) const {
  // The batch size is read from the first state alone. A batch of one is handed on without a copy,
  // mirroring StackStates.
  if (!states.empty() && states[0].GetTensorTypeAndShapeInfo().GetShape()[0] == 1) {
    std::vector<std::vector<Ort::Value>> ans;
    ans.push_back(std::move(states));
    return ans;
  }
  return impl_->layout_.UnStack(impl_->allocator_, states);
}

int32_t OnlineTransducerNeMoModel::WindowSize() const { return impl_->window_size_; }
int32_t OnlineTransducerNeMoModel::ChunkShift() const { return impl_->chunk_shift_; }
int32_t OnlineTransducerNeMoModel::VocabSize() const { return impl_->vocab_size_; }
int32_t OnlineTransducerNeMoModel::SubsamplingFactor() const {
  return impl_->subsampling_factor_;
}
int32_t OnlineTransducerNeMoModel::FeatureDim() const { return impl_->feat_dim_; }
std::string OnlineTransducerNeMoModel::FeatureNormalizationMethod() const {
  return impl_->normalize_type_;
}
bool OnlineTransducerNeMoModel::IsMultilingual() const { return impl_->is_multilingual_; }

// Tries the name as given, then its normalized form, so "EN_us" finds "en-us". There is no step
// from a region to its base language: if only "fr" is listed, "fr-CA" gets the automatic prompt
// and a warning.
int64_t OnlineTransducerNeMoModel::GetLanguagePromptId(const std::string &language) const {
  if (!impl_->is_multilingual_ || language.empty()) return impl_->auto_prompt_id_;
  const auto &map = impl_->language_map_;
  auto it = map.find(language);
  if (it != map.end()) return it->second;
  std::string name = NormalizeLanguageName(language);
  // A name with nothing left after normalization, such as "<>", counts as no choice and gives no
  // warning.
  if (name.empty() || name == "auto") return impl_->auto_prompt_id_;
  it = map.find(name);
  if (it != map.end()) return it->second;
  TOVANA_LOGE("Unsupported language '%s' for multilingual NeMo transducer; using auto",
              language.c_str());
  return impl_->auto_prompt_id_;
}

// The reference points into the model and is valid only while the model lives. For an encoder that
// is not multilingual the list is empty.
const std::vector<std::pair<std::string, int64_t>> &OnlineTransducerNeMoModel::Languages()
    const {
  return impl_->languages_;
}

OrtAllocator *OnlineTransducerNeMoModel::Allocator() const { return impl_->allocator_; }

}  // namespace tovana

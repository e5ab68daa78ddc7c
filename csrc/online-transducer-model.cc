/*
 * Chooses and builds the adapter for a streaming transducer, and packs the latest tokens of a
 * batch into the decoder's input tensor. Create takes the type from the config when the name is
 * known; otherwise it opens the encoder, reads the type from its metadata and hands the open
 * encoder to the adapter. Both routes end in MakeModel, which stops the process on an unknown
 * kind. The two BuildDecoderInput overloads share one template and differ only in the vector they
 * read from an entry.
 */
#include "csrc/online-transducer-model.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/online-conformer-transducer-model.h"
#include "csrc/online-ebranchformer-transducer-model.h"
#include "csrc/online-lstm-transducer-model.h"
#include "csrc/online-ravel-transducer-model.h"
#include "csrc/online-ravel2-transducer-model.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

// ModelTypeFromName compares against these strings, so they are the spellings accepted in the
// config and in the metadata. A new kind needs a case here and in MakeModel, and a place in the
// list that ModelTypeFromName walks.
const char *ModelTypeName(ModelType type) {
  switch (type) {
    case ModelType::kConformer:
      return "conformer";
    case ModelType::kEbranchformer:
      return "ebranchformer";
    case ModelType::kLstm:
      return "lstm";
    case ModelType::kRavel:
      return "ravel";
    case ModelType::kRavel2:
      return "ravel2";
    case ModelType::kUnknown:
      break;
  }
  return "";
}

// Exact, case-sensitive match of the five names; kUnknown otherwise.
ModelType ModelTypeFromName(const std::string &name) {
  for (ModelType t : {ModelType::kConformer, ModelType::kEbranchformer, ModelType::kLstm,
                      ModelType::kRavel, ModelType::kRavel2}) {
    if (name == ModelTypeName(t)) return t;
  }
  return ModelType::kUnknown;
}

// The encoder is left empty when the type came from the config; otherwise it carries the already
// opened session, whose ownership moves into the adapter.
std::unique_ptr<OnlineTransducerModel> MakeModel(ModelType type,
                                                 const OnlineModelConfig &config,
                                                 OpenedEncoder encoder = OpenedEncoder()) {
  switch (type) {
    case ModelType::kConformer:
      return std::make_unique<OnlineConformerTransducerModel>(config, std::move(encoder));
    case ModelType::kEbranchformer:
      return std::make_unique<OnlineEbranchformerTransducerModel>(config, std::move(encoder));
    case ModelType::kLstm:
      return std::make_unique<OnlineLstmTransducerModel>(config, std::move(encoder));
    case ModelType::kRavel:
      return std::make_unique<OnlineRavelTransducerModel>(config, std::move(encoder));
    case ModelType::kRavel2:
      return std::make_unique<OnlineRavel2TransducerModel>(config, std::move(encoder));
    case ModelType::kUnknown:
      break;
  }
  TOVANA_FATAL("Unknown model type in online transducer!");
}

template <typename Entry, typename Tokens>
Ort::Value BuildDecoderInputImpl(const OnlineTransducerModel &model,
                                 const std::vector<Entry> &entries, Tokens tokens) {
  const int32_t batch_size = static_cast<int32_t>(entries.size());
  const int32_t context_size = model.ContextSize();
  int64_t shape[2] = {batch_size, context_size};
  Ort::Value x = Ort::Value::CreateTensor<int64_t>(model.Allocator(), shape, 2);
  int64_t *p = x.GetTensorMutableData<int64_t>();
  for (int32_t i = 0; i < batch_size; ++i) {
    const std::vector<int64_t> &ys = tokens(entries[i]);
    // The copy below starts context_size tokens before the end, which for a shorter entry would
    // lie before the start of the vector.
    if (static_cast<int32_t>(ys.size()) < context_size) {
      // The searches seed every entry with the context padding.
      TOVANA_FATAL("Entry %d holds %d tokens, fewer than the context size %d", i,
                   static_cast<int32_t>(ys.size()), context_size);
    }
    // p moves on by one row per entry. With a context size of 2, tokens {-1, 0, 7, 9} write 7, 9
    // and leave p at the next row.
    p = std::copy(ys.end() - context_size, ys.end(), p);
  }
  return x;
}

// "model_type" from an opened encoder; see GetModelType.
ModelType ModelTypeOf(const Ort::Session &sess, bool debug) {
  Ort::ModelMetadata meta = sess.GetModelMetadata();
  if (debug) {
    std::ostringstream os;
    PrintModelMetadata(os, meta);
    TOVANA_LOGE("%s", os.str().c_str());
  }

  Ort::AllocatorWithDefaultOptions allocator;
  std::string model_type = LookupCustomModelMetaData(meta, "model_type", allocator);
  if (model_type.empty()) {
    TOVANA_LOGE(
        "No model_type in the metadata!\n"
        "Please make sure you are using the latest export-onnx.py from drevlin to export "
        "your transducer models");
    return ModelType::kUnknown;
  }
  ModelType type = ModelTypeFromName(model_type);
  if (type == ModelType::kUnknown) {
    TOVANA_LOGE("Unsupported model_type: %s", model_type.c_str());
  }
  return type;
}

}  // namespace

std::unique_ptr<OnlineTransducerModel> OnlineTransducerModel::Create(
    const OnlineModelConfig &config) {
  if (!config.model_type.empty()) {
    ModelType type = ModelTypeFromName(config.model_type);
    if (type != ModelType::kUnknown) return MakeModel(type, config);
    // An unknown name is not fatal: control goes on to the metadata lookup, as if no name had been
    // configured.
    TOVANA_LOGE("Invalid model_type: %s. Trying to load the model to get its type",
                config.model_type.c_str());
  }
  // The session that reads the type is the one the adapter runs: the encoder,
  // usually the largest file, is loaded once.
  OpenedEncoder encoder = OpenEncoder(config);
  // Read in a statement of its own, while encoder still owns the session; the next line moves it
  // away.
  const ModelType type = ModelTypeOf(*encoder.session, config.debug);
  return MakeModel(type, config, std::move(encoder));
}

ModelType OnlineTransducerModel::GetModelType(const OnlineModelConfig &config, bool debug) {
  // Declared before the session so that it is destroyed after it. Unlike in Create, the session
  // here is dropped once the type is known.
  Ort::Env env = CreateEnv();
  // Paths are UTF-8; on this platform the runtime takes them unchanged.
  Ort::Session sess(env, config.transducer.encoder.c_str(), ProbeSessionOptions());
  return ModelTypeOf(sess, debug);
}

Ort::Value OnlineTransducerModel::BuildDecoderInput(
    const std::vector<OnlineTransducerDecoderResult> &results) const {
  // The lambda spells out a reference return type; a deduced one would copy the token vector for
  // each row.
  return BuildDecoderInputImpl(
      *this, results,
      [](const OnlineTransducerDecoderResult &r) -> const std::vector<int64_t> & {
        return r.tokens;
      });
}

Ort::Value OnlineTransducerModel::BuildDecoderInput(const std::vector<Hypothesis> &hyps) const {
  return BuildDecoderInputImpl(
      *this, hyps, [](const Hypothesis &h) -> const std::vector<int64_t> & { return h.ys; });
}

}  // namespace tovana

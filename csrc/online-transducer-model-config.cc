/*
 * Validates the encoder, decoder and joiner settings of a transducer, which can be plain model
 * files, QNN model libraries or QNN context binaries. A library suffix on one of the three, or a
 * context binary list, selects the QNN checks; otherwise the three files just have to exist.
 * Validation stops at the first failure and logs it.
 */
#include "csrc/online-transducer-model-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

// Looks at the name only; whether the file exists is checked elsewhere.
bool IsQnnModelLibrary(const std::string &path) { return EndsWith(path, ".so"); }

namespace {

// Both helpers log under the caller's name (Validate).
bool ValidatePlainFiles(const OnlineTransducerModelConfig &c,
                        const char *func = __builtin_FUNCTION()) {
  if (!FileExists(c.encoder)) {
    TOVANA_LOGE_AS(func, "transducer encoder: '%s' does not exist", c.encoder.c_str());
    return false;
  }
  if (!FileExists(c.decoder)) {
    TOVANA_LOGE_AS(func, "transducer decoder: '%s' does not exist", c.decoder.c_str());
    return false;
  }
  if (!FileExists(c.joiner)) {
    TOVANA_LOGE_AS(func, "joiner: '%s' does not exist", c.joiner.c_str());
    return false;
  }
  return true;
}

// The default argument is evaluated at the call site, which is how func receives the caller's
// name.
bool ValidateQnnContextBinaries(const std::string &context_binary,
                                std::vector<std::string> *files,
                                const char *func = __builtin_FUNCTION()) {
  SplitStringToVector(context_binary, ",", true, files);
  if (files->size() != 3) {
    TOVANA_LOGE_AS(
        func,
        "For online transducer with QNN, you should provide 3 context binaries "
        "separated by commas. Given '%s'",
        context_binary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool OnlineTransducerModelConfig::Validate() const {
  const std::string &ctx = qnn_config.context_binary;
  if (!IsQnnModelLibrary(encoder) && !IsQnnModelLibrary(decoder) &&
      !IsQnnModelLibrary(joiner) && ctx.empty()) {
    return ValidatePlainFiles(*this);
  }

  std::vector<std::string> binaries;
  if (!ctx.empty() && !ValidateQnnContextBinaries(ctx, &binaries)) return false;

  // Starts as false for an empty list; otherwise having no binaries would count as having them
  // all.
  bool all_binaries_exist = !binaries.empty();
  for (const auto &b : binaries) all_binaries_exist = all_binaries_exist && FileExists(b);

  // One absent binary is enough to need the libraries: if only the third of three is missing,
  // encoder, decoder and joiner must all end in .so and exist.
  if (!all_binaries_exist) {
    if (!IsQnnModelLibrary(encoder) || !IsQnnModelLibrary(decoder) ||
        !IsQnnModelLibrary(joiner)) {
      TOVANA_LOGE(
          "For online transducer with QNN, encoder/decoder/joiner should be "
          "*.so when context binaries are missing. Given encoder: '%s', "
          "decoder: '%s', joiner: '%s'",
          encoder.c_str(), decoder.c_str(), joiner.c_str());
      return false;
    }
    if (!ValidatePlainFiles(*this)) return false;
  }

  for (const auto &b : binaries) {
    // A binary that does not exist yet is passed over, so its suffix is not checked.
    if (FileExists(b) && !EndsWith(b, ".bin")) {
      TOVANA_LOGE("QNN context binary should end with .bin. Given '%s'", b.c_str());
      return false;
    }
  }
  // Reached only on the QNN path; plain models return earlier without checking qnn_config.
  return qnn_config.Validate();
}

std::string OnlineTransducerModelConfig::ToString() const {
  ConfigText text("OnlineTransducerModelConfig");
  text.Quoted("encoder", encoder).Quoted("decoder", decoder).Quoted("joiner", joiner);
  // The QNN part is printed only when a backend library is set.
  if (!qnn_config.backend_lib.empty()) text.Nested("qnn_config", qnn_config.ToString());
  return text.Finish();
}

}  // namespace tovana

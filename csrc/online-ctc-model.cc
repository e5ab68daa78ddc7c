#include "csrc/online-ctc-model.h"

#include <stdexcept>
#include <string>

#include "csrc/macros.h"
#include "csrc/online-ravel2-ctc-model.h"

namespace tovana {

namespace {

[[noreturn]] void NotAvailable(const char *family) {
  throw std::runtime_error(std::string("The ") + family +
                           " CTC model family is not available yet in this build");
}

}  // namespace

CtcModelFamily OnlineCtcModel::FamilyOf(const OnlineModelConfig &config) {
  if (!config.wenet_ctc.model.empty()) return CtcModelFamily::kWenet;
  if (!config.ravel2_ctc.model.empty()) return CtcModelFamily::kRavel2;
  if (!config.nemo_ctc.model.empty()) return CtcModelFamily::kNeMo;
  if (!config.t_one_ctc.model.empty()) return CtcModelFamily::kTone;
  TOVANA_FATAL("Please specify a CTC model");
}

std::unique_ptr<OnlineCtcModel> OnlineCtcModel::Create(const OnlineModelConfig &config) {
  // Adding a family: its adapter here and its feature edits in the CTC back end.
  switch (FamilyOf(config)) {
    case CtcModelFamily::kWenet:
      NotAvailable("WeNet");
    case CtcModelFamily::kRavel2:
      return std::make_unique<OnlineRavel2CtcModel>(config);
    case CtcModelFamily::kNeMo:
      NotAvailable("NeMo");
    case CtcModelFamily::kTone:
      NotAvailable("T-one");
  }
  TOVANA_FATAL("unreachable code");
}

}  // namespace tovana

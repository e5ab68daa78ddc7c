/*
 * Chooses a streaming CTC model class by the model path set in the configuration, and builds it.
 */
#include "csrc/online-ctc-model.h"

#include "csrc/macros.h"
#include "csrc/online-nemo-ctc-model.h"
#include "csrc/online-ravel2-ctc-model.h"
#include "csrc/online-tone-ctc-model.h"
#include "csrc/online-wenet-ctc-model.h"

namespace tovana {

CtcModelFamily OnlineCtcModel::FamilyOf(const OnlineModelConfig &config) {
  // The first path set wins: with both WeNet and NeMo given, WeNet is chosen and the other is
  // ignored without a message.
  if (!config.wenet_ctc.model.empty()) return CtcModelFamily::kWenet;
  if (!config.ravel2_ctc.model.empty()) return CtcModelFamily::kRavel2;
  if (!config.nemo_ctc.model.empty()) return CtcModelFamily::kNeMo;
  if (!config.t_one_ctc.model.empty()) return CtcModelFamily::kTone;
  // Reported as the factory's own stop.
  TOVANA_LOGE_AS("Create", "Please specify a CTC model");
  TOVANA_EXIT(-1);
}

// Chooses through FamilyOf, so a caller asking for the family gets the one built here.
std::unique_ptr<OnlineCtcModel> OnlineCtcModel::Create(const OnlineModelConfig &config) {
  // Adding a family: its adapter here and its feature edits in the CTC back end.
  switch (FamilyOf(config)) {
    case CtcModelFamily::kWenet:
      return std::make_unique<OnlineWenetCtcModel>(config);
    case CtcModelFamily::kRavel2:
      return std::make_unique<OnlineRavel2CtcModel>(config);
    case CtcModelFamily::kNeMo:
      return std::make_unique<OnlineNeMoCtcModel>(config);
    case CtcModelFamily::kTone:
      return std::make_unique<OnlineToneCtcModel>(config);
  }
  // The switch has no default, so a compiler can warn about a family without a case; only such a
  // value gets here.
  TOVANA_FATAL("unreachable code");
}

}  // namespace tovana

#ifndef TOVANA_CSRC_ONLINE_MODEL_CONFIG_H_
#define TOVANA_CSRC_ONLINE_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/online-nemo-ctc-model-config.h"
#include "csrc/online-paraformer-model-config.h"
#include "csrc/online-ravel2-ctc-model-config.h"
#include "csrc/online-tone-ctc-model-config.h"
#include "csrc/online-transducer-model-config.h"
#include "csrc/online-wenet-ctc-model-config.h"
#include "csrc/provider-config.h"

namespace tovana {

// Inference threads per session: more only costs memory and start-up time.
constexpr int32_t kMaxNumThreads = 64;

struct OnlineModelConfig {
  OnlineTransducerModelConfig transducer;
  OnlineParaformerModelConfig paraformer;
  OnlineWenetCtcModelConfig wenet_ctc;
  OnlineRavel2CtcModelConfig ravel2_ctc;
  OnlineNeMoCtcModelConfig nemo_ctc;
  OnlineToneCtcModelConfig t_one_ctc;
  ProviderConfig provider_config;
  std::string tokens;  // path of "tokens.txt"
  int32_t num_threads = 1;
  int32_t warm_up = 0;  // printed only
  bool debug = false;
  std::string model_type;  // forces the transducer model class
  std::string modeling_unit = "cjkchar";
  std::string bpe_vocab;
  std::string tokens_buf;  // the token table's text; replaces the file when set

  bool Validate() const;
  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_MODEL_CONFIG_H_

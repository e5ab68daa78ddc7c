// Session options of the inference runtime: thread counts, the provider
// setting ("name" or "name:option-file"), the option file's session keys and
// the execution provider with its fall-back to the processor.
//
// Building is split in two so that it can be checked without the providers:
// PlanSessionOptions turns the settings into a SessionOptionsPlan (pure data,
// plus the log lines of the fall-backs that need no runtime), and
// BuildSessionOptions applies a plan to a new runtime object, where the
// fall-backs that depend on the runtime's answers happen.
//
// Only the model adapters and the language model include this header.
#ifndef TOVANA_CSRC_SESSION_H_
#define TOVANA_CSRC_SESSION_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-lm-config.h"
#include "csrc/online-model-config.h"
#include "csrc/provider-config.h"
#include "csrc/provider.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// The inference environment a model owns: installs the function table the
// library uses, then logs errors only, under an empty identifier. Usable in a
// member initialiser list before any other runtime object is made.
Ort::Env CreateEnv();

// Plain options for a short-lived session that only reads a model's metadata
// or outputs: one intra-op and one inter-op thread, no execution provider, no
// graph optimisation.
Ort::SessionOptions ProbeSessionOptions();

// Entries of a provider option file. Ordered, so that listings and the option
// lists handed to a provider do not depend on hashing.
using ProviderConfigMap = std::map<std::string, std::string>;

// Option pairs in the order a provider receives them.
using ProviderOptions = std::vector<std::pair<std::string, std::string>>;

struct ProviderSetting {
  std::string provider;     // trimmed name (the whole setting without ':')
  std::string config_path;  // trimmed path after the first ':'; "" without one
  ProviderConfigMap config;  // the option file's entries
};

// Splits at the first ':' and reads the option file when there is one. An
// empty path after the ':' ends the process. With "DEBUG=1" in the file the
// name, the path and every entry are logged.
ProviderSetting SplitProviderAndConfig(const std::string &setting);

// Adds the entries of the option file at `path` (UTF-8) to `config`; later
// lines replace earlier ones. Ends the process when the file cannot be opened.
void ParseConfigFile(const std::string &path, ProviderConfigMap *config);

// CUDA options: `config` without "DEBUG", plus "device_id" and
// "cudnn_conv_algo_search" (0 EXHAUSTIVE, 2 DEFAULT, else HEURISTIC) unless
// the file already set them.
ProviderConfigMap BuildCudaProviderOptions(ProviderConfigMap config,
                                           int32_t device,
                                           int32_t cudnn_conv_algo_search);

// The eleven TensorRT options, from `device` and `trt_config` only.
ProviderOptions BuildTensorrtProviderOptions(const ProviderConfig &config);

// Names the runtime offers, in its order.
std::vector<std::string> GetAvailableProviders();

// Every name followed by ", " (used only inside messages).
std::string AvailableProvidersText(const std::vector<std::string> &available);

// The setting a transducer adapter uses for its "decoder" or "joiner"
// session: exactly "trt" gives "cuda", and a setting whose name (the text
// before the first ':', case-insensitive) is "openvino" gives "cpu"; anything
// else, and every other part, keeps `provider`.
std::string SessionProviderSetting(const std::string &provider,
                                   const std::string &part);

struct SessionOptionsPlan {
  int32_t num_threads = 1;  // intra- and inter-operator
  Provider provider = Provider::kCPU;
  std::string available_providers;  // AvailableProvidersText

  // Session keys of the option file; unset when the file lacks them.
  std::optional<int32_t> graph_optimization_level;
  std::optional<int32_t> log_severity_level;
  std::optional<std::string> profiling_file_prefix;
  bool disable_mem_pattern = false;
  bool disable_cpu_mem_arena = false;
  // "SessionConfig.<key>" entries, with the prefix removed.
  ProviderOptions session_config_entries;

  // Providers to append, in this order; unset ones are not appended (either
  // not asked for, or absent from the runtime and already logged).
  bool append_xnnpack = false;
  std::optional<ProviderConfigMap> openvino_options;
  std::optional<ProviderOptions> tensorrt_options;
  std::optional<ProviderConfigMap> cuda_options;
};

// `provider_config` is null for the language model; asking for "trt" then
// ends the process with exit code 1. `available` is what the runtime offers.
SessionOptionsPlan PlanSessionOptions(int32_t num_threads,
                                      const std::string &provider,
                                      const ProviderConfig *provider_config,
                                      const std::vector<std::string> &available);

// Creates the runtime's session options and applies `plan`. A provider that
// refuses its options is logged and left out (TensorRT then CUDA, CUDA and
// OpenVINO then the processor); every other failed runtime call throws
// Ort::Exception.
Ort::SessionOptions BuildSessionOptions(const SessionOptionsPlan &plan);

// Appends CUDA with `options`; any refusal is logged and the session keeps
// the processor (nothing is thrown).
void AppendCudaProviderV2(Ort::SessionOptions *session_options,
                          const ProviderConfigMap &options,
                          const std::string &available_providers);

// Logs why TensorRT could not be set up; the status is released on return.
void OrtStatusFailure(Ort::Status status, const std::string &available_providers);

Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads,
                                          const std::string &provider,
                                          const ProviderConfig *provider_config);

// Every session of a model, and the encoder of a transducer.
Ort::SessionOptions GetSessionOptions(const OnlineModelConfig &config);

// The "decoder" and "joiner" sessions of a transducer (SessionProviderSetting).
Ort::SessionOptions GetSessionOptions(const OnlineModelConfig &config,
                                      const std::string &part);

// The neural language model.
Ort::SessionOptions GetSessionOptions(const OnlineLMConfig &config);

}  // namespace tovana

#endif  // TOVANA_CSRC_SESSION_H_

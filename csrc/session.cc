/*
 * Turns a provider setting such as "cuda:/path/options" into ONNX Runtime session options, in two
 * stages. PlanSessionOptions reads the option file, sorts its entries into general session
 * settings and provider options, and checks which providers the runtime offers; the result is a
 * SessionOptionsPlan. BuildSessionOptions then applies that plan to a real Ort::SessionOptions.
 * The GetSessionOptions overloads differ only in where they take the thread count, provider string
 * and provider record from. When an accelerator cannot be used, most paths log the reason and
 * leave the session to the processor.
 */
#include "csrc/session.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/onnx-api.h"
#include "csrc/text-utils.h"

namespace tovana {

namespace {

constexpr const char kSessionConfigPrefix[] = "SessionConfig.";
// The steps below are parts of GetSessionOptionsImpl, and their lines say so.
constexpr const char kSessionOptionsLog[] = "GetSessionOptionsImpl";

// Exact, case-sensitive match against the runtime's own names, such as "CUDAExecutionProvider".
bool IsAvailable(const std::vector<std::string> &available, const char *name) {
  for (const auto &p : available) {
    if (p == name) return true;
  }
  return false;
}

// Removes `key` from `config` and returns its value, if it was there.
std::optional<std::string> Take(ProviderConfigMap *config, const std::string &key) {
  auto it = config->find(key);
  if (it == config->end()) return std::nullopt;
  std::string value = std::move(it->second);
  config->erase(it);
  return value;
}

// The shape the C API wants: keys[i] belongs to values[i]. The pointers are borrowed from the
// map's strings, so changing or destroying the map invalidates them.
struct KeyValueArrays {
  std::vector<const char *> keys;
  std::vector<const char *> values;
};

// Parallel C string lists over `options`; valid while `options` lives.
KeyValueArrays ToArrays(const ProviderConfigMap &options) {
  KeyValueArrays a;
  a.keys.reserve(options.size());
  a.values.reserve(options.size());
  for (const auto &kv : options) {
    a.keys.push_back(kv.first.c_str());
    a.values.push_back(kv.second.c_str());
  }
  return a;
}

// The runtime allocated the object, so the runtime must free it. unique_ptr does not call a
// deleter on null, so a failed create releases nothing.
struct CudaOptionsDeleter {
  void operator()(OrtCUDAProviderOptionsV2 *p) const {
    Ort::GetApi().ReleaseCUDAProviderOptions(p);
  }
};

// Same rule as for the CUDA options: created by the runtime, so released through its API.
struct TensorrtOptionsDeleter {
  void operator()(OrtTensorRTProviderOptionsV2 *p) const {
    Ort::GetApi().ReleaseTensorRTProviderOptions(p);
  }
};

// Throws Ort::Exception for any refused level. For example, 128 is stopped by the range check,
// while 50 passes it and is left to the runtime to judge.
void SetGraphOptimizationLevel(Ort::SessionOptions *options, int32_t level) {
  // The level travels as a C enum whose values span 0..99; anything that does
  // not fit the enum is refused here as the runtime refuses other bad levels.
  if (level < 0 || level > 127) {
    throw Ort::Exception("graph_optimization_level is not valid",
                         ORT_INVALID_ARGUMENT);
  }
  Ort::ThrowOnError(Ort::GetApi().SetSessionGraphOptimizationLevel(
      *options, static_cast<GraphOptimizationLevel>(level)));
}

// Requires plan.openvino_options to be set, as it is dereferenced at once. A failure is logged,
// not thrown, and the session then runs without this provider.
void AppendOpenVino(Ort::SessionOptions *session_options,
                    const SessionOptionsPlan &plan) {
  KeyValueArrays a = ToArrays(*plan.openvino_options);
  Ort::Status status(Ort::GetApi().SessionOptionsAppendExecutionProvider_OpenVINO_V2(
      *session_options, a.keys.data(), a.values.data(), a.keys.size()));
  if (!status.IsOK()) {
    TOVANA_LOGE_AS(kSessionOptionsLog,
                   "Failed to enable OpenVINO Execution Provider: %s. Available providers: "
                   "%s. Fallback to cpu",
                   status.GetErrorMessage().c_str(), plan.available_providers.c_str());
    return;
  }
  // The provider compiles the graph itself; our optimisations only get in its
  // way unless the option file asks for a level.
  if (!plan.graph_optimization_level) {
    // Level 0 is ORT_DISABLE_ALL. BuildSessionOptions has already applied any level from the
    // option file, so this must stay conditional or it would override that choice.
    SetGraphOptimizationLevel(session_options, 0);
  }
}

// A failure to create or fill the options is logged and TensorRT is skipped, which still lets the
// caller add CUDA. A failure of the final append is thrown instead.
void AppendTensorrt(Ort::SessionOptions *session_options,
                    const ProviderOptions &options,
                    const std::string &available_providers) {
  const OrtApi &api = Ort::GetApi();
  OrtTensorRTProviderOptionsV2 *raw = nullptr;
  Ort::Status status(api.CreateTensorRTProviderOptions(&raw));
  // Takes ownership before the status is looked at, so every later return or throw frees the
  // options.
  std::unique_ptr<OrtTensorRTProviderOptionsV2, TensorrtOptionsDeleter> trt(raw);
  if (!status.IsOK()) {
    OrtStatusFailure(std::move(status), available_providers);
    return;
  }

  std::vector<const char *> keys;
  std::vector<const char *> values;
  for (const auto &kv : options) {
    keys.push_back(kv.first.c_str());
    values.push_back(kv.second.c_str());
  }
  status = Ort::Status(
      api.UpdateTensorRTProviderOptions(trt.get(), keys.data(), values.data(), keys.size()));
  if (!status.IsOK()) {
    OrtStatusFailure(std::move(status), available_providers);
    return;
  }
  Ort::ThrowOnError(
      api.SessionOptionsAppendExecutionProvider_TensorRT_V2(*session_options, trt.get()));
}

// Sets plan->cuda_options only when the runtime offers CUDA; left unset, BuildSessionOptions adds
// no CUDA provider. The log line reads plan->available_providers, so that field must be filled in
// before the call.
void PlanCuda(ProviderConfigMap options, const ProviderConfig *provider_config,
              const std::vector<std::string> &available, SessionOptionsPlan *plan) {
  if (!IsAvailable(available, "CUDAExecutionProvider")) {
    TOVANA_LOGE_AS(kSessionOptionsLog,
                   "Please compile with -DTOVANA_ENABLE_GPU=ON. Available providers: %s. "
                   "Fallback to cpu!",
                   plan->available_providers.c_str());
    return;
  }
  // Without a record, device 0 and search value 1 are used, and 1 becomes HEURISTIC in
  // BuildCudaProviderOptions. Both are only defaults: option file entries take precedence.
  int32_t device = provider_config ? provider_config->device : 0;
  int32_t algo = provider_config ? provider_config->cuda_config.cudnn_conv_algo_search : 1;
  plan->cuda_options = BuildCudaProviderOptions(std::move(options), device, algo);
}

}  // namespace

Ort::Env CreateEnv() {
  // Must come before the Ort::Env below, which already goes through the runtime's API.
  InitOnnxApi();
  // Also sets the C++ language projection.
  return Ort::Env(ORT_LOGGING_LEVEL_ERROR, "");
}

Ort::SessionOptions ProbeSessionOptions() {
  Ort::SessionOptions options;
  // One thread per pool is enough for a session that is loaded but not run.
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  // Nothing is run: optimising the graph would only slow the load down.
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
  return options;
}

// Reads key=value lines into `config`. A repeated key keeps its last value, and keys already in
// the map are overwritten. Malformed lines are logged and skipped, while a file that cannot be
// opened is fatal.
void ParseConfigFile(const std::string &path, ProviderConfigMap *config) {
  std::ifstream is;
  if (FileExists(path)) is = OpenInputFile(path);
  if (!is.is_open() || !is) {
    TOVANA_FATAL("Failed to open provider config file: %s", path.c_str());
  }

  std::string line;
  int32_t line_no = 0;
  while (std::getline(is, line)) {
    // Counted before blank and comment lines are skipped, so logged numbers match the file.
    ++line_no;
    line = Trim(line);
    // '#' starts a comment only at the beginning of a line: in "a = 1 # b" the value is "1 # b".
    if (line.empty() || line[0] == '#') continue;

    // Only the first '=' separates, so values may contain more: "a = b=c" gives key "a" and value
    // "b=c".
    auto pos = line.find('=');
    if (pos == std::string::npos) {
      TOVANA_LOGE("Ignore invalid provider config line %d in %s: %s", line_no,
                  path.c_str(), line.c_str());
      continue;
    }
    std::string key = Trim(line.substr(0, pos));
    std::string value = Trim(line.substr(pos + 1));
    if (key.empty()) {
      TOVANA_LOGE("Ignore provider config line %d with empty key in %s", line_no,
                  path.c_str());
      continue;
    }
    (*config)[key] = value;
  }
}

// " cuda : /x/opts " gives provider "cuda" and path "/x/opts", with the file's entries in config.
// Without a colon, the whole trimmed string is the provider and config stays empty. The provider
// name is not checked here.
ProviderSetting SplitProviderAndConfig(const std::string &setting) {
  ProviderSetting ans;
  ans.provider = Trim(setting);
  auto pos = ans.provider.find(':');
  if (ans.provider.empty() || pos == std::string::npos) return ans;

  // The path must be cut out first, because the next line overwrites the string that pos refers
  // to. Later colons remain part of the path.
  ans.config_path = Trim(ans.provider.substr(pos + 1));
  ans.provider = Trim(ans.provider.substr(0, pos));
  if (ans.config_path.empty()) {
    TOVANA_FATAL("Provider config path is empty: %s", setting.c_str());
  }

  ParseConfigFile(ans.config_path, &ans.config);

  // DEBUG only switches on this printout. It stays in the map, so the code that builds provider
  // options removes it before the runtime sees it.
  auto it = ans.config.find("DEBUG");
  if (it != ans.config.end() && ParseIntOrDefault(it->second, 0) == 1) {
    TOVANA_LOGE("Provider string: %s. Config path: %s", ans.provider.c_str(),
                ans.config_path.c_str());
    for (const auto &kv : ans.config) {
      TOVANA_LOGE("Provider config: %s=%s", kv.first.c_str(), kv.second.c_str());
    }
  }
  return ans;
}

// Works on its own copy of the map and fills in just the two entries that the option file may have
// left out; everything else is passed through unchanged.
ProviderConfigMap BuildCudaProviderOptions(ProviderConfigMap config, int32_t device,
                                           int32_t cudnn_conv_algo_search) {
  config.erase("DEBUG");
  // Entries of the option file win over the configuration record.
  if (config.count("device_id") == 0) {
    config["device_id"] = std::to_string(device);
  }
  if (config.count("cudnn_conv_algo_search") == 0) {
    // 0 gives EXHAUSTIVE, 2 gives DEFAULT, and 1 or any other number keeps HEURISTIC.
    const char *algo = "HEURISTIC";
    if (cudnn_conv_algo_search == 0) {
      algo = "EXHAUSTIVE";
    } else if (cudnn_conv_algo_search == 2) {
      algo = "DEFAULT";
    }
    config["cudnn_conv_algo_search"] = algo;
  }
  return config;
}

// The runtime takes provider options as text, so numbers are printed and booleans become "1" or
// "0". All values come from the record; the option file plays no part.
ProviderOptions BuildTensorrtProviderOptions(const ProviderConfig &config) {
  const TensorrtConfig &t = config.trt_config;
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  return {
      {"device_id", std::to_string(config.device)},
      {"trt_max_workspace_size", std::to_string(t.trt_max_workspace_size)},
      {"trt_max_partition_iterations", std::to_string(t.trt_max_partition_iterations)},
      {"trt_min_subgraph_size", std::to_string(t.trt_min_subgraph_size)},
      {"trt_fp16_enable", flag(t.trt_fp16_enable)},
      {"trt_detailed_build_log", flag(t.trt_detailed_build_log)},
      {"trt_engine_cache_enable", flag(t.trt_engine_cache_enable)},
      {"trt_engine_cache_path", t.trt_engine_cache_path},
      {"trt_timing_cache_enable", flag(t.trt_timing_cache_enable)},
      {"trt_timing_cache_path", t.trt_timing_cache_path},
      {"trt_dump_subgraphs", flag(t.trt_dump_subgraphs)},
  };
}

std::vector<std::string> GetAvailableProviders() {
  InitOnnxApi();
  const OrtApi &api = Ort::GetApi();
  char **names = nullptr;
  int n = 0;
  Ort::ThrowOnError(api.GetAvailableProviders(&names, &n));

  // Frees the runtime's name array on every way out, including a throw while the strings are
  // copied. It is declared after ThrowOnError, when there is an array to free.
  struct Release {
    char **names;
    int n;
    ~Release() {
      // Wrapping the returned status frees it, and ignoring it keeps the destructor from throwing.
      Ort::Status ignored(Ort::GetApi().ReleaseAvailableProviders(names, n));
    }
  } release{names, n};

  return std::vector<std::string>(names, names + n);
}

// Builds text for log messages; each name is followed by ", ", the last one too.
std::string AvailableProvidersText(const std::vector<std::string> &available) {
  std::string text;
  for (const auto &p : available) {
    text += p;
    text += ", ";
  }
  return text;
}

// Changes the setting only for the parts "decoder" and "joiner"; any other part gets it back as it
// is.
std::string SessionProviderSetting(const std::string &provider,
                                   const std::string &part) {
  if (part != "decoder" && part != "joiner") return provider;
  // TensorRT and OpenVINO serve the encoder; the small decoder and joiner run
  // on CUDA or on the processor.
  if (provider == "trt") return "cuda";
  // Only the name before the colon is compared, so "OpenVINO:/x/opts" also becomes "cpu" and its
  // option file is not read for these parts.
  if (ToLowerCase(provider.substr(0, provider.find(':'))) == "openvino") return "cpu";
  return provider;
}

// Decides everything without creating a runtime object: it needs only the arguments and the option
// file. General settings are taken out of the map first, so that what remains can go to the
// provider as its own options.
SessionOptionsPlan PlanSessionOptions(int32_t num_threads, const std::string &provider,
                                      const ProviderConfig *provider_config,
                                      const std::vector<std::string> &available) {
  ProviderSetting setting = SplitProviderAndConfig(provider);
  ProviderConfigMap &config = setting.config;

  SessionOptionsPlan plan;
  plan.provider = StringToProvider(setting.provider);
  plan.num_threads = num_threads;
  plan.available_providers = AvailableProvidersText(available);

  if (auto v = Take(&config, "GraphOptimizationLevel")) {
    // 99 is ORT_ENABLE_ALL. When the key is absent the field is not assigned, which AppendOpenVino
    // relies on to tell whether a level was asked for.
    plan.graph_optimization_level = ParseIntOrDefault(*v, 99);
  }
  if (auto v = Take(&config, "LogSeverityLevel")) {
    plan.log_severity_level = ParseIntOrDefault(*v, 2);
  }
  if (auto v = Take(&config, "ProfilingFilePrefix")) {
    plan.profiling_file_prefix = *v;
  }
  if (auto v = Take(&config, "EnableMemPattern")) {
    // The file says "enable" but the plan stores "disable": "EnableMemPattern=0" sets the flag,
    // and any other number clears it.
    plan.disable_mem_pattern = ParseIntOrDefault(*v, 1) == 0;
  }
  if (auto v = Take(&config, "EnableCpuMemArena")) {
    plan.disable_cpu_mem_arena = ParseIntOrDefault(*v, 1) == 0;
  }

  const size_t prefix_len = std::strlen(kSessionConfigPrefix);
  // The iterator moves on by ++ only for kept entries; for removed ones erase() returns the next.
  // "SessionConfig.a.b=1" becomes the entry "a.b" with value "1".
  for (auto it = config.begin(); it != config.end();) {
    if (it->first.compare(0, prefix_len, kSessionConfigPrefix) != 0) {
      ++it;
      continue;
    }
    std::string key = it->first.substr(prefix_len);
    // A bare prefix is logged and then erased like the others, so it does not reach the provider.
    if (key.empty()) {
      TOVANA_LOGE_AS(kSessionOptionsLog, "Ignore empty session config key: %s", it->first.c_str());
    } else {
      plan.session_config_entries.emplace_back(key, it->second);
    }
    it = config.erase(it);
  }

  const std::string &avail = plan.available_providers;
  // Cases that only log leave all provider fields unset, which is what falling back to the
  // processor means here.
  switch (plan.provider) {
    case Provider::kCPU:
      break;
    case Provider::kCoreML:
      TOVANA_LOGE_AS(kSessionOptionsLog,
                     "CoreML is for Apple only since onnxruntime>=1.15. Fallback to cpu!");
      break;
    case Provider::kNNAPI:
      TOVANA_LOGE_AS(kSessionOptionsLog, "NNAPI is for Android only. Fallback to cpu");
      break;
    case Provider::kDirectML:
      TOVANA_LOGE_AS(kSessionOptionsLog, "DirectML is for Windows only. Fallback to cpu!");
      break;
    case Provider::kSpacemiT:
      TOVANA_LOGE_AS(kSessionOptionsLog,
                     "SpacemiT Execution Provider is for SpacemiT AI-CPUs only. Fallback to cpu!");
      break;
    case Provider::kXnnpack:
      if (IsAvailable(available, "XnnpackExecutionProvider")) {
        plan.append_xnnpack = true;
      } else {
        TOVANA_LOGE_AS(kSessionOptionsLog, "Available providers: %s. Fallback to cpu!",
                       avail.c_str());
      }
      break;
    case Provider::kOpenVINO:
      if (!IsAvailable(available, "OpenVINOExecutionProvider")) {
        TOVANA_LOGE_AS(kSessionOptionsLog,
                       "OpenVINOExecutionProvider is not available. Install an OpenVINO-enabled "
                       "ONNX Runtime. Available providers: %s. Fallback to cpu!",
                       avail.c_str());
        break;
      }
      // Copies what is left of the option file after the general settings were taken out.
      plan.openvino_options = config;
      plan.openvino_options->erase("DEBUG");
      plan.openvino_options->emplace("device_type", "NPU");  // only when absent
      break;
    case Provider::kTRT:
      // The language model overload of GetSessionOptions passes no record, so "trt" as its
      // provider ends here. The check must precede the dereference below.
      if (provider_config == nullptr) {
        TOVANA_LOGE_AS(kSessionOptionsLog,
                       "Tensorrt support for Online models only,Must be extended for offline and "
                       "others");
        TOVANA_EXIT(1);
      }
      // If TensorRT is missing, CUDA is still planned below and may serve alone.
      if (IsAvailable(available, "TensorrtExecutionProvider")) {
        plan.tensorrt_options = BuildTensorrtProviderOptions(*provider_config);
      }
      // The option file is for CUDA and OpenVINO only; TensorRT's CUDA
      // companion runs with the record's values.
      PlanCuda(ProviderConfigMap{}, provider_config, available, &plan);
      break;
    case Provider::kCUDA:
      PlanCuda(std::move(config), provider_config, available, &plan);
      break;
  }
  return plan;
}

// Applies a plan in a fixed order: general settings first, then providers. Optional fields that
// are unset leave the runtime's defaults in place.
Ort::SessionOptions BuildSessionOptions(const SessionOptionsPlan &plan) {
  InitOnnxApi();
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(plan.num_threads);
  options.SetInterOpNumThreads(plan.num_threads);

  if (plan.graph_optimization_level) {
    SetGraphOptimizationLevel(&options, *plan.graph_optimization_level);
  }
  if (plan.log_severity_level) {
    options.SetLogSeverityLevel(*plan.log_severity_level);
  }
  if (plan.profiling_file_prefix) {
    // Paths stay UTF-8 on this platform.
    options.EnableProfiling(plan.profiling_file_prefix->c_str());
  }
  if (plan.disable_mem_pattern) options.DisableMemPattern();
  if (plan.disable_cpu_mem_arena) options.DisableCpuMemArena();
  for (const auto &kv : plan.session_config_entries) {
    options.AddConfigEntry(kv.first.c_str(), kv.second.c_str());
  }

  if (plan.append_xnnpack) options.AppendExecutionProvider("XNNPACK");
  if (plan.openvino_options) AppendOpenVino(&options, plan);
  // The runtime prefers providers in the order they were added, so TensorRT has to come before
  // CUDA, which then takes the nodes TensorRT leaves.
  if (plan.tensorrt_options) {
    AppendTensorrt(&options, *plan.tensorrt_options, plan.available_providers);
  }
  if (plan.cuda_options) {
    AppendCudaProviderV2(&options, *plan.cuda_options, plan.available_providers);
  }
  return options;
}

// Each step runs only if the one before it succeeded, so a single check at the end reports the
// first error. Failure is logged rather than thrown, and the session options remain usable.
void AppendCudaProviderV2(Ort::SessionOptions *session_options,
                          const ProviderConfigMap &options,
                          const std::string &available_providers) {
  const OrtApi &api = Ort::GetApi();
  KeyValueArrays a = ToArrays(options);

  OrtCUDAProviderOptionsV2 *raw = nullptr;
  Ort::Status status(api.CreateCUDAProviderOptions(&raw));
  std::unique_ptr<OrtCUDAProviderOptionsV2, CudaOptionsDeleter> cuda(raw);
  if (status.IsOK()) {
    status = Ort::Status(api.UpdateCUDAProviderOptions(cuda.get(), a.keys.data(),
                                                       a.values.data(), a.keys.size()));
  }
  if (status.IsOK()) {
    status = Ort::Status(
        api.SessionOptionsAppendExecutionProvider_CUDA_V2(*session_options, cuda.get()));
  }
  if (!status.IsOK()) {
    TOVANA_LOGE("Failed to enable CUDA: %s. Available providers: %s. Fallback to cpu",
                status.GetErrorMessage().c_str(), available_providers.c_str());
  }
}

// Only logs; falling back is up to the caller, which returns without adding TensorRT. The status
// is taken by value and freed on return.
void OrtStatusFailure(Ort::Status status, const std::string &available_providers) {
  TOVANA_LOGE("Failed to enable TensorRT : %s.Available providers: %s. Fallback to cuda",
              status.GetErrorMessage().c_str(), available_providers.c_str());
}

Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads, const std::string &provider,
                                          const ProviderConfig *provider_config) {
  SessionOptionsPlan plan = PlanSessionOptions(num_threads, provider, provider_config,
                                               GetAvailableProviders());
  return BuildSessionOptions(plan);
}

Ort::SessionOptions GetSessionOptions(const OnlineModelConfig &config) {
  return GetSessionOptionsImpl(config.num_threads, config.provider_config.provider,
                               &config.provider_config);
}

Ort::SessionOptions GetSessionOptions(const OnlineModelConfig &config,
                                      const std::string &part) {
  // The provider string may change for the part, but the record is passed whole: a decoder moved
  // from "trt" to "cuda" keeps the configured device.
  return GetSessionOptionsImpl(
      config.num_threads, SessionProviderSetting(config.provider_config.provider, part),
      &config.provider_config);
}

Ort::SessionOptions GetSessionOptions(const OnlineLMConfig &config) {
  // With no record, CUDA runs on device 0 unless the option file sets device_id.
  return GetSessionOptionsImpl(config.lm_num_threads, config.lm_provider, nullptr);
}

}  // namespace tovana

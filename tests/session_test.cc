/*
 * Checks how a provider setting such as "cuda:" plus a file path turns into ONNX Runtime session
 * options. The tests follow its stages: the option file is parsed into a key/value map, the name
 * into a Provider, PlanSessionOptions combines both into a plan, and BuildSessionOptions applies
 * that plan to the runtime. The plan takes the list of available providers as an argument, so
 * plans for providers that this runtime lacks can be checked too. Messages are read back from
 * stderr, and settings that end the process run as death tests. Several cases finish by running a
 * small model, which shows that the options still work after a fall-back.
 */
#include "csrc/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csrc/online-lm-config.h"
#include "csrc/online-model-config.h"
#include "csrc/text-utils.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

const std::vector<std::string> kCpuOnly = {"CPUExecutionProvider"};

// Runs `fn` and returns what it wrote to stderr.
template <typename Fn>
std::string StderrOf(Fn &&fn) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one stderr capture at a time, so fn must not start its own. It must not
  // throw either, because the capture ends only on the next line.
  fn();
  return ::testing::internal::GetCapturedStderr();
}

// Opens the smoke model with `options` and checks that it computes x + 1.
void ExpectSessionRuns(const Ort::Env &env, const Ort::SessionOptions &options) {
  std::string path = test::FixturePath("smoke.onnx");
  Ort::Session session(env, path.c_str(), options);
  std::vector<float> x = {1, 2, 3};
  std::vector<int64_t> shape = {1, 3};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  // The tensor borrows the buffer of x instead of copying it, so x has to stay alive and unresized
  // until Run returns.
  Ort::Value in = Ort::Value::CreateTensor<float>(mem, x.data(), x.size(), shape.data(), 2);
  const char *in_names[] = {"x"};
  const char *out_names[] = {"y"};
  auto out = session.Run(Ort::RunOptions{nullptr}, in_names, &in, 1, out_names, 1);
  // Index 2 holds the input 3, so the model must give 3 + 1 = 4.
  EXPECT_FLOAT_EQ(out[0].GetTensorData<float>()[2], 4);
}

// Gives each test its own folder and runtime environment. Sessions are locals of the test bodies
// or of ExpectSessionRuns, so they are gone before env_ is destroyed.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : env_(CreateEnv()) {}

  // A provider option file in the test's folder.
  std::string OptionFile(const std::string &content) {
    // The file name is fixed, so a second call in the same test overwrites the first file and
    // returns the same path. Whatever needs the old content must have read it before.
    return dir_.WriteFile("provider.txt", content);
  }

  test::TempDir dir_;
  Ort::Env env_;
};

TEST_F(SessionTest, ParseConfigFileKeepsValidLinesAndReportsTheOthers) {
  std::string path = OptionFile(
      "# comment\r\n"
      "\n"
      "  device_id = 1 \r\n"
      "no equals sign\n"
      " = value\n"
      "key=a=b\n"
      "empty=\n"
      "device_id=2\n");
  // The entry present beforehand shows that parsing adds to the map and does not clear it.
  ProviderConfigMap config = {{"kept", "x"}};
  std::string err = StderrOf([&] { ParseConfigFile(path, &config); });

  // The map iterates in key order. The later device_id replaces the earlier one, a value may be
  // empty, and only the first equals sign separates, so "key=a=b" gives "a=b". If the third line
  // were not trimmed, its key would show up here as a fifth entry.
  EXPECT_THAT(config, ElementsAre(Pair("device_id", "2"), Pair("empty", ""),
                                  Pair("kept", "x"), Pair("key", "a=b")));
  // Comment and blank lines count too: the text without an equals sign is the fourth line of the
  // file, though only the second that is neither blank nor a comment.
  EXPECT_THAT(err, HasSubstr("Ignore invalid provider config line 4 in " + path +
                             ": no equals sign\n"));
  EXPECT_THAT(err, HasSubstr("Ignore provider config line 5 with empty key in " + path +
                             "\n"));
}

TEST_F(SessionTest, SplitProviderAndConfigTrimsNameAndPath) {
  std::string path = OptionFile("device_id=3\n");

  // Blanks are put around the name and around the path, so both parts have to be trimmed after the
  // split at the colon.
  ProviderSetting s = SplitProviderAndConfig("  CUDA : " + path + "  ");
  EXPECT_EQ(s.provider, "CUDA");
  EXPECT_EQ(s.config_path, path);
  EXPECT_THAT(s.config, ElementsAre(Pair("device_id", "3")));

  // Without a colon the whole text is the name and no file is read. An empty or blank setting is
  // accepted here and gives an empty name.
  for (const char *setting : {"cpu", " cpu\t", "", "   "}) {
    SCOPED_TRACE(setting);
    s = SplitProviderAndConfig(setting);
    EXPECT_EQ(s.provider, Trim(setting));
    EXPECT_EQ(s.config_path, "");
    EXPECT_THAT(s.config, IsEmpty());
  }
}

TEST_F(SessionTest, DebugEntryListsTheConfig) {
  std::string path = OptionFile("DEBUG=1\ndevice_id=3\n");
  ProviderSetting s;
  std::string err = StderrOf([&] { s = SplitProviderAndConfig("cuda:" + path); });
  EXPECT_THAT(err, HasSubstr("Provider string: cuda. Config path: " + path + "\n"));
  EXPECT_THAT(err, HasSubstr("Provider config: DEBUG=1\n"));
  EXPECT_THAT(err, HasSubstr("Provider config: device_id=3\n"));
  // DEBUG stays in the parsed map; it is dropped later, when the provider options are built.
  EXPECT_EQ(s.config.count("DEBUG"), 1u);

  // The entry's value matters, not its presence: with DEBUG=0 the same call prints nothing.
  path = OptionFile("DEBUG=0\ndevice_id=3\n");
  err = StderrOf([&] { SplitProviderAndConfig("cuda:" + path); });
  EXPECT_EQ(err, "");
}

TEST_F(SessionTest, EmptyConfigPathIsFatal) {
  // A colon promises a path, so a blank one ends the process, while a setting with no colon at all
  // is fine. A POSIX exit status keeps only the low eight bits, so 255 is also what exit(-1)
  // yields.
  EXPECT_EXIT(SplitProviderAndConfig("cuda:  "), ::testing::ExitedWithCode(255),
              "Provider config path is empty: cuda:  \n");
}

TEST_F(SessionTest, UnreadableConfigFileIsFatal) {
  // A folder opens as a stream on this platform but is no option file.
  std::string folder = test::FixturePath(".");  // the same in the death test's child
  // The "threadsafe" death test style runs the test again from its start in a child process. A
  // path below dir_ would get another random name there, and the child's message would not match
  // the pattern built by the parent.
  EXPECT_EXIT(SplitProviderAndConfig("cpu:" + folder), ::testing::ExitedWithCode(255),
              "Failed to open provider config file: " + folder + "\n");
}

TEST(StringToProviderTest, NamesAnyCase) {
  struct Case {
    const char *name;
    Provider provider;
  } cases[] = {{"cpu", Provider::kCPU},          {"CUDA", Provider::kCUDA},
               {"CoreML", Provider::kCoreML},    {"xnnpack", Provider::kXnnpack},
               {"NNAPI", Provider::kNNAPI},      {"Trt", Provider::kTRT},
               {"DirectML", Provider::kDirectML}, {"SpacemiT", Provider::kSpacemiT},
               {"OpenVINO", Provider::kOpenVINO}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The empty stderr matters most for "cpu": that provider is also the fall-back, so the
    // returned value alone would not show that the name was recognised.
    std::string err = StderrOf([&] { EXPECT_EQ(StringToProvider(c.name), c.provider); });
    EXPECT_EQ(err, "");
  }
}

TEST(StringToProviderTest, UnknownNameFallsBackToCpu) {
  // The name with a leading blank is unknown because StringToProvider does not trim;
  // SplitProviderAndConfig has done that before a setting gets this far.
  for (const char *name : {"Vulkan", "", " cpu"}) {
    SCOPED_TRACE(name);
    std::string err = StderrOf([&] { EXPECT_EQ(StringToProvider(name), Provider::kCPU); });
    // The message shows the lower-case form, so "Vulkan" is reported as "vulkan".
    EXPECT_THAT(err, HasSubstr("Unsupported string: " + ToLowerCase(name) +
                               ". Fallback to cpu\n"));
  }
}

TEST(CudaProviderOptionsTest, RecordValuesUnlessTheFileSetsThem) {
  // The number 3 is outside the three known values and ends up as HEURISTIC, the same text as for
  // 1.
  struct Case {
    int32_t algo;
    const char *text;
  } cases[] = {{0, "EXHAUSTIVE"}, {1, "HEURISTIC"}, {2, "DEFAULT"}, {3, "HEURISTIC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.algo);
    EXPECT_THAT(BuildCudaProviderOptions({}, 2, c.algo),
                ElementsAre(Pair("cudnn_conv_algo_search", c.text), Pair("device_id", "2")));
  }

  // The two zeros passed below would give device "0" and EXHAUSTIVE, so "7" and DEFAULT can only
  // come from the file. DEBUG is taken out, and a key without a matching argument, such as
  // gpu_mem_limit, passes through as it is.
  ProviderConfigMap file = {{"DEBUG", "1"},
                            {"device_id", "7"},
                            {"cudnn_conv_algo_search", "DEFAULT"},
                            {"gpu_mem_limit", "1024"}};
  EXPECT_THAT(BuildCudaProviderOptions(file, 0, 0),
              ElementsAre(Pair("cudnn_conv_algo_search", "DEFAULT"), Pair("device_id", "7"),
                          Pair("gpu_mem_limit", "1024")));
}

TEST(TensorrtProviderOptionsTest, ElevenOptionsFromTheRecord) {
  ProviderConfig config;
  config.device = 1;
  // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold, so a narrower
  // type on the way to the text would lose it.
  config.trt_config.trt_max_workspace_size = 4294967296;
  config.trt_config.trt_fp16_enable = false;
  config.trt_config.trt_dump_subgraphs = true;
  config.trt_config.trt_engine_cache_path = "/tmp/engines";
  // The list is compared in order, and that order is not alphabetical, so it must be kept when an
  // option is added. Booleans are written as "0" and "1". The values not set above, such as "10",
  // "5" and ".", are the defaults of the record.
  EXPECT_THAT(BuildTensorrtProviderOptions(config),
              ElementsAre(Pair("device_id", "1"),
                          Pair("trt_max_workspace_size", "4294967296"),
                          Pair("trt_max_partition_iterations", "10"),
                          Pair("trt_min_subgraph_size", "5"), Pair("trt_fp16_enable", "0"),
                          Pair("trt_detailed_build_log", "0"),
                          Pair("trt_engine_cache_enable", "1"),
                          Pair("trt_engine_cache_path", "/tmp/engines"),
                          Pair("trt_timing_cache_enable", "1"),
                          Pair("trt_timing_cache_path", "."),
                          Pair("trt_dump_subgraphs", "1")));
}

TEST(SessionProviderSettingTest, DecoderAndJoinerAvoidTensorrtAndOpenVino) {
  // The two replacements follow different rules. For the decoder and joiner, "trt" becomes "cuda"
  // only on an exact match, while OpenVINO is recognised in either spelling shown and with a file
  // path, which is then dropped. The encoder keeps its setting.
  struct Case {
    const char *provider;
    const char *part;
    const char *expected;
  } cases[] = {
      {"trt", "decoder", "cuda"},
      {"trt", "joiner", "cuda"},
      {"trt", "encoder", "trt"},
      {"trt:/x.txt", "decoder", "trt:/x.txt"},  // only the exact text "trt"
      {"TRT", "joiner", "TRT"},
      {"OpenVINO", "decoder", "cpu"},
      {"openvino:/x.txt", "joiner", "cpu"},
      {"openvino", "encoder", "openvino"},
      {"cuda:/x.txt", "decoder", "cuda:/x.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.part);
    EXPECT_EQ(SessionProviderSetting(c.provider, c.part), c.expected);
  }
}

TEST_F(SessionTest, PlanTakesSessionKeysOutOfTheProviderOptions) {
  std::string path = OptionFile(
      "GraphOptimizationLevel=abc\n"
      "LogSeverityLevel=3\n"
      "ProfilingFilePrefix=/tmp/prof\n"
      "EnableMemPattern=0\n"
      "EnableCpuMemArena=yes\n"
      "SessionConfig.session.intra_op.allow_spinning=0\n"
      "SessionConfig.=1\n"
      "sessionconfig.x=1\n"
      "device_id=1\n");
  ProviderConfig pc;
  SessionOptionsPlan plan;
  std::string err = StderrOf([&] {
    // The list names CUDA whatever the real runtime offers. Only a plan is made here, so nothing
    // tries to load the provider.
    plan = PlanSessionOptions(3, "cuda:" + path, &pc,
                              {"CPUExecutionProvider", "CUDAExecutionProvider"});
  });

  EXPECT_EQ(plan.num_threads, 3);
  EXPECT_EQ(plan.provider, Provider::kCUDA);
  EXPECT_EQ(plan.graph_optimization_level, 99);  // not a number
  EXPECT_EQ(plan.log_severity_level, 3);
  EXPECT_EQ(plan.profiling_file_prefix, "/tmp/prof");
  EXPECT_TRUE(plan.disable_mem_pattern);
  EXPECT_FALSE(plan.disable_cpu_mem_arena);  // "yes" does not read as 0
  // The prefix up to and including the first dot is cut off and the rest, with its own dots, is
  // the runtime's key. An entry with nothing after the prefix is reported and left out.
  EXPECT_THAT(plan.session_config_entries,
              ElementsAre(Pair("session.intra_op.allow_spinning", "0")));
  EXPECT_THAT(err, HasSubstr("Ignore empty session config key: SessionConfig.\n"));
  // What is left goes to CUDA; the prefix is case-sensitive.
  ASSERT_TRUE(plan.cuda_options);
  // HEURISTIC comes from the untouched ProviderConfig, device_id from the file. A session key that
  // was not taken out would appear here and be handed to CUDA as an option.
  EXPECT_THAT(*plan.cuda_options,
              ElementsAre(Pair("cudnn_conv_algo_search", "HEURISTIC"), Pair("device_id", "1"),
                          Pair("sessionconfig.x", "1")));
  EXPECT_FALSE(plan.append_xnnpack || plan.openvino_options || plan.tensorrt_options);
}

TEST_F(SessionTest, PlanWithoutFileLeavesRuntimeDefaults) {
  // A null provider record is accepted for the processor.
  SessionOptionsPlan plan = PlanSessionOptions(1, "cpu", nullptr, kCpuOnly);
  // Every name is followed by a comma and a blank, the last one too. The messages put a full stop
  // after this text, hence the ", . " in the expectations further down.
  EXPECT_EQ(plan.available_providers, "CPUExecutionProvider, ");
  EXPECT_FALSE(plan.graph_optimization_level || plan.log_severity_level ||
               plan.profiling_file_prefix);
  EXPECT_FALSE(plan.disable_mem_pattern || plan.disable_cpu_mem_arena);
  EXPECT_THAT(plan.session_config_entries, IsEmpty());
}

// This runtime offers the processor only: every other provider shows its
// fall-back line and the session runs on the processor.
TEST_F(SessionTest, MissingProvidersFallBackToCpu) {
  const std::string avail = "Available providers: CPUExecutionProvider, . ";
  struct Case {
    const char *provider;
    std::string line;
  } cases[] = {
      {"coreml", "CoreML is for Apple only since onnxruntime>=1.15. Fallback to cpu!"},
      {"nnapi", "NNAPI is for Android only. Fallback to cpu"},
      {"directml", "DirectML is for Windows only. Fallback to cpu!"},
      {"spacemit", "SpacemiT Execution Provider is for SpacemiT AI-CPUs only. Fallback to cpu!"},
      {"xnnpack", avail + "Fallback to cpu!"},
      {"openvino",
       "OpenVINOExecutionProvider is not available. Install an OpenVINO-enabled ONNX "
       "Runtime. " +
           avail + "Fallback to cpu!"},
      {"cuda", "Please compile with -DTOVANA_ENABLE_GPU=ON. " + avail + "Fallback to cpu!"},
      // TensorRT is absent without a word; its CUDA companion is reported.
      {"trt", "Please compile with -DTOVANA_ENABLE_GPU=ON. " + avail + "Fallback to cpu!"},
      {"vulkan", "Unsupported string: vulkan. Fallback to cpu"},
  };
  // One record serves all the cases; only its provider name changes from round to round.
  OnlineModelConfig config;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.provider);
    SessionOptionsPlan plan;
    std::string err = StderrOf([&] {
      plan = PlanSessionOptions(1, c.provider, &config.provider_config,
                                GetAvailableProviders());
    });
    // The text up to the first blank is the log prefix and is cut off. The rest is compared as a
    // whole, so a second message would make the case fail.
    EXPECT_EQ(err.substr(err.find(' ') + 1), c.line + "\n");
    EXPECT_FALSE(plan.append_xnnpack || plan.openvino_options || plan.tensorrt_options ||
                 plan.cuda_options);

    config.provider_config.provider = c.provider;
    // The null argument makes an empty wrapper without a runtime object. It is filled inside the
    // capture and used after it.
    Ort::SessionOptions options{nullptr};
    ::testing::internal::CaptureStderr();
    // Goes through the public entry point with the same setting. The messages were checked above,
    // so here they are only kept out of the test output.
    options = GetSessionOptions(config);
    ::testing::internal::GetCapturedStderr();
    ExpectSessionRuns(env_, options);
  }
}

// Providers that the runtime names but cannot set up: the later fall-backs.
TEST_F(SessionTest, CudaRefusalFallsBackToCpu) {
  std::string path = OptionFile("DEBUG=0\ndevice_id=1\n");
  ProviderConfig pc;
  // Because the list names CUDA, planning succeeds without a message and requests it. The refusal
  // comes later, when BuildSessionOptions hands the options to the runtime.
  SessionOptionsPlan plan = PlanSessionOptions(
      1, "cuda:" + path, &pc, {"CPUExecutionProvider", "CUDAExecutionProvider"});
  ASSERT_TRUE(plan.cuda_options);
  EXPECT_THAT(*plan.cuda_options, ElementsAre(Pair("cudnn_conv_algo_search", "HEURISTIC"),
                                              Pair("device_id", "1")));

  Ort::SessionOptions options{nullptr};
  std::string err = StderrOf([&] { options = BuildSessionOptions(plan); });
  // MatchesRegex must match the whole output, so the leading ".*" takes in the log prefix. The
  // providers in the message are the ones given to the plan, not those of the real runtime.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       ".*Failed to enable CUDA: .+\\. Available providers: "
                       "CPUExecutionProvider, CUDAExecutionProvider, \\. Fallback to cpu\n"));
  ExpectSessionRuns(env_, options);
}

TEST_F(SessionTest, TensorrtRefusalFallsBackToCudaWithRecordValues) {
  // The option file is not used by TensorRT nor by its CUDA companion.
  std::string path = OptionFile("device_id=5\ntrt_fp16_enable=0\n");
  ProviderConfig pc;
  pc.device = 2;
  pc.cuda_config.cudnn_conv_algo_search = 2;
  std::vector<std::string> avail = {"TensorrtExecutionProvider", "CUDAExecutionProvider",
                                    "CPUExecutionProvider"};
  // The file says device 5 and the record says device 2. Both option sets below carry the record's
  // value, and algorithm 2 reads as DEFAULT.
  SessionOptionsPlan plan = PlanSessionOptions(1, "trt:" + path, &pc, avail);
  ASSERT_TRUE(plan.tensorrt_options);
  EXPECT_EQ(*plan.tensorrt_options, BuildTensorrtProviderOptions(pc));
  ASSERT_TRUE(plan.cuda_options);
  EXPECT_THAT(*plan.cuda_options,
              ElementsAre(Pair("cudnn_conv_algo_search", "DEFAULT"), Pair("device_id", "2")));

  Ort::SessionOptions options{nullptr};
  std::string err = StderrOf([&] { options = BuildSessionOptions(plan); });
  const char *providers =
      "TensorrtExecutionProvider, CUDAExecutionProvider, CPUExecutionProvider, ";
  // The order of the two messages is the order of the attempts: TensorRT first, then CUDA, then
  // the processor.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       std::string(".*Failed to enable TensorRT : .+\\.Available providers: ") +
                       providers + "\\. Fallback to cuda\n.*Failed to enable CUDA: .+\\. "
                       "Available providers: " + providers + "\\. Fallback to cpu\n"));
  ExpectSessionRuns(env_, options);
}

TEST_F(SessionTest, OpenVinoGetsFileOptionsAndFallsBackWhenRefused) {
  std::vector<std::string> avail = {"CPUExecutionProvider", "OpenVINOExecutionProvider"};
  std::string path = OptionFile("DEBUG=0\ncache_dir=/tmp/ov\nEnableMemPattern=1\n");
  SessionOptionsPlan plan = PlanSessionOptions(1, "OpenVINO:" + path, nullptr, avail);
  ASSERT_TRUE(plan.openvino_options);
  // DEBUG and the session key EnableMemPattern are gone, and device_type is filled in as NPU
  // because the file does not name one.
  EXPECT_THAT(*plan.openvino_options,
              ElementsAre(Pair("cache_dir", "/tmp/ov"), Pair("device_type", "NPU")));

  // This overwrites the file that the first plan was made from; that plan has already been
  // checked.
  path = OptionFile("device_type=CPU\n");
  plan = PlanSessionOptions(1, "openvino:" + path, nullptr, avail);
  ASSERT_TRUE(plan.openvino_options);
  EXPECT_THAT(*plan.openvino_options, ElementsAre(Pair("device_type", "CPU")));

  Ort::SessionOptions options{nullptr};
  std::string err = StderrOf([&] { options = BuildSessionOptions(plan); });
  // The runtime's error text may span several lines, so the pattern allows line breaks explicitly.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "(.|\n)*Failed to enable OpenVINO Execution Provider: (.|\n)+\\. "
                       "Available providers: CPUExecutionProvider, "
                       "OpenVINOExecutionProvider, \\. Fallback to cpu\n"));
  ExpectSessionRuns(env_, options);
}

TEST_F(SessionTest, XnnpackIgnoresFileOptionsAndItsRefusalThrows) {
  std::string path = OptionFile("device_id=1\n");
  SessionOptionsPlan plan =
      PlanSessionOptions(1, "xnnpack:" + path, nullptr,
                         {"XnnpackExecutionProvider", "CPUExecutionProvider"});
  // XNNPACK is planned as a mere flag, so the device_id from the file goes nowhere.
  EXPECT_TRUE(plan.append_xnnpack);
  EXPECT_FALSE(plan.openvino_options || plan.tensorrt_options || plan.cuda_options);
  // Unlike CUDA, TensorRT and OpenVINO, a refusal here is not caught: the caller gets the
  // exception instead of a fall-back to the processor.
  EXPECT_THROW(BuildSessionOptions(plan), Ort::Exception);
}

TEST_F(SessionTest, SessionKeysReachTheRuntime) {
  // The profile is written into the test's folder so that it is removed together with it.
  std::string prefix = dir_.path() + "/profile";
  std::string path = OptionFile(
      "SessionConfig.session.intra_op.allow_spinning=0\n"
      "ProfilingFilePrefix=" + prefix + "\n"
      "GraphOptimizationLevel=1\n"
      "EnableMemPattern=0\nEnableCpuMemArena=0\nLogSeverityLevel=3\n");
  OnlineModelConfig config;
  config.provider_config.provider = "cpu:" + path;
  Ort::SessionOptions options = GetSessionOptions(config);
  EXPECT_EQ(options.GetConfigEntry("session.intra_op.allow_spinning"), "0");

  std::string model = test::FixturePath("smoke.onnx");
  Ort::Session session(env_, model.c_str(), options);
  Ort::AllocatorWithDefaultOptions allocator;
  // The returned pointer frees the name at the end of this statement, so the text is copied into a
  // string at once.
  std::string profile = session.EndProfilingAllocated(allocator).get();
  // The runtime appends its own ending to the prefix, so only the start of the name can be
  // compared.
  EXPECT_EQ(profile.compare(0, prefix.size(), prefix), 0) << profile;
}

TEST_F(SessionTest, RefusedGraphLevelThrows) {
  // These read as numbers and are passed on, so they end in an exception. Text that is no number,
  // such as "abc", is replaced by 99 during planning instead.
  for (const char *level : {"5", "-1", "1000"}) {
    SCOPED_TRACE(level);
    OnlineModelConfig config;
    config.provider_config.provider =
        "cpu:" + OptionFile(std::string("GraphOptimizationLevel=") + level + "\n");
    EXPECT_THROW(GetSessionOptions(config), Ort::Exception);
  }
}

TEST_F(SessionTest, DecoderAndJoinerDoNotReadTheOpenVinoFile) {
  OnlineModelConfig config;
  // Opening a missing option file would end the process. The test gets through because these two
  // parts have their setting replaced by plain "cpu" before it is split, which also explains the
  // empty stderr.
  config.provider_config.provider = "openvino:" + dir_.path() + "/missing.txt";
  for (const char *part : {"decoder", "joiner"}) {
    std::string err;
    Ort::SessionOptions options{nullptr};
    err = StderrOf([&] { options = GetSessionOptions(config, part); });
    EXPECT_EQ(err, "");
    ExpectSessionRuns(env_, options);
  }
}

TEST_F(SessionTest, TensorrtForTheLanguageModelEndsTheProcess) {
  OnlineLMConfig lm;
  lm.lm_provider = "trt";
  // The exit code is 1 here, while the option file errors above end with 255.
  EXPECT_EXIT(GetSessionOptions(lm), ::testing::ExitedWithCode(1),
              "Tensorrt support for Online models only,Must be extended for offline and "
              "others\n");
}

TEST_F(SessionTest, LanguageModelUsesItsOwnSettings) {
  OnlineLMConfig lm;
  lm.lm_num_threads = 2;
  lm.lm_provider = "cpu";
  // The temporary options live until the call returns, which is long enough for the session made
  // inside it.
  ExpectSessionRuns(env_, GetSessionOptions(lm));
}

}  // namespace
}  // namespace tovana

/*
 * Checks how the recognizer's settings are validated and how they are written as text. The
 * validation tests start from a configuration that passes, change it in one respect per case, and
 * compare the result and the complete logged message, so a second complaint or a different order
 * of checks also fails. Real files in a temporary folder satisfy the existence checks. The text
 * tests compare ToString() with fixed strings and make sure that the host's locale does not change
 * the numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <locale>
#include <functional>
#include <string>
#include <vector>

#include "csrc/online-recognizer-config.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// Runs Validate() and returns (result, the message part of the one logged line).
std::pair<bool, std::string> Check(const std::function<bool()> &validate) {
  // The messages go to stderr, so the capture must surround the call and nothing else.
  testing::internal::CaptureStderr();
  bool ok = validate();
  std::string err = testing::internal::GetCapturedStderr();
  // Drop "file:function:line " of each line.
  std::string messages;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    // A last line without a newline ends at the end of the text.
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    // The prefix "file:function:line" contains no blank, so the first blank separates it from the
    // message, and blanks inside the message are kept.
    size_t blank = line.find(' ');
    // Every line gets a newline back, even a last one that lacked it; that is why the expected
    // messages below end in one.
    messages += (blank == std::string::npos ? line : line.substr(blank + 1)) + "\n";
    pos = end + 1;
  }
  return {ok, messages};
}

// Provides existing files for the path checks. The members are initialised in the order they are
// declared, so dir_ has to stay first: the others create their files in it, and it is destroyed
// after them.
class ConfigTest : public testing::Test {
 protected:
  test::TempDir dir_;
  std::string tokens_ = dir_.WriteFile("tokens.txt", "a 0\n");
  std::string enc_ = dir_.WriteFile("encoder.onnx");
  std::string dec_ = dir_.WriteFile("decoder.onnx");
  std::string joi_ = dir_.WriteFile("joiner.onnx");
  // Exists under a model-like name but is a folder, for the case that a path must lead to a file.
  std::string folder_ = dir_.MakeDir("folder.onnx");
  std::string pipe_ = dir_.WriteFile("rule.fst |");
  std::string offset_ = dir_.WriteFile("rule.far:12");

  // The smallest setup that passes: a token file and the three transducer parts. The model files
  // are created without contents, so validation can be looking at no more than their names and
  // presence.
  OnlineRecognizerConfig Valid() const {
    OnlineRecognizerConfig c;
    c.model_config.tokens = tokens_;
    c.model_config.transducer.encoder = enc_;
    c.model_config.transducer.decoder = dec_;
    c.model_config.transducer.joiner = joi_;
    return c;
  }
};

// Each row applies its edit to a fresh valid configuration. Apart from the graph rows, where the
// outer configuration adds a line of its own, a failing row expects one message, so validation
// must stop at the first problem. The rows on max_active_paths, the language model and the
// hotwords file come in groups that show which checks depend on the decoding method.
TEST_F(ConfigTest, RecognizerValidateOrderAndMessages) {
  struct Case {
    const char *name;
    std::function<void(OnlineRecognizerConfig &)> edit;
    std::string message;  // empty: passes
  };
  // A path in the temporary folder at which no file is created.
  const std::string missing = dir_.path() + "/missing";
  const std::vector<Case> cases = {
      {"valid", [](auto &) {}, ""},
      {"default fails at tokens", [](auto &c) { c = OnlineRecognizerConfig(); },
       "tokens: '' does not exist, you should provide either a tokens buffer or a tokens file\n"},
      {"greedy ignores max_active_paths", [](auto &c) { c.max_active_paths = 0; }, ""},
      {"beam search needs paths",
       [](auto &c) {
         // Both edits are needed: under greedy search a path count of 0 is accepted, as the row
         // before shows.
         c.decoding_method = "modified_beam_search";
         c.max_active_paths = 0;
       },
       "max_active_paths must be > 0. Given: 0\n"},
      {"beam of the largest width",
       [](auto &c) {
         c.decoding_method = "modified_beam_search";
         // The upper bound belongs to the allowed range; the next row goes one beyond it.
         c.max_active_paths = 1000;
       },
       ""},
      {"beam one path too wide",
       [](auto &c) {
         c.decoding_method = "modified_beam_search";
         c.max_active_paths = 1001;
       },
       "max_active_paths must be <= 1000. Given: 1001\n"},
      {"beam of the largest int32",
       [](auto &c) {
         c.decoding_method = "modified_beam_search";
         // The largest value of the field's type must be reported as it is, which would go wrong
         // if the check did arithmetic that wraps.
         c.max_active_paths = INT32_MAX;
       },
       "max_active_paths must be <= 1000. Given: 2147483647\n"},
      {"greedy ignores a wide beam", [](auto &c) { c.max_active_paths = INT32_MAX; }, ""},
      {"temperature zero", [](auto &c) { c.temperature_scale = 0; },
       "temperature_scale must be > 0. Given: 0\n"},
      {"temperature negative", [](auto &c) { c.temperature_scale = -0.5f; },
       "temperature_scale must be > 0. Given: -0.5\n"},
      {"temperature NaN", [](auto &c) { c.temperature_scale = std::nanf(""); },
       "temperature_scale must be > 0. Given: nan\n"},
      {"small temperature", [](auto &c) { c.temperature_scale = 0.01f; }, ""},
      {"hotwords score NaN", [](auto &c) { c.hotwords_score = std::nanf(""); },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: nan\n"},
      {"hotwords score inf", [](auto &c) { c.hotwords_score = INFINITY; },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: inf\n"},
      {"hotwords score -inf", [](auto &c) { c.hotwords_score = -INFINITY; },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: -inf\n"},
      {"hotwords score 1e30", [](auto &c) { c.hotwords_score = 1e30f; },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: 1.00000002e+30\n"},
      {"hotwords score -1e7", [](auto &c) { c.hotwords_score = -1e7f; },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: -10000000\n"},
      {"hotwords score just above the bound", [](auto &c) { c.hotwords_score = 1000001.0f; },
       "hotwords_score must be finite and at most 1e+06 in magnitude. Given: 1000001\n"},
      {"hotwords score 1e6", [](auto &c) { c.hotwords_score = 1e6f; }, ""},
      {"hotwords score -1e6", [](auto &c) { c.hotwords_score = -1e6f; }, ""},
      {"hotwords score 2.5", [](auto &c) { c.hotwords_score = 2.5f; }, ""},
      {"lm only checked under beam search", [&](auto &c) { c.lm_config.model = missing; }, ""},
      {"lm checked under beam search",
       [&](auto &c) {
         // The same missing model passes in the row before, since greedy search does not look at
         // the language model.
         c.decoding_method = "modified_beam_search";
         c.lm_config.model = missing;
       },
       "'" + missing + "' does not exist\n"},
      {"hotwords need beam search", [&](auto &c) { c.hotwords_file = missing; },
       "Please use --decoding-method=modified_beam_search if you provide --hotwords-file. "
       "Given --decoding-method=greedy_search\n"},
      {"hotwords file missing",
       [&](auto &c) {
         // Without this line the complaint would be about the decoding method, as in the row
         // before, and the file would not be looked for.
         c.decoding_method = "modified_beam_search";
         c.hotwords_file = missing;
       },
       "--hotwords-file: '" + missing + "' does not exist\n"},
      {"graph missing adds a second line",
       [&](auto &c) { c.ctc_fst_decoder_config.graph = missing; },
       "graph: '" + missing + "' does not exist\nErrors in ctc_fst_decoder_config\n"},
      {"graph with too few active states",
       [&](auto &c) {
         // The token file serves as the graph here, because the existence check comes first and
         // needs nothing more than a file.
         c.ctc_fst_decoder_config.graph = tokens_;
         // The bound itself is refused: the value must be greater than 20, so 21 is the smallest
         // that can pass.
         c.ctc_fst_decoder_config.max_active = 20;
       },
       "max_active must be > 20. Given: 20\nErrors in ctc_fst_decoder_config\n"},
      {"empty rule fst piece",
       [&](auto &c) { c.rule_fsts = tokens_ + ",," + enc_; },
       "Rule fst '' does not exist. \n"},
      {"rule far is a folder", [&](auto &c) { c.rule_fars = folder_; },
       "Rule far '" + folder_ + "' does not exist. \n"},
      // Existing files whose names read as a command or an offset are refused:
      // configured names are plain files only.
      {"rule fst in command form",
       [&](auto &c) { c.rule_fsts = tokens_ + "," + pipe_; },
       "Rule fst '" + pipe_ + "' is not a plain file name. \n"},
      {"rule far in offset form", [&](auto &c) { c.rule_fars = offset_; },
       "Rule far '" + offset_ + "' is not a plain file name. \n"},
      {"hr rule fst in command form",
       [&](auto &c) {
         // The homophone settings are checked when both the lexicon and the rule are given, so an
         // existing lexicon is needed to get as far as the rule's name.
         c.hr.lexicon = tokens_;
         c.hr.rule_fsts = pipe_;
       },
       "Rule fst '" + pipe_ + "' is not a plain file name. \n"},
      {"lexicon without rule fst is not checked", [&](auto &c) { c.hr.lexicon = missing; }, ""},
      {"lexicon missing",
       [&](auto &c) {
         c.hr.lexicon = missing;
         // Setting the rule is what turns the lexicon check on; the row before leaves it empty and
         // passes with the same missing lexicon.
         c.hr.rule_fsts = tokens_;
       },
       "--hr-lexicon: '" + missing + "' does not exist\n"},
      {"hr rule fst missing",
       [&](auto &c) {
         // The lexicon has to exist, since it is checked before the rule.
         c.hr.lexicon = tokens_;
         c.hr.rule_fsts = missing;
       },
       "Rule fst '" + missing + "' does not exist. \n"},
      {"dict_dir is only a notice",
       [&](auto &c) {
         // With an existing lexicon and rule, the unused folder is logged but validation still
         // succeeds; the loop below recognises this row by the first word of its message.
         c.hr.dict_dir = "d";
         c.hr.lexicon = tokens_;
         c.hr.rule_fsts = tokens_;
       },
       "From tovana v1.12.15, you don't need to provide dict_dir for this model. Ignore it\n"},
      {"sampling rate", [](auto &c) { c.feat_config.sampling_rate = 0; },
       "sampling_rate must be within 1000 to 384000 Hz. Given: 0\n"},
      {"sampling rate too low", [](auto &c) { c.feat_config.sampling_rate = 100; },
       "sampling_rate must be within 1000 to 384000 Hz. Given: 100\n"},
      {"sampling rate too high", [](auto &c) { c.feat_config.sampling_rate = 2147483647; },
       "sampling_rate must be within 1000 to 384000 Hz. Given: 2147483647\n"},
      {"highest sampling rate", [](auto &c) { c.feat_config.sampling_rate = 384000; }, ""},
      {"feature dim", [](auto &c) { c.feat_config.feature_dim = -1; },
       "feature_dim must be > 0. Given: -1\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new copy for every row, so no edit leaks into the next one.
    OnlineRecognizerConfig c = Valid();
    tc.edit(c);
    auto [ok, msg] = Check([&] { return c.Validate(); });
    // Success is expected when no message is, or when the message is the dict_dir notice, which
    // starts with "From".
    EXPECT_EQ(ok, tc.message.empty() || tc.message.rfind("From", 0) == 0);
    EXPECT_EQ(msg, tc.message);
  }
}

// Paths are written as two-character placeholders such as "$E", which lets lambdas without
// captures and fixed message strings refer to files created at run time. They are replaced after
// the edit and again in the expected message. The rows also show what comes first: file names that
// do not suit the provider are refused before the files are looked for.
TEST_F(ConfigTest, ModelValidateOrderAndMessages) {
  struct Case {
    const char *name;
    std::function<void(OnlineModelConfig &)> edit;
    std::string message;
  };
  const std::string missing = dir_.path() + "/missing";
  const std::vector<Case> cases = {
      {"threads", [](auto &c) { c.num_threads = 0; }, "num_threads should be > 0. Given 0\n"},
      {"too many threads", [](auto &c) { c.num_threads = 100000; },
       "num_threads must be at most 64. Given 100000\n"},
      {"most threads", [](auto &c) { c.num_threads = 64; }, ""},
      {"threads not checked for qnn",
       [](auto &c) {
         // Zero threads would fail under the default provider. Here the complaint is about the
         // ONNX file names instead, so the count was passed over for this provider.
         c.num_threads = 0;
         c.provider_config.provider = "qnn";
       },
       "--provider is qnn, but you pass onnx model filenames. encoder: '$E', decoder: '$D', "
       "joiner: '$J'\n"},
      {"rknn names without rknn", [](auto &c) { c.transducer.joiner = "j.rknn"; },
       "--provider is cpu, which is not rknn, but you pass rknn model filenames. encoder: '$E', "
       "decoder: '$D', joiner: 'j.rknn'\n"},
      {"rknn ctc without rknn", [](auto &c) { c.ravel2_ctc.model = "m.rknn"; },
       "--provider is cpu, which is not rknn, but you pass rknn model filename for ravel2_ctc: "
       "'m.rknn'\n"},
      {"so encoder without qnn fails before file tests",
       [](auto &c) { c.transducer.encoder = "/nowhere/e.so"; },
       "--provider is cpu, which is not qnn, but you pass QNN model filenames or QNN context "
       "binaries. encoder: '/nowhere/e.so', decoder: '$D', joiner: '$J', context_binary: ''\n"},
      {"onnx under rknn", [](auto &c) { c.provider_config.provider = "rknn"; },
       "--provider is rknn, but you pass onnx model filenames. encoder: '$E', decoder: '$D', "
       "joiner: '$J'\n"},
      {"tokens_buf with tokens file", [](auto &c) { c.tokens_buf = "a 0"; },
       "you can not provide a tokens_buf and a tokens file: '$T', at the same time, which is "
       "confusing\n"},
      {"tokens_buf alone",
       [](auto &c) {
         c.tokens_buf = "a 0";
         // Clearing the file name is required, since a buffer and a file together are refused in
         // the row before.
         c.tokens = "";
       },
       ""},
      {"bpe needs a vocabulary", [](auto &c) { c.modeling_unit = "cjkchar+bpe"; },
       "bpe_vocab: '' does not exist\n"},
      {"bbpe needs none", [](auto &c) { c.modeling_unit = "bbpe"; }, ""},
      {"device", [](auto &c) { c.provider_config.device = -1; }, "device: '-1' is invalid.\n"},
      {"cudnn under cuda",
       [](auto &c) {
         // The convolution setting is looked at under this provider; the next row has the same 0
         // under "cpu" and passes.
         c.provider_config.provider = "cuda";
         c.provider_config.cuda_config.cudnn_conv_algo_search = 0;
       },
       "cudnn_conv_algo_search: '0' is not a valid option.Options : [1,3]. Check OnnxRT docs\n"},
      {"cudnn ignored under cpu",
       [](auto &c) { c.provider_config.cuda_config.cudnn_conv_algo_search = 0; }, ""},
      {"trt workspace",
       [](auto &c) {
         c.provider_config.provider = "trt";
         // Too large in magnitude for 32 bits. The message repeats it in full, so the field and
         // its printing must both be 64 bits wide.
         c.provider_config.trt_config.trt_max_workspace_size = -5000000000;
       },
       "trt_max_workspace_size: -5000000000 is not valid.\n"},
      {"paraformer checked instead of transducer",
       [&](auto &c) { c.paraformer.encoder = missing; },
       "Paraformer encoder '" + missing + "' does not exist\n"},
      {"wenet chunk size",
       [&](auto &c) {
         // Turned into the existing encoder file after the edit, so that the chunk size is the one
         // thing wrong.
         c.wenet_ctc.model = "$E";
         c.wenet_ctc.chunk_size = 0;
       },
       "Please specify a positive value for --wenet-ctc-chunk-size. Currently given: 0\n"},
      {"t-one model", [&](auto &c) { c.t_one_ctc.model = missing; },
       "T-one CTC model '" + missing + "' does not exist\n"},
      {"joiner missing", [&](auto &c) { c.transducer.joiner = missing; },
       "joiner: '" + missing + "' does not exist\n"},
      {"qnn context binaries count",
       [](auto &c) {
         c.provider_config.provider = "qnn";
         // Library names are needed because this provider refuses ONNX ones. No such file exists,
         // yet the message is about the binaries, so their number is checked before the files.
         c.transducer.encoder = c.transducer.decoder = c.transducer.joiner = "e.so";
         // Two names with an empty piece between them: the three pieces do not count as three
         // binaries.
         c.transducer.qnn_config.context_binary = "a.bin,,b.bin";
       },
       "For online transducer with QNN, you should provide 3 context binaries separated by "
       "commas. Given 'a.bin,,b.bin'\n"},
      {"qnn needs backend lib",
       [&](auto &c) {
         c.provider_config.provider = "qnn";
         // Stands for a library that does exist, which lets validation get past the model files to
         // the backend library.
         c.transducer.encoder = c.transducer.decoder = c.transducer.joiner = "$S";
       },
       "Please provide path to libQnnHtp.so if you use qnn\n"},
  };
  const std::string so = dir_.WriteFile("m.so");
  // Replaces every placeholder in a text, so "encoder: '$E'" ends up with the full path of
  // encoder.onnx between the quotes.
  auto fill = [&](std::string s) {
    const std::pair<const char *, std::string> vars[] = {
        {"$E", enc_}, {"$D", dec_}, {"$J", joi_}, {"$T", tokens_}, {"$S", so}};
    for (const auto &[k, v] : vars) {
      // Each search starts again from the beginning, so a value must not contain its own key or
      // the loop would not end. The 2 is the length of a key.
      for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, 2, v);
    }
    return s;
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    OnlineModelConfig c = Valid().model_config;
    tc.edit(c);
    // Placeholders are expanded in this field and in the three transducer names below. A row that
    // edits another path, such as the paraformer encoder, has to supply the real path itself.
    c.wenet_ctc.model = fill(c.wenet_ctc.model);
    for (auto *p : {&c.transducer.encoder, &c.transducer.decoder, &c.transducer.joiner}) {
      *p = fill(*p);
    }
    auto [ok, msg] = Check([&] { return c.Validate(); });
    // Unlike the recognizer test, no row here logs a message and still passes.
    EXPECT_EQ(ok, tc.message.empty());
    EXPECT_EQ(msg, fill(tc.message));
  }
}

TEST(ConfigDeathTest, SecondHomophoneRuleFstIsFatal) {
  test::TempDir dir;
  HomophoneReplacerConfig hr;
  hr.lexicon = dir.WriteFile("lexicon.txt");
  // Both files and the lexicon exist, so the number of rules is what is wrong. It ends the process
  // instead of returning false, hence the child process and its exit code.
  hr.rule_fsts = dir.WriteFile("x.fst") + "," + dir.WriteFile("y.fst");
  EXPECT_EXIT(hr.Validate(), testing::ExitedWithCode(255), "Only 1 file is supported now\\.");
}

// The texts are compared character by character, with every default spelled out, so changing a
// default, a name or the spacing shows up here. Flags read True and False, and numbers appear in
// short form, such as 2.4.
TEST(ConfigTextTest, GoldenTexts) {
  EXPECT_EQ(EndpointConfig().ToString(),
            "EndpointConfig(rule1=EndpointRule(must_contain_nonsilence=False, "
            "min_trailing_silence=2.4, min_utterance_length=0), "
            "rule2=EndpointRule(must_contain_nonsilence=True, min_trailing_silence=1.2, "
            "min_utterance_length=0), rule3=EndpointRule(must_contain_nonsilence=False, "
            "min_trailing_silence=0, min_utterance_length=20))");
  // The options that are held as strings are printed in quotes, even those that read True or
  // False. The spacing near the end, with no blank before trt_dump_subgraphs and one before the
  // closing bracket, is part of the pinned text.
  EXPECT_EQ(ProviderConfig().ToString(),
            "ProviderConfig(device=0, provider=\"cpu\", "
            "cuda_config=CudaConfig(cudnn_conv_algo_search=1), "
            "trt_config=TensorrtConfig(trt_max_workspace_size=2147483647, "
            "trt_max_partition_iterations=10, trt_min_subgraph_size=5, "
            "trt_fp16_enable=\"True\", trt_detailed_build_log=\"False\", "
            "trt_engine_cache_enable=\"True\", trt_engine_cache_path=\".\", "
            "trt_timing_cache_enable=\"True\", trt_timing_cache_path=\".\","
            "trt_dump_subgraphs=\"False\" ))");
  EXPECT_EQ(OnlineLMConfig().ToString(),
            "OnlineLMConfig(model=\"\", scale=0.5, lodr_scale=0.01, lodr_fst=\"\", "
            "lodr_backoff_id=-1, shallow_fusion=True)");
  EXPECT_EQ(FeatureExtractorConfig().ToString(),
            "FeatureExtractorConfig(sampling_rate=16000, feature_dim=80, low_freq=20, "
            "high_freq=-400, dither=0, normalize_samples=True, snip_edges=False)");

  OnlineTransducerModelConfig t;
  // Quotes inside a value are copied as they are, without escaping.
  t.encoder = "say \"hi\"";
  t.qnn_config.backend_lib = "libQnnHtp.so";
  EXPECT_EQ(t.ToString(),
            "OnlineTransducerModelConfig(encoder=\"say \"hi\"\", decoder=\"\", joiner=\"\", "
            "qnn_config=QnnConfig(backend_lib=\"libQnnHtp.so\", context_binary=\"\", "
            "system_lib=\"\"))");

  const std::string r = OnlineRecognizerConfig().ToString();
  // The nested blocks are pinned above, so pieces of the long text are enough here: they fix the
  // order of the fields within each piece and the defaults of the outer settings.
  for (const char *part :
       {"OnlineRecognizerConfig(feat_config=FeatureExtractorConfig(",
        ", model_config=OnlineModelConfig(transducer=OnlineTransducerModelConfig(encoder=\"\", "
        "decoder=\"\", joiner=\"\"), paraformer=",
        "tokens=\"\", num_threads=1, warm_up=0, debug=False, model_type=\"\", "
        "modeling_unit=\"cjkchar\", bpe_vocab=\"\"), lm_config=OnlineLMConfig(",
        "ctc_fst_decoder_config=OnlineCtcFstDecoderConfig(graph=\"\", max_active=3000), "
        "enable_endpoint=True, max_active_paths=4, hotwords_score=1.5, hotwords_file=\"\", "
        "decoding_method=\"greedy_search\", blank_penalty=0, temperature_scale=2, "
        "rule_fsts=\"\", rule_fars=\"\", reset_encoder=False, "
        "hr=HomophoneReplacerConfig(lexicon=\"\", rule_fsts=\"\"))"}) {
    EXPECT_NE(r.find(part), std::string::npos) << part;
  }
}

// A number format with a decimal comma. A stream that follows it would write 2.4 as 2,4.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ConfigTextTest, NumbersIgnoreTheHostLocale) {
  // Newly made streams take over the global locale, so it is swapped while the text is built. The
  // locale object owns the facet and deletes it, and the previous locale is returned for
  // restoring.
  std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  std::string text = EndpointRule(false, 2.4f, 0.01f).ToString();
  // Restored before the comparison, so that neither a failure report nor a later test runs with
  // the comma.
  std::locale::global(saved);
  EXPECT_EQ(text,
            "EndpointRule(must_contain_nonsilence=False, min_trailing_silence=2.4, "
            "min_utterance_length=0.01)");
}

}  // namespace
}  // namespace tovana

// The C record -> configuration conversion, field by field, seen through the
// line it prints with debug on: each field lands in its own place, zero/NULL/
// empty give the defaults, and the line names the converting function.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "c-api/c-api.h"
#include "csrc/online-recognizer-config.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// The configuration line that creating from `c` prints (debug must be set).
std::string ConversionLine(const TovanaOnlineRecognizerConfig &c) {
  // Capturing has to start before the create call, because the conversion prints its line while
  // the recognizer is being created.
  testing::internal::CaptureStderr();
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&c);
  std::string err = testing::internal::GetCapturedStderr();
  // Creation may well have failed, as most records used here name no usable model; destroying
  // accepts NULL, so no test for it is needed.
  TovanaDestroyOnlineRecognizer(r);
  std::istringstream is(err);
  std::string line;
  // Other output may surround the wanted line, so the first line that contains the configuration's
  // text is taken, with its log prefix still on it.
  while (std::getline(is, line)) {
    if (line.find("OnlineRecognizerConfig(") != std::string::npos) return line;
  }
  // Not finding the line gives a marker that cannot equal a configuration text. It carries the
  // captured output, so a failed comparison shows what was printed instead, and the test without
  // debug looks for its opening words.
  return "<no configuration line in: " + err + ">";
}

// The configuration an all-zero record with debug on converts to.
OnlineRecognizerConfig ZeroRecordConfig() {
  // Starts from the configuration's own defaults and writes out the values that the conversion
  // must supply for zero or NULL. Fields not assigned here are expected to keep their defaults.
  OnlineRecognizerConfig r;
  r.feat_config.sampling_rate = 16000;
  r.feat_config.feature_dim = 80;
  r.model_config.num_threads = 1;
  r.model_config.provider_config.provider = "cpu";
  // The one field that is not zero in the record: the test sets it, because without it no line is
  // printed to compare.
  r.model_config.debug = true;
  r.model_config.modeling_unit = "cjkchar";
  r.decoding_method = "greedy_search";
  r.max_active_paths = 4;
  r.enable_endpoint = false;  // the record's zero, not the configuration's default
  // A zero time in the record means "not given" and turns into the rule's default, unlike the
  // endpoint flag above, where zero is a real answer.
  r.endpoint_config.rule1.min_trailing_silence = 2.4f;
  r.endpoint_config.rule2.min_trailing_silence = 1.2f;
  r.endpoint_config.rule3.min_utterance_length = 20.0f;
  r.hotwords_score = 1.5f;
  r.ctc_fst_decoder_config.max_active = 3000;
  r.blank_penalty = 0.0f;
  return r;
}

// One row of the table: set edits the C record, and expect makes the matching edit to the expected
// configuration. An expect that does nothing states that the edit must give the same text as the
// zero record.
struct FieldCase {
  const char *name;
  std::function<void(TovanaOnlineRecognizerConfig *)> set;
  std::function<void(OnlineRecognizerConfig *)> expect;
};

using C = TovanaOnlineRecognizerConfig;
using R = OnlineRecognizerConfig;

// The strings differ from field to field ("te" for the transducer encoder, "pe" for the paraformer
// one), so two swapped fields change the text. Some rows pin rules instead: an endpoint flag of 5
// becomes true, max_active_paths of -2 is kept because just zero is replaced, and an empty
// provider falls back to "cpu". String literals are used because the record holds bare pointers,
// which must stay valid until the create call.
const FieldCase kFieldCases[] = {
    {"AllZero", [](C *) {}, [](R *) {}},
    {"SamplingRate", [](C *c) { c->feat_config.sampling_rate = 8000; },
     [](R *r) { r->feat_config.sampling_rate = 8000; }},
    {"FeatureDim", [](C *c) { c->feat_config.feature_dim = 71; },
     [](R *r) { r->feat_config.feature_dim = 71; }},
    {"TransducerEncoder", [](C *c) { c->model_config.transducer.encoder = "te"; },
     [](R *r) { r->model_config.transducer.encoder = "te"; }},
    {"TransducerDecoder", [](C *c) { c->model_config.transducer.decoder = "td"; },
     [](R *r) { r->model_config.transducer.decoder = "td"; }},
    {"TransducerJoiner", [](C *c) { c->model_config.transducer.joiner = "tj"; },
     [](R *r) { r->model_config.transducer.joiner = "tj"; }},
    {"ParaformerEncoder", [](C *c) { c->model_config.paraformer.encoder = "pe"; },
     [](R *r) { r->model_config.paraformer.encoder = "pe"; }},
    {"ParaformerDecoder", [](C *c) { c->model_config.paraformer.decoder = "pd"; },
     [](R *r) { r->model_config.paraformer.decoder = "pd"; }},
    {"Ravel2Ctc", [](C *c) { c->model_config.ravel2_ctc.model = "zc"; },
     [](R *r) { r->model_config.ravel2_ctc.model = "zc"; }},
    {"Tokens", [](C *c) { c->model_config.tokens = "tk"; },
     [](R *r) { r->model_config.tokens = "tk"; }},
    {"NumThreads", [](C *c) { c->model_config.num_threads = 3; },
     [](R *r) { r->model_config.num_threads = 3; }},
    {"Provider", [](C *c) { c->model_config.provider = "cuda"; },
     [](R *r) { r->model_config.provider_config.provider = "cuda"; }},
    {"EmptyProvider", [](C *c) { c->model_config.provider = ""; }, [](R *) {}},
    {"ModelType", [](C *c) { c->model_config.model_type = "mt"; },
     [](R *r) { r->model_config.model_type = "mt"; }},
    {"ModelingUnit", [](C *c) { c->model_config.modeling_unit = "bpe"; },
     [](R *r) { r->model_config.modeling_unit = "bpe"; }},
    {"EmptyModelingUnit", [](C *c) { c->model_config.modeling_unit = ""; }, [](R *) {}},
    {"BpeVocab", [](C *c) { c->model_config.bpe_vocab = "bv"; },
     [](R *r) { r->model_config.bpe_vocab = "bv"; }},
    {"NemoCtc", [](C *c) { c->model_config.nemo_ctc.model = "nc"; },
     [](R *r) { r->model_config.nemo_ctc.model = "nc"; }},
    {"ToneCtc", [](C *c) { c->model_config.t_one_ctc.model = "oc"; },
     [](R *r) { r->model_config.t_one_ctc.model = "oc"; }},
    {"DecodingMethod", [](C *c) { c->decoding_method = "modified_beam_search"; },
     [](R *r) { r->decoding_method = "modified_beam_search"; }},
    {"EmptyDecodingMethod", [](C *c) { c->decoding_method = ""; }, [](R *) {}},
    {"MaxActivePaths", [](C *c) { c->max_active_paths = 7; },
     [](R *r) { r->max_active_paths = 7; }},
    {"NegativeMaxActivePathsStays", [](C *c) { c->max_active_paths = -2; },
     [](R *r) { r->max_active_paths = -2; }},
    {"EnableEndpoint", [](C *c) { c->enable_endpoint = 5; },
     [](R *r) { r->enable_endpoint = true; }},
    {"Rule1", [](C *c) { c->rule1_min_trailing_silence = 3.25f; },
     [](R *r) { r->endpoint_config.rule1.min_trailing_silence = 3.25f; }},
    {"Rule2", [](C *c) { c->rule2_min_trailing_silence = 0.75f; },
     [](R *r) { r->endpoint_config.rule2.min_trailing_silence = 0.75f; }},
    {"Rule3", [](C *c) { c->rule3_min_utterance_length = 300.0f; },
     [](R *r) { r->endpoint_config.rule3.min_utterance_length = 300.0f; }},
    {"HotwordsFile", [](C *c) { c->hotwords_file = "hw"; },
     [](R *r) { r->hotwords_file = "hw"; }},
    {"HotwordsScore", [](C *c) { c->hotwords_score = 2.5f; },
     [](R *r) { r->hotwords_score = 2.5f; }},
    {"CtcGraph", [](C *c) { c->ctc_fst_decoder_config.graph = "hl"; },
     [](R *r) { r->ctc_fst_decoder_config.graph = "hl"; }},
    {"CtcMaxActive", [](C *c) { c->ctc_fst_decoder_config.max_active = 77; },
     [](R *r) { r->ctc_fst_decoder_config.max_active = 77; }},
    {"RuleFsts", [](C *c) { c->rule_fsts = "rf"; }, [](R *r) { r->rule_fsts = "rf"; }},
    {"RuleFars", [](C *c) { c->rule_fars = "ra"; }, [](R *r) { r->rule_fars = "ra"; }},
    {"BlankPenalty", [](C *c) { c->blank_penalty = 0.5f; },
     [](R *r) { r->blank_penalty = 0.5f; }},
    {"DictDirIsNeverRead", [](C *c) { c->hr.dict_dir = "dd"; }, [](R *) {}},
    {"HrLexicon", [](C *c) { c->hr.lexicon = "lx"; }, [](R *r) { r->hr.lexicon = "lx"; }},
    {"HrRuleFsts", [](C *c) { c->hr.rule_fsts = "hf"; }, [](R *r) { r->hr.rule_fsts = "hf"; }},
};

// GoogleTest finds this overload through the namespace of FieldCase and uses it in failure
// reports; without it the parameter would be shown as raw bytes.
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

// Holds no state of its own; TEST_P needs a fixture class that carries the parameter.
class CApiConfigFields : public testing::TestWithParam<FieldCase> {};

TEST_P(CApiConfigFields, LandsInItsOwnPlace) {
  TovanaOnlineRecognizerConfig c;
  // The record is a plain C struct without initial values, so skipping this would leave random
  // pointers and numbers for the conversion to read.
  std::memset(&c, 0, sizeof(c));
  c.model_config.debug = 1;
  GetParam().set(&c);
  OnlineRecognizerConfig expected = ZeroRecordConfig();
  GetParam().expect(&expected);

  // Comparing the whole text, not just the edited field, also catches a value that lands in a
  // second place. The second argument is the origin expected in the log prefix, which is not part
  // of the text compared.
  EXPECT_EQ(test::LogMessage(ConversionLine(c), "c-api.cc:GetOnlineRecognizerConfig"),
            expected.ToString());
}

// The row's name becomes the last part of the test name, as in "LandsInItsOwnPlace/Rule1", so
// names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, CApiConfigFields, testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CApiConfig, NoDebugNoConfigurationLine) {
  TovanaOnlineRecognizerConfig c;
  std::memset(&c, 0, sizeof(c));
  // rfind with start position 0 can match at the beginning alone, which makes this a "starts with"
  // test.
  EXPECT_EQ(ConversionLine(c).rfind("<no configuration line", 0), 0u);
}

// The token table's text in memory: taken only with a positive size, and then
// exactly that many bytes.
TEST(CApiConfig, TokensBufferIsCopiedWithItsSize) {
  // The closing slash matters, since file names are appended to the folder directly.
  const std::string dir = test::FixturePath("ravel2-transducer/");
  std::ifstream is(dir + "tokens.txt", std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::string tokens((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(tokens.empty());
  // These strings own the characters the record points to, so they have to outlive the create
  // calls below.
  const std::string encoder = dir + "encoder.onnx", decoder = dir + "decoder.onnx",
                    joiner = dir + "joiner.onnx";
  // The tail makes reading beyond the given size visible: it would reach the token table as one
  // more line, and not a valid one.
  const std::string padded = tokens + "junk that is not a token line";

  TovanaOnlineRecognizerConfig c;
  std::memset(&c, 0, sizeof(c));
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens_buf = padded.data();
  // The length of the real table, without the tail that follows it in the same buffer.
  c.model_config.tokens_buf_size = static_cast<int32_t>(tokens.size());
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&c);
  EXPECT_NE(r, nullptr);
  TovanaDestroyOnlineRecognizer(r);

  // Size zero: no token table at all.
  c.model_config.tokens_buf_size = 0;
  testing::internal::CaptureStderr();
  r = TovanaCreateOnlineRecognizer(&c);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(err.find("Errors in config!"), std::string::npos) << err;
  TovanaDestroyOnlineRecognizer(r);
}

}  // namespace
}  // namespace tovana

// Audio in, text out, for the WeNet, NeMo and T-one CTC tone fixtures: the
// NeMo and T-one models through the plain C interface, the WeNet model
// through the engine (the C record carries no WeNet CTC fields). Each family
// has its own time units: WeNet output frames are 60 ms (subsampling 6 from
// its metadata), NeMo 80 ms (subsampling 8), T-one 30 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

enum class Kind { kWenet, kNeMo, kTone };

struct Segment {
  const char *token;  // nullptr: silence
  float seconds;
};

struct Expected {
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> timestamps;
  std::vector<int32_t> words;
};

struct Family {
  const char *name;
  Kind kind;
  std::string dir;
  int32_t rate;        // of the test audio
  float frame_shift;   // seconds per output frame
  std::vector<Segment> speech;
  std::vector<int32_t> greedy_frames;  // HI HI THERE WORLD S <unk>
};

float Frequency(Kind kind, const std::string &token) {
  if (token == "HI") return 400;
  if (token == "THERE") return 1000;
  if (token == "WORLD") return 2000;
  if (token == "S") return 3000;
  return kind == Kind::kTone ? 1500 : 5000;  // <unk>, below Nyquist at 8 kHz
}

std::vector<float> Synthesize(Kind kind, const std::vector<Segment> &segments, int32_t rate) {
  std::vector<float> out;
  for (const auto &s : segments) {
    const int32_t n = static_cast<int32_t>(std::lround(s.seconds * rate));
    const double f = s.token ? Frequency(kind, s.token) : 0;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(s.token ? static_cast<float>(0.3 * std::sin(2 * M_PI * f * i / rate)) : 0);
    }
  }
  return out;
}

// One recognizer with one stream.
class Session {
 public:
  virtual ~Session() = default;
  // Feeds in 10 ms pieces, decoding while ready after each.
  virtual void Feed(const std::vector<float> &samples, int32_t rate) = 0;
  virtual OnlineRecognizerResult Result() = 0;
  virtual bool IsEndpoint() = 0;
  virtual void Reset() = 0;
};

class CSession : public Session {
 public:
  explicit CSession(const TovanaOnlineRecognizerConfig &config)
      : r_(TovanaCreateOnlineRecognizer(&config)), s_(TovanaCreateOnlineStream(r_)) {}
  ~CSession() override {
    TovanaDestroyOnlineStream(s_);
    TovanaDestroyOnlineRecognizer(r_);
  }
  bool ok() const { return r_ != nullptr && s_ != nullptr; }
  void Feed(const std::vector<float> &samples, int32_t rate) override {
    const size_t chunk = rate / 100;
    for (size_t i = 0; i < samples.size(); i += chunk) {
      const size_t n = std::min(chunk, samples.size() - i);
      TovanaOnlineStreamAcceptWaveform(s_, rate, samples.data() + i, static_cast<int32_t>(n));
      while (TovanaIsOnlineStreamReady(r_, s_)) TovanaDecodeOnlineStream(r_, s_);
    }
  }
  OnlineRecognizerResult Result() override {
    const TovanaOnlineRecognizerResult *c = TovanaGetOnlineStreamResult(r_, s_);
    OnlineRecognizerResult r;
    r.text = c->text;
    r.tokens.assign(c->tokens_arr, c->tokens_arr + c->count);
    if (c->count > 0) r.timestamps.assign(c->timestamps, c->timestamps + c->count);
    auto json = nlohmann::json::parse(c->json);
    r.words = json["words"].get<std::vector<int32_t>>();
    r.segment = json["segment"];
    r.start_time = json["start_time"];
    TovanaDestroyOnlineRecognizerResult(c);
    return r;
  }
  bool IsEndpoint() override { return TovanaOnlineStreamIsEndpoint(r_, s_) != 0; }
  void Reset() override { TovanaOnlineStreamReset(r_, s_); }

 private:
  const TovanaOnlineRecognizer *r_;
  const TovanaOnlineStream *s_;
};

class EngineSession : public Session {
 public:
  explicit EngineSession(const OnlineRecognizerConfig &config)
      : r_(config), s_(r_.CreateStream()) {}
  void Feed(const std::vector<float> &samples, int32_t rate) override {
    const size_t chunk = rate / 100;
    for (size_t i = 0; i < samples.size(); i += chunk) {
      const size_t n = std::min(chunk, samples.size() - i);
      s_->AcceptWaveform(rate, samples.data() + i, static_cast<int32_t>(n));
      while (r_.IsReady(s_.get())) {
        OnlineStream *p = s_.get();
        r_.DecodeStreams(&p, 1);
      }
    }
  }
  OnlineRecognizerResult Result() override { return r_.GetResult(s_.get()); }
  bool IsEndpoint() override { return r_.IsEndpoint(s_.get()); }
  void Reset() override { r_.Reset(s_.get()); }
  OnlineStream *stream() { return s_.get(); }

 private:
  OnlineRecognizer r_;
  std::unique_ptr<OnlineStream> s_;
};

const std::vector<Segment> kSpeech = {{nullptr, 0.32f}, {"HI", 0.4f},    {nullptr, 0.08f},
                                      {"HI", 0.2f},     {"THERE", 0.32f}, {"WORLD", 0.32f},
                                      {"S", 0.2f},      {"<unk>", 0.2f},  {nullptr, 1.2f}};
// NeMo output frames are 80 ms: a pause must span more than one of them.
const std::vector<Segment> kNeMoSpeech = {
    {nullptr, 0.32f}, {"HI", 0.4f},     {nullptr, 0.24f}, {"HI", 0.24f}, {"THERE", 0.32f},
    {"WORLD", 0.32f}, {"S", 0.24f},     {"<unk>", 0.24f}, {nullptr, 1.2f}};
// T-one segments start on 30 ms boundaries.
const std::vector<Segment> kToneSpeech = {
    {nullptr, 0.33f}, {"HI", 0.3f},     {nullptr, 0.09f}, {"HI", 0.21f}, {"THERE", 0.3f},
    {"WORLD", 0.3f},  {"S", 0.21f},     {"<unk>", 0.21f}, {nullptr, 0.9f}};

const Family kFamilies[] = {
    {"wenet", Kind::kWenet, "wenet-ctc/", 16000, 0.06f, kSpeech, {6, 14, 17, 22, 28, 31}},
    {"nemo", Kind::kNeMo, "nemo-ctc/", 16000, 0.08f, kNeMoSpeech, {4, 12, 15, 19, 23, 26}},
    {"t-one", Kind::kTone, "tone-ctc/", 8000, 0.03f, kToneSpeech, {11, 24, 31, 41, 51, 58}},
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

class CtcFamiliesE2eTest : public testing::TestWithParam<Family> {
 protected:
  std::string Path(const std::string &name) const {
    return test::FixturePath(GetParam().dir + name);
  }

  // A session on the family's fixture; graph: decode over its graph.
  std::unique_ptr<Session> Open(bool graph, bool endpoint = false,
                                float rule3_min_utterance_length = 0) {
    const Family &f = GetParam();
    model_ = Path("model.onnx");
    tokens_ = Path("tokens.txt");
    graph_ = graph ? Path("graph.fst") : "";
    if (f.kind == Kind::kWenet) {
      OnlineRecognizerConfig c;
      c.model_config.wenet_ctc.model = model_;
      c.model_config.tokens = tokens_;
      c.ctc_fst_decoder_config.graph = graph_;
      c.enable_endpoint = endpoint;
      if (rule3_min_utterance_length > 0) {
        c.endpoint_config.rule3.min_utterance_length = rule3_min_utterance_length;
      }
      return std::make_unique<EngineSession>(c);
    }
    TovanaOnlineRecognizerConfig c;
    std::memset(&c, 0, sizeof(c));
    if (f.kind == Kind::kNeMo) c.model_config.nemo_ctc.model = model_.c_str();
    if (f.kind == Kind::kTone) c.model_config.t_one_ctc.model = model_.c_str();
    c.model_config.tokens = tokens_.c_str();
    c.ctc_fst_decoder_config.graph = graph_.c_str();
    c.enable_endpoint = endpoint;
    c.rule3_min_utterance_length = rule3_min_utterance_length;
    auto s = std::make_unique<CSession>(c);
    EXPECT_TRUE(s->ok());
    return s;
  }

  Expected Want(bool graph) const {
    const Family &f = GetParam();
    Expected e{"HI HI THERE WORLDS<unk>",
               {" HI", " HI", " THERE", " WORLD", "S", "<unk>"},
               {},
               {}};
    for (int32_t frame : f.greedy_frames) e.timestamps.push_back(frame * f.frame_shift);
    if (graph) {
      // <unk> is in no word of the graph's lexicon.
      e.text = "HI HI THERE WORLDS";
      e.tokens.pop_back();
      e.timestamps.pop_back();
      e.words = {1, 1, 2, 3};
    }
    return e;
  }

  static void ExpectResult(const OnlineRecognizerResult &r, const Expected &want,
                           double tolerance) {
    EXPECT_EQ(r.text, want.text);
    EXPECT_EQ(r.tokens, want.tokens);
    ASSERT_EQ(r.timestamps.size(), want.timestamps.size());
    for (size_t i = 0; i < r.timestamps.size(); ++i) {
      EXPECT_NEAR(r.timestamps[i], want.timestamps[i], tolerance) << i;
    }
    EXPECT_EQ(r.words, want.words);
  }

  std::string model_, tokens_, graph_;
};

TEST_P(CtcFamiliesE2eTest, GreedyAndGraphSearchGiveTextAndTimestamps) {
  const Family &f = GetParam();
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "graph search" : "greedy search");
    auto s = Open(graph);
    s->Feed(Synthesize(f.kind, f.speech, f.rate), f.rate);
    OnlineRecognizerResult r = s->Result();
    ExpectResult(r, Want(graph), 1e-5);
    EXPECT_EQ(r.segment, 0);
    EXPECT_EQ(r.start_time, 0.0f);
  }
}

TEST_P(CtcFamiliesE2eTest, ResampledInput) {
  // Resampling may move a tone edge by one output frame.
  const Family &f = GetParam();
  const int32_t rate = f.rate == 16000 ? 48000 : 16000;
  auto s = Open(false);
  s->Feed(Synthesize(f.kind, f.speech, rate), rate);
  ExpectResult(s->Result(), Want(false), f.frame_shift + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Families, CtcFamiliesE2eTest, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family> &info) {
                           std::string name = info.param.name;
                           return name == "t-one" ? std::string("tone") : name;
                         });

}  // namespace
}  // namespace tovana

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
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// Drives three CTC model families through one recognizer interface by synthesizing tones that
// stand for tokens and comparing the decoded text, tokens, times and word ids with fixed
// expectations. A table row per family supplies audio rate, frame length, speech and expected
// frames, and the parameterized fixture turns a row into a session and an expected result. Feeding
// decodes as it goes, so a result or endpoint query reflects the audio given so far. The batching
// test uses the engine directly for all families because it must inspect per-stream model states.
// A separate test checks that bad configurations are refused at creation.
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
  // Used both for printing the parameter and, with the hyphen case handled, as the test name
  // suffix.
  const char *name;
  Kind kind;
  std::string dir;
  int32_t rate;        // of the test audio
  float frame_shift;   // seconds per output frame
  std::vector<Segment> speech;
  // Output frame index at which each token is first emitted, counted from the start of the audio.
  // Times in seconds are derived from it with frame_shift, so both must be changed together.
  std::vector<int32_t> greedy_frames;  // HI HI THERE WORLD S <unk>
};

// The frequency depends on the family and not on the sample rate, so the same token keeps its tone
// when a test synthesizes at another rate for resampling.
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
    // Rounding instead of truncating keeps a float product just under a whole number from dropping
    // a sample; 0.4 s at 16000 Hz gives 6400 samples.
    const int32_t n = static_cast<int32_t>(std::lround(s.seconds * rate));
    // The null check comes first because a std::string must not be built from a null pointer. The
    // sine restarts at phase zero in each segment.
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
  // Sessions are deleted through a Session pointer, so the derived destructors must be reached
  // virtually.
  virtual ~Session() = default;
  // Feeds in 10 ms pieces, decoding while ready after each.
  virtual void Feed(const std::vector<float> &samples, int32_t rate) = 0;
  virtual OnlineRecognizerResult Result() = 0;
  virtual bool IsEndpoint() = 0;
  virtual void Reset() = 0;
};

// Owns both C handles. The constructor copies no strings, so the buffers the config points to are
// kept alive by whoever opens the session.
class CSession : public Session {
 public:
  explicit CSession(const TovanaOnlineRecognizerConfig &config)
      : r_(TovanaCreateOnlineRecognizer(&config)), s_(TovanaCreateOnlineStream(r_)) {}
  ~CSession() override {
    // The stream was made from the recognizer, so it is released first.
    TovanaDestroyOnlineStream(s_);
    TovanaDestroyOnlineRecognizer(r_);
  }
  bool ok() const { return r_ != nullptr && s_ != nullptr; }
  void Feed(const std::vector<float> &samples, int32_t rate) override {
    test::FeedAndDecode(r_, s_, samples, rate);
  }
  // Combines two views of one C result: text, tokens and timestamps come from the struct, while
  // word ids, segment number and start time are read from its JSON. Everything is copied into
  // owning types before the C result is destroyed.
  OnlineRecognizerResult Result() override {
    const TovanaOnlineRecognizerResult *c = TovanaGetOnlineStreamResult(r_, s_);
    OnlineRecognizerResult r;
    r.text = c->text;
    r.tokens = test::Tokens(c);
    // The pointer range is formed only when there are tokens, so an empty result leaves the vector
    // empty without touching the array.
    if (c->count > 0) r.timestamps.assign(c->timestamps, c->timestamps + c->count);
    auto json = nlohmann::json::parse(c->json);
    // A key absent from the JSON reads as null here, and converting null throws, so a lost field
    // fails the test instead of passing as a default.
    r.words = json["words"].get<std::vector<int32_t>>();
    r.segment = json["segment"];
    r.start_time = json["start_time"];
    TovanaDestroyOnlineRecognizerResult(c);
    return r;
  }
  bool IsEndpoint() override { return TovanaOnlineStreamIsEndpoint(r_, s_) != 0; }
  void Reset() override { TovanaOnlineStreamReset(r_, s_); }

 private:
  // Declared before the stream because members are initialized in declaration order and the stream
  // is created from this handle.
  const TovanaOnlineRecognizer *r_;
  const TovanaOnlineStream *s_;
};

class EngineSession : public Session {
 public:
  explicit EngineSession(const OnlineRecognizerConfig &config)
      : r_(config), s_(r_.CreateStream()) {}
  void Feed(const std::vector<float> &samples, int32_t rate) override {
    // Samples in 10 ms: 160 at 16000 Hz, 480 at 48000 Hz.
    const size_t chunk = rate / 100;
    for (size_t i = 0; i < samples.size(); i += chunk) {
      // The last piece may be shorter than the others.
      const size_t n = std::min(chunk, samples.size() - i);
      s_->AcceptWaveform(rate, samples.data() + i, static_cast<int32_t>(n));
      // One piece can complete more than one decodable chunk, so decoding repeats until the stream
      // needs more audio.
      while (r_.IsReady(s_.get())) {
        // DecodeStreams takes an array of stream pointers; the address of this local serves as an
        // array of one.
        OnlineStream *p = s_.get();
        r_.DecodeStreams(&p, 1);
      }
    }
  }
  OnlineRecognizerResult Result() override { return r_.GetResult(s_.get()); }
  bool IsEndpoint() override { return r_.IsEndpoint(s_.get()); }
  void Reset() override { r_.Reset(s_.get()); }
  // The session keeps ownership; the pointer is valid only while the session lives.
  OnlineStream *stream() { return s_.get(); }

 private:
  // Must stay ahead of the stream: it is built first and, as members are destroyed in reverse,
  // torn down last.
  OnlineRecognizer r_;
  std::unique_ptr<OnlineStream> s_;
};

// The pause between the two HI tones matters: CTC merges equal neighbouring labels, so without a
// blank between them only one HI would come out. The final silence pushes the last tones through
// the model.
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

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

class CtcFamiliesE2eTest : public testing::TestWithParam<Family> {
 protected:
  std::string Path(const std::string &name) const {
    // The directory already ends in a slash, so plain concatenation gives the path.
    return test::FixturePath(GetParam().dir + name);
  }

  // A session on the family's fixture; graph: decode over its graph.
  std::unique_ptr<Session> Open(bool graph, bool endpoint = false,
                                float rule3_min_utterance_length = 0) {
    const Family &f = GetParam();
    // Stored in the fixture rather than in locals because the C config below holds only pointers
    // into these strings.
    model_ = Path("model.onnx");
    tokens_ = Path("tokens.txt");
    graph_ = graph ? Path("graph.fst") : "";
    if (f.kind == Kind::kWenet) {
      OnlineRecognizerConfig c;
      c.model_config.wenet_ctc.model = model_;
      c.model_config.tokens = tokens_;
      c.ctc_fst_decoder_config.graph = graph_;
      c.enable_endpoint = endpoint;
      // For WeNet a value of zero keeps the engine's own default for rule 3; the C route below
      // passes the value on unchanged.
      if (rule3_min_utterance_length > 0) {
        c.endpoint_config.rule3.min_utterance_length = rule3_min_utterance_length;
      }
      return std::make_unique<EngineSession>(c);
    }
    TovanaOnlineRecognizerConfig c;
    // The C struct is declared without initial values, so zeroing gives every field not assigned
    // below a defined null or zero.
    std::memset(&c, 0, sizeof(c));
    // Exactly one model field is set on this route, the other stays null.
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

  // Builds the expectation for the family's standard speech. A leading space in a token marks a
  // word start, so " WORLD" followed by "S" reads as WORLDS.
  Expected Want(bool graph) const {
    const Family &f = GetParam();
    Expected e{"HI HI THERE WORLDS<unk>",
               {" HI", " HI", " THERE", " WORLD", "S", "<unk>"},
               {},
               {}};
    // For example, WeNet frame 6 times 0.06 gives 0.36 s.
    for (int32_t frame : f.greedy_frames) e.timestamps.push_back(frame * f.frame_shift);
    if (graph) {
      // <unk> is in no word of the graph's lexicon.
      e.text = "HI HI THERE WORLDS";
      // Relies on <unk> being the last token, so tokens and timestamps lose the same entry and
      // stay the same length.
      e.tokens.pop_back();
      e.timestamps.pop_back();
      // Word ids, not token ids: HI is 1, THERE is 2 and WORLDS is 3, so five tokens give four
      // words.
      e.words = {1, 1, 2, 3};
    }
    return e;
  }

  static void ExpectResult(const OnlineRecognizerResult &r, const Expected &want,
                           double tolerance) {
    EXPECT_EQ(r.text, want.text);
    EXPECT_EQ(r.tokens, want.tokens);
    // The loop indexes both vectors, so a length mismatch must stop here. ASSERT returns from this
    // helper only; the calling test goes on.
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
    // A new session for each search keeps the first pass from leaving state for the second.
    auto s = Open(graph);
    s->Feed(Synthesize(f.kind, f.speech, f.rate), f.rate);
    OnlineRecognizerResult r = s->Result();
    // The tolerance covers float rounding only; a token one frame off fails.
    ExpectResult(r, Want(graph), 1e-5);
    EXPECT_EQ(r.segment, 0);
    EXPECT_EQ(r.start_time, 0.0f);
  }
}

TEST_P(CtcFamiliesE2eTest, ResampledInput) {
  // Resampling may move a tone edge by one output frame.
  const Family &f = GetParam();
  // Picks a rate different from the family's own: 48000 for the 16000 Hz families, 16000 for
  // T-one.
  const int32_t rate = f.rate == 16000 ? 48000 : 16000;
  auto s = Open(false);
  s->Feed(Synthesize(f.kind, f.speech, rate), rate);
  // One output frame plus a millisecond for rounding, so 0.061 s for WeNet.
  ExpectResult(s->Result(), Want(false), f.frame_shift + 1e-3);
}

// Rule 2 (1.2 s of trailing silence after speech) ends the utterance, in
// each family's own units; after the reset the next segment is numbered 1,
// its start time plus a token's timestamp is the token's time in the stream.
TEST_P(CtcFamiliesE2eTest, EndpointAndReset) {
  const Family &f = GetParam();
  const bool tone = f.kind == Kind::kTone;
  auto s = Open(false, true);
  std::vector<float> speech =
      Synthesize(f.kind, {{nullptr, tone ? 0.33f : 0.32f}, {"THERE", tone ? 0.3f : 0.4f}}, f.rate);
  s->Feed(speech, f.rate);
  // The audio ends in the tone, so there is no trailing silence yet to end the utterance.
  EXPECT_FALSE(s->IsEndpoint());
  // Seconds of audio given to the stream so far, kept up to date to locate the next tone: 0.63 for
  // T-one, 0.72 for the others.
  double fed = static_cast<double>(speech.size()) / f.rate;

  const std::vector<float> silence(f.rate / 100, 0.0f);
  int32_t chunks = 0;
  // Feeds 10 ms at a time so that the chunk count measures when the endpoint fires. The cap of
  // 400, or 4 s, ends the loop if it never does.
  while (!s->IsEndpoint() && chunks < 400) {
    s->Feed(silence, f.rate);
    ++chunks;
  }
  fed += chunks * 0.01;
  // Blanks count only after the tone, and rule 1 (2.4 s) must not be the one.
  EXPECT_GT(chunks, 120);
  // With 10 ms chunks the bounds are 1.2 s and 2.4 s, which separates rule 2 from rule 1.
  EXPECT_LT(chunks, 240);
  OnlineRecognizerResult first = s->Result();
  EXPECT_EQ(first.text, "THERE");
  EXPECT_EQ(first.segment, 0);

  s->Reset();
  EXPECT_FALSE(s->IsEndpoint());
  if (f.kind == Kind::kWenet) {
    // The offset restarts at the required cache size.
    OnlineStream *stream = static_cast<EngineSession *>(s.get())->stream();
    EXPECT_EQ(stream->GetStates()[2].GetTensorData<int64_t>()[0], 64);
  }
  // The tone starts at once, so its onset in the stream is exactly the fed time. The silence after
  // it lets the model reach and emit the token.
  std::vector<float> world = Synthesize(f.kind, {{"WORLD", 0.3f}, {nullptr, 1.2f}}, f.rate);
  s->Feed(world, f.rate);
  OnlineRecognizerResult second = s->Result();
  EXPECT_EQ(second.text, "WORLD");
  EXPECT_EQ(second.segment, 1);
  ASSERT_EQ(second.timestamps.size(), 1u);
  EXPECT_GT(second.start_time, 1.0f);
  // Allows one output frame for the onset rounding plus about one 10 ms feature step.
  EXPECT_NEAR(second.start_time + second.timestamps[0], fed, f.frame_shift + 0.011);

  // A segment that decoded nothing keeps its number.
  s->Reset();
  // This silent segment sits between two resets and yields no token, so the HI that follows is
  // numbered 2 and not 3.
  s->Feed(Synthesize(f.kind, {{nullptr, 1.0f}}, f.rate), f.rate);
  s->Reset();
  s->Feed(Synthesize(f.kind, {{"HI", 0.3f}, {nullptr, 1.2f}}, f.rate), f.rate);
  OnlineRecognizerResult third = s->Result();
  EXPECT_EQ(third.text, "HI");
  EXPECT_EQ(third.segment, 2);
}

// Decodes two signals alone and as a batch of two (one stream per model run
// for WeNet): the same results, and each stream's states count its own
// chunks only.
TEST_P(CtcFamiliesE2eTest, TwoStreamsGiveWhatEachGivesAlone) {
  const Family &f = GetParam();
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "graph search" : "greedy search");
    OnlineRecognizerConfig config;
    model_ = Path("model.onnx");
    if (f.kind == Kind::kWenet) config.model_config.wenet_ctc.model = model_;
    if (f.kind == Kind::kNeMo) config.model_config.nemo_ctc.model = model_;
    if (f.kind == Kind::kTone) config.model_config.t_one_ctc.model = model_;
    config.model_config.tokens = Path("tokens.txt");
    if (graph) config.ctc_fst_decoder_config.graph = Path("graph.fst");
    OnlineRecognizer recognizer(config);

    std::vector<float> a = Synthesize(f.kind, f.speech, f.rate);
    // Differs from the first signal in content and is shorter in each family, 2.82 s against 3.24,
    // 3.52 and 2.85 s, so the streams cannot be confused without changing a result.
    std::vector<float> b = Synthesize(
        f.kind, {{nullptr, 0.12f}, {"WORLD", 0.6f}, {"S", 0.6f}, {nullptr, 1.5f}}, f.rate);
    auto decode_alone = [&](const std::vector<float> &audio) {
      auto s = test::DecodeAlone(recognizer, audio, f.rate);
      return recognizer.GetResult(s.get());
    };
    OnlineRecognizerResult alone_a = decode_alone(a);
    OnlineRecognizerResult alone_b = decode_alone(b);
    // Checked against fixed text first, so that the later comparison of batch with alone cannot
    // pass on two equally wrong results.
    EXPECT_EQ(alone_a.text, Want(graph).text);
    EXPECT_EQ(alone_b.text, "WORLDS");

    auto sa = recognizer.CreateStream();
    auto sb = recognizer.CreateStream();
    // Both streams get all their audio before any decoding, so they are ready together and can
    // share a batch.
    sa->AcceptWaveform(f.rate, a.data(), static_cast<int32_t>(a.size()));
    sb->AcceptWaveform(f.rate, b.data(), static_cast<int32_t>(b.size()));
    const int32_t batches = test::DecodeTwoTogether(recognizer, sa.get(), sb.get());
    // With two or more batches, states written by one model run are read back by a later one.
    EXPECT_GE(batches, 2);
    for (OnlineStream *s : {sa.get(), sb.get()}) {
      // The expected state values follow from this count. Integer division turns frames into whole
      // chunks and must come before the multiplication.
      const int32_t processed = s->GetNumProcessedFrames();
      const std::vector<Ort::Value> &states = s->GetStates();
      switch (f.kind) {
        case Kind::kWenet:  // 96 frames and 16 output frames per chunk
          // The offset starts at 64 and grows by 16 per chunk: 192 processed frames are two chunks
          // and give 96.
          EXPECT_EQ(states[2].GetTensorData<int64_t>()[0], 64 + processed / 96 * 16);
          EXPECT_EQ(states[0].GetTensorData<float>()[0], processed / 96 * 64.0f);
          break;
        case Kind::kNeMo:  // the lengths input is the window, 57
          // Each chunk advances 48 frames but adds the full window length of 57, so 144 processed
          // frames give 171, and the counter in the first state gives 3.
          EXPECT_EQ(states[2].GetTensorData<int64_t>()[0], processed / 48 * 57);
          EXPECT_EQ(states[0].GetTensorData<float>()[0], processed / 48);
          break;
        case Kind::kTone: {
          // The state is stored in half precision, which holds whole numbers exactly up to 2048,
          // so an exact comparison works for these short signals.
          Ort::Float16_t x = states[0].GetTensorData<Ort::Float16_t>()[3];
          EXPECT_EQ(x.ToFloat(), static_cast<float>(processed));
          break;
        }
      }
    }
    OnlineRecognizerResult batch_a = recognizer.GetResult(sa.get());
    OnlineRecognizerResult batch_b = recognizer.GetResult(sb.get());
    EXPECT_EQ(batch_a.text, alone_a.text);
    EXPECT_EQ(batch_a.tokens, alone_a.tokens);
    // Compared without tolerance: sharing a batch must not shift a token at all.
    EXPECT_EQ(batch_a.timestamps, alone_a.timestamps);
    EXPECT_EQ(batch_a.words, alone_a.words);
    EXPECT_EQ(batch_b.text, alone_b.text);
    EXPECT_EQ(batch_b.timestamps, alone_b.timestamps);
  }
}

// Configuration mistakes are found at creation: a null handle and the reason.
// The NeMo vocabulary counts the blank the metadata leaves out.
TEST(CtcFamiliesCreateTest, ShortTokenTablesAndMethodsAreRefused) {
  test::TempDir dir;
  const std::string five = dir.WriteFile("five.txt", "<blk> 0\nA 1\nB 2\nC 3\nD 4\n");
  const std::string nemo = test::FixturePath("nemo-ctc/model.onnx");
  const std::string tone = test::FixturePath("tone-ctc/model.onnx");
  const std::string tone_tokens = test::FixturePath("tone-ctc/tokens.txt");
  // A null model pointer leaves that field of the config null, so each case selects one family; a
  // null method leaves the decoding method unset.
  struct Case {
    const std::string *nemo_model;
    const std::string *tone_model;
    const std::string *tokens;
    const char *method;
    const char *message;
  };
  const Case cases[] = {
      {&nemo, nullptr, &five, nullptr,
       "The token table has 5 entries, but the model's vocabulary has 6"},
      {nullptr, &tone, &five, nullptr,
       "The token table has 5 entries, but the model's vocabulary has 6"},
      {nullptr, &tone, &tone_tokens, "modified_beam_search",
       "Unsupported decoding method: modified_beam_search for streaming CTC models"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    TovanaOnlineRecognizerConfig config;
    std::memset(&config, 0, sizeof(config));
    if (c.nemo_model) config.model_config.nemo_ctc.model = c.nemo_model->c_str();
    if (c.tone_model) config.model_config.t_one_ctc.model = c.tone_model->c_str();
    config.model_config.tokens = c.tokens->c_str();
    config.decoding_method = c.method;
    // Capture starts before creation because the reason is written to stderr during that call.
    testing::internal::CaptureStderr();
    const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr);
    // Runs whatever the outcome, so a handle returned against expectation is released too.
    TovanaDestroyOnlineRecognizer(r);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, CtcFamiliesE2eTest, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family> &info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in
                           // parameterized test names, so the hyphen has to go.
                           return name == "t-one" ? std::string("tone") : name;
                         });

}  // namespace
}  // namespace tovana

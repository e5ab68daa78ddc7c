#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "csrc/endpoint.h"
#include "csrc/online-recognizer-result.h"

namespace tovana {
namespace {

TEST(EndpointTest, DefaultRulesAtTheirThresholds) {
  Endpoint endpoint{EndpointConfig()};
  struct Case {
    int32_t decoded, trailing;
    bool fires;
  } cases[] = {
      {241, 241, true},    // rule 1: 2.41 s of silence
      {240, 240, false},   // 2.39999986 s in single precision
      {300, 121, true},    // rule 2
      {300, 120, false},
      {200, 200, false},   // nothing but silence, 2.0 s
      {2000, 0, true},     // rule 3: 20 s
      {1999, 0, false},
      {61 * 4, 61 * 4, true},  // a transducer needs 61 trailing blanks
      {60 * 4, 60 * 4, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(endpoint.IsEndpoint(c.decoded, c.trailing, 0.01f), c.fires)
        << c.decoded << " " << c.trailing;
  }
}

TEST(EndpointTest, NonsilenceNeedsLongerUtteranceAndNaNNeverFires) {
  EndpointConfig config;
  config.rule1 = config.rule3 = EndpointRule(true, 100, 100);  // never
  config.rule2 = EndpointRule(true, 0.5f, 0);
  Endpoint endpoint(config);
  EXPECT_FALSE(endpoint.IsEndpoint(100, 100, 0.01f));  // equal: no nonsilence
  EXPECT_TRUE(endpoint.IsEndpoint(101, 100, 0.01f));
  EXPECT_FALSE(endpoint.IsEndpoint(101, 100, std::numeric_limits<float>::quiet_NaN()));
}

TEST(ResultTest, DefaultJsonGolden) {
  EXPECT_EQ(OnlineRecognizerResult().AsJsonString(),
            "{ \"text\": \"\", \"tokens\": [], \"timestamps\": [], \"ys_probs\": [], "
            "\"lm_probs\": [], \"context_scores\": [], \"segment\": 0, \"words\": [], "
            "\"num_trailing_blanks\": 0, \"start_time\": 0.00, \"is_final\": false, "
            "\"is_eof\": false}");
}

TEST(ResultTest, FilledJsonParsesWithKeysInOrder) {
  OnlineRecognizerResult r;
  r.text = "say \"a\\b\"\n\x01\x7f\xc3\xa9";
  r.tokens = {"a", "b"};
  r.timestamps = {0, 0.04f};
  r.ys_probs = {-0.5f};
  r.lm_probs = {std::numeric_limits<float>::infinity()};
  r.words = {3, 14};
  r.segment = 2;
  r.start_time = 1.28f;
  r.num_trailing_blanks = 7;
  std::string json = r.AsJsonString();
  EXPECT_NE(json.find("\"text\": \"say \\\"a\\\\b\\\"\\n\\u0001\x7f\xc3\xa9\""), std::string::npos);
  EXPECT_NE(json.find("\"timestamps\": [0.00, 0.04]"), std::string::npos);
  EXPECT_NE(json.find("\"ys_probs\": [-0.500000]"), std::string::npos);
  EXPECT_NE(json.find("\"lm_probs\": [null]"), std::string::npos);
  EXPECT_NE(json.find("\"start_time\": 1.28"), std::string::npos);

  auto parsed = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "tokens", "timestamps", "ys_probs",
                                            "lm_probs", "context_scores", "segment", "words",
                                            "num_trailing_blanks", "start_time", "is_final",
                                            "is_eof"}));
  EXPECT_EQ(parsed["words"], nlohmann::ordered_json::parse("[3, 14]"));
  EXPECT_EQ(parsed["tokens"][1], "b");
  EXPECT_EQ(parsed["segment"], 2);
}

TEST(ResultTest, NaNStartTimeIsNull) {
  OnlineRecognizerResult r;
  r.start_time = std::nanf("");
  EXPECT_NE(r.AsJsonString().find("\"start_time\": null"), std::string::npos);
}

// Token symbols may hold any bytes; every JSON string stays valid UTF-8, each
// byte that begins no well-formed sequence becoming U+FFFD.
TEST(ResultTest, JsonIsValidUtf8WhateverTheSymbols) {
  OnlineRecognizerResult r;
  r.text = "a\xff";
  r.tokens = {"\xff", "\xe2\x82", "\xc3\xa9", "ok", "\xed\xa0\x80"};
  const auto json = nlohmann::json::parse(r.AsJsonString());  // throws on invalid UTF-8
  EXPECT_EQ(json["text"], "a\xef\xbf\xbd");
  EXPECT_EQ(json["tokens"],
            (std::vector<std::string>{"\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd",
                                      "\xc3\xa9", "ok",
                                      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace tovana

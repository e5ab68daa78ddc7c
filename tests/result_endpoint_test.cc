/*
 * Tests endpoint detection at the edges of its rules, and the JSON text of a recognition result.
 * The JSON tests pin the default text, key order, escaping, null for numbers JSON cannot hold, and
 * the replacement of invalid UTF-8. The last test compares VecToString with StreamFormatted, a
 * plain stream version that serves as the reference, on chosen and seeded random floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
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
    // Both counts are in frames, and 0.01 s per frame turns them into seconds: 300 and 121 mean
    // 3.00 s decoded with 1.21 s of trailing silence.
    EXPECT_EQ(endpoint.IsEndpoint(c.decoded, c.trailing, 0.01f), c.fires)
        << c.decoded << " " << c.trailing;
  }
}

TEST(EndpointTest, NonsilenceNeedsLongerUtteranceAndNaNNeverFires) {
  EndpointConfig config;
  // At 0.01 s per frame the calls below reach about 1 s, far from 100, so only rule 2 can fire.
  config.rule1 = config.rule3 = EndpointRule(true, 100, 100);  // never
  config.rule2 = EndpointRule(true, 0.5f, 0);
  Endpoint endpoint(config);
  EXPECT_FALSE(endpoint.IsEndpoint(100, 100, 0.01f));  // equal: no nonsilence
  // One decoded frame lies outside the trailing 100, which is enough nonsilence, and 1.00 s of
  // silence exceeds 0.5.
  EXPECT_TRUE(endpoint.IsEndpoint(101, 100, 0.01f));
  // The counts are those that just fired. Ordered comparisons with NaN are false, so a time
  // computed from this shift reaches no threshold.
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
  // JSON requires quotes, backslashes and control characters below 0x20 to be escaped. The bytes
  // 0x7f and the two-byte UTF-8 character may stand as they are, and are expected unchanged.
  r.text = "say \"a\\b\"\n\x01\x7f\xc3\xa9";
  r.tokens = {"a", "b"};
  r.timestamps = {0, 0.04f};
  r.ys_probs = {-0.5f};
  // JSON has no infinity, so null is expected in its place. The other value is rounded to six
  // decimals, giving -1.234568.
  r.lm_probs = {std::numeric_limits<float>::infinity(), -1.2345678f};
  r.context_scores = {0.1234567f, 2};
  r.words = {3, 14};
  r.segment = 2;
  r.start_time = 1.28f;
  r.num_trailing_blanks = 7;
  std::string json = r.AsJsonString();
  EXPECT_NE(json.find("\"text\": \"say \\\"a\\\\b\\\"\\n\\u0001\x7f\xc3\xa9\""), std::string::npos);
  // Times carry two decimals, whereas probabilities and scores carry six.
  EXPECT_NE(json.find("\"timestamps\": [0.00, 0.04]"), std::string::npos);
  EXPECT_NE(json.find("\"ys_probs\": [-0.500000]"), std::string::npos);
  EXPECT_NE(json.find("\"lm_probs\": [null, -1.234568]"), std::string::npos);
  EXPECT_NE(json.find("\"context_scores\": [0.123457, 2.000000]"), std::string::npos);
  EXPECT_NE(json.find("\"start_time\": 1.28"), std::string::npos);

  // The ordered variant keeps the keys as they appear in the text; plain nlohmann::json would sort
  // them and hide a change of order.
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
  // The second symbol is a three-byte sequence cut after two bytes, and the last would encode a
  // surrogate, which UTF-8 forbids. Replacement goes byte by byte, so they become two and three
  // U+FFFD.
  r.tokens = {"\xff", "\xe2\x82", "\xc3\xa9", "ok", "\xed\xa0\x80"};
  const auto json = nlohmann::json::parse(r.AsJsonString());  // throws on invalid UTF-8
  EXPECT_EQ(json["text"], "a\xef\xbf\xbd");
  EXPECT_EQ(json["tokens"],
            (std::vector<std::string>{"\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd",
                                      "\xc3\xa9", "ok",
                                      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}));
}

// The lists are written as a "C"-locale stream writes them: fixed notation
// with `precision` decimals, the stream's default notation for 0.
std::string StreamFormatted(const std::vector<float> &vec, int32_t precision) {
  std::ostringstream os;
  // The classic locale keeps the decimal point and leaves out digit grouping, whatever the global
  // locale is.
  os.imbue(std::locale::classic());
  // Only 0 keeps the default notation; the negative precision tested below takes the fixed branch
  // too.
  if (precision != 0) os << std::fixed << std::setprecision(precision);
  os << "[";
  for (size_t i = 0; i < vec.size(); ++i) {
    if (i) os << ", ";
    if (std::isfinite(vec[i])) {
      os << vec[i];
    } else {
      os << "null";
    }
  }
  os << "]";
  return os.str();
}

TEST(ResultTest, FloatTextIsTheStreamsText) {
  auto from_bits = [](uint32_t bits) {
    float f;
    // Copying the bytes reinterprets them without breaking the aliasing rules.
    std::memcpy(&f, &bits, sizeof(f));
    return f;
  };
  std::vector<float> values = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.125f, 0.375f, 0.625f, 2.5f, 1e-7f, -1e-7f,
      0.005f, 0.015f, 0.025f, 0.035f, 0.045f, 1.005f, 2.675f, 0.0000005f, 0.0000015f,
      0.0000025f, 9.995f, 99.995f, 0.995f, -0.995f, 0.999999f, 0.9999995f, 123456.789f,
      16777216.0f, 16777217.0f, 1e10f, 3.4028235e38f, -3.4028235e38f,
      std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::epsilon(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
      from_bits(0x7f7fffffu), from_bits(0x00800001u), from_bits(0x3c23d70au)};
  // Exact binary halves at the last printed decimal: ties in either direction.
  for (int32_t k = -200; k <= 200; ++k) {
    // For k = 1 this is 0.125, exactly halfway between 0.12 and 0.13. On the next line k = 2 gives
    // 1000.0078125, a tie at six decimals.
    values.push_back(static_cast<float>(k) / 8);
    values.push_back(static_cast<float>(k) / 256 + 1000);
    values.push_back(static_cast<float>(k) * 0.04f);  // timestamps
  }
  // The fixed seed repeats the same values on each run of a build, so a mismatch can be
  // reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> bits;
  std::normal_distribution<float> log_prob(-3, 4);
  for (int32_t i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, and can also be NaN, infinite or
    // subnormal.
    values.push_back(from_bits(bits(rng)));
    values.push_back(log_prob(rng));
    // Around rounding boundaries of 6 and 2 decimals.
    const float decimal = static_cast<float>(static_cast<int32_t>(bits(rng) % 2000000)) / 1e6f;
    // Half a unit of the sixth decimal is added, then the value moves one float towards zero, to
    // land beside the point where rounding changes.
    values.push_back(std::nextafter(decimal + 5e-7f, 0.0f));
    values.push_back(static_cast<float>(static_cast<int32_t>(bits(rng) % 100000)) / 100 + 0.005f);
  }
  for (int32_t precision : {2, 6, 0, 1, 9, 20, -1}) {
    const std::string got = VecToString(values, precision);
    const std::string want = StreamFormatted(values, precision);
    if (got == want) continue;
    // Name the first number that differs.
    size_t at = 0;
    while (got[at] == want[at]) ++at;
    // Backing up to the preceding space makes the message begin with the whole number instead of
    // in the middle of its digits.
    const size_t space = got.rfind(' ', at);
    const size_t from = space == std::string::npos ? 0 : space;
    ADD_FAILURE() << "precision " << precision << ": " << got.substr(from, 60) << " vs "
                  << want.substr(from, 60);
  }
  std::vector<int32_t> ints = {0, -1, 7, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()};
  // Integers ignore the precision, so both calls expect the same text. The minimum is included
  // because it has no positive counterpart in 32 bits.
  EXPECT_EQ(VecToString(ints, 0), "[0, -1, 7, -2147483648, 2147483647]");
  EXPECT_EQ(VecToString(ints, 2), "[0, -1, 7, -2147483648, 2147483647]");
}

}  // namespace
}  // namespace tovana

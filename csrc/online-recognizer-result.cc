#include "csrc/online-recognizer-result.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "csrc/text-utils.h"

namespace tovana {

namespace {

// Numbers go through std::to_chars, which writes the same text as the "C"
// locale's printf ("%.*f", and "%g" without a precision) with no stream or
// locale machinery: the JSON is rebuilt whenever a result changes.
void AppendInt(std::string *out, int32_t v) {
  char buf[16];
  out->append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
}

// JSON has no NaN or infinity. precision > 0 (or < 0, taken as 6): fixed
// notation; 0: the shortest of fixed and scientific with 6 digits.
void AppendFloat(std::string *out, float v, int32_t precision) {
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  // A float has at most 39 integer digits; more decimals need a larger buffer.
  char small[64];
  std::vector<char> large;
  char *first = small, *last = small + sizeof(small);
  if (precision > 16) {
    large.resize(static_cast<size_t>(precision) + 48);
    first = large.data();
    last = first + large.size();
  }
  std::to_chars_result res =
      precision == 0 ? std::to_chars(first, last, v, std::chars_format::general, 6)
                     : std::to_chars(first, last, v, std::chars_format::fixed, precision);
  out->append(first, res.ptr);
}

// As a JSON string literal; text of plain printable ASCII needs no escaping.
void AppendString(std::string *out, const std::string &s) {
  for (char c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') {
      *out += EscapeJsonString(ReplaceInvalidUtf8Sequences(s));
      return;
    }
  }
  *out += '"';
  *out += s;
  *out += '"';
}

template <typename T, typename Append>
void AppendList(std::string *out, const std::vector<T> &vec, Append append) {
  *out += '[';
  for (size_t i = 0; i < vec.size(); ++i) {
    if (i) *out += ", ";
    append(out, vec[i]);
  }
  *out += ']';
}

void AppendFloats(std::string *out, const std::vector<float> &vec, int32_t precision) {
  AppendList(out, vec, [precision](std::string *o, float v) { AppendFloat(o, v, precision); });
}

}  // namespace

std::string VecToString(const std::vector<int32_t> &vec, int32_t /*precision*/) {
  std::string out;
  AppendList(&out, vec, AppendInt);
  return out;
}

std::string VecToString(const std::vector<float> &vec, int32_t precision) {
  std::string out;
  AppendFloats(&out, vec, precision);
  return out;
}

std::string VecToString(const std::vector<std::string> &vec, int32_t /*precision*/) {
  std::string out;
  AppendList(&out, vec, AppendString);
  return out;
}

std::string OnlineRecognizerResult::AsJsonString() const {
  std::string out;
  out.reserve(256 + text.size() + 12 * tokens.size() +
              10 * (timestamps.size() + ys_probs.size() + lm_probs.size() +
                    context_scores.size()));
  out += "{ \"text\": ";
  AppendString(&out, text);
  out += ", \"tokens\": ";
  AppendList(&out, tokens, AppendString);
  out += ", \"timestamps\": ";
  AppendFloats(&out, timestamps, 2);
  out += ", \"ys_probs\": ";
  AppendFloats(&out, ys_probs, 6);
  out += ", \"lm_probs\": ";
  AppendFloats(&out, lm_probs, 6);
  out += ", \"context_scores\": ";
  AppendFloats(&out, context_scores, 6);
  out += ", \"segment\": ";
  AppendInt(&out, segment);
  out += ", \"words\": ";
  AppendList(&out, words, AppendInt);
  out += ", \"num_trailing_blanks\": ";
  AppendInt(&out, num_trailing_blanks);
  out += ", \"start_time\": ";
  AppendFloat(&out, start_time, 2);
  out += ", \"is_final\": ";
  out += is_final ? "true" : "false";
  out += ", \"is_eof\": ";
  out += is_eof ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace tovana

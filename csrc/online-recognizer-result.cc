#include "csrc/online-recognizer-result.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "csrc/text-utils.h"

namespace tovana {

namespace {

std::ostringstream MakeStream() {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  return os;
}

// JSON has no NaN or infinity.
void WriteNumber(std::ostringstream &os, float v) {
  if (std::isfinite(v)) {
    os << v;
  } else {
    os << "null";
  }
}

template <typename T, typename Write>
std::string Join(const std::vector<T> &vec, int32_t precision, Write write) {
  std::ostringstream os = MakeStream();
  if (precision != 0) os << std::fixed << std::setprecision(precision);
  os << "[";
  for (size_t i = 0; i < vec.size(); ++i) {
    if (i) os << ", ";
    write(os, vec[i]);
  }
  os << "]";
  return os.str();
}

}  // namespace

std::string VecToString(const std::vector<int32_t> &vec, int32_t precision) {
  return Join(vec, precision, [](std::ostringstream &os, int32_t v) { os << v; });
}

std::string VecToString(const std::vector<float> &vec, int32_t precision) {
  return Join(vec, precision, WriteNumber);
}

std::string VecToString(const std::vector<std::string> &vec, int32_t /*precision*/) {
  return Join(vec, 0, [](std::ostringstream &os, const std::string &s) {
    os << EscapeJsonString(ReplaceInvalidUtf8Sequences(s));
  });
}

std::string OnlineRecognizerResult::AsJsonString() const {
  std::ostringstream os = MakeStream();
  os << "{ ";
  os << "\"text\": " << EscapeJsonString(ReplaceInvalidUtf8Sequences(text)) << ", ";
  os << "\"tokens\": " << VecToString(tokens) << ", ";
  os << "\"timestamps\": " << VecToString(timestamps, 2) << ", ";
  os << "\"ys_probs\": " << VecToString(ys_probs, 6) << ", ";
  os << "\"lm_probs\": " << VecToString(lm_probs, 6) << ", ";
  os << "\"context_scores\": " << VecToString(context_scores, 6) << ", ";
  os << "\"segment\": " << segment << ", ";
  os << "\"words\": " << VecToString(words, 0) << ", ";
  os << "\"num_trailing_blanks\": " << num_trailing_blanks << ", ";
  os << "\"start_time\": ";
  os << std::fixed << std::setprecision(2);
  WriteNumber(os, start_time);
  os << ", ";
  os << "\"is_final\": " << (is_final ? "true" : "false") << ", ";
  os << "\"is_eof\": " << (is_eof ? "true" : "false");
  os << "}";
  return os.str();
}

}  // namespace tovana

// What a back end reports for one stream, and its one-line JSON text.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_RESULT_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tovana {

struct OnlineRecognizerResult {
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> timestamps;  // seconds from the segment start
  std::vector<float> ys_probs;
  std::vector<float> lm_probs;
  std::vector<float> context_scores;
  std::vector<int32_t> words;
  int32_t segment = 0;
  float start_time = 0;
  bool is_final = false;
  bool is_eof = false;
  int32_t num_trailing_blanks = 0;

  // Keys in a fixed order; a non-finite number is written as null.
  std::string AsJsonString() const;
};

// "[a, b]". precision > 0: fixed notation with that many decimals.
std::string VecToString(const std::vector<int32_t> &vec, int32_t precision);
std::string VecToString(const std::vector<float> &vec, int32_t precision);
// Each string as a JSON string literal; precision is ignored.
std::string VecToString(const std::vector<std::string> &vec, int32_t precision = 0);

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_RESULT_H_

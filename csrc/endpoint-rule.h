#ifndef TOVANA_CSRC_ENDPOINT_RULE_H_
#define TOVANA_CSRC_ENDPOINT_RULE_H_

#include <string>

namespace tovana {

// One endpoint rule; how it fires is decided by Endpoint.
struct EndpointRule {
  bool must_contain_nonsilence = true;
  float min_trailing_silence = 2.0f;  // seconds
  float min_utterance_length = 0;     // seconds

  EndpointRule() = default;
  EndpointRule(bool must_contain_nonsilence, float min_trailing_silence,
               float min_utterance_length)
      : must_contain_nonsilence(must_contain_nonsilence),
        min_trailing_silence(min_trailing_silence),
        min_utterance_length(min_utterance_length) {}

  std::string ToString() const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ENDPOINT_RULE_H_

/*
 * Converts frame counts to seconds and reports an endpoint as soon as one of the three configured
 * rules holds; a rule needs all its conditions, and its limits are inclusive.
 */
#include "csrc/endpoint.h"

namespace tovana {

namespace {

bool RuleActivated(const EndpointRule &rule, bool contains_nonsilence,
                   float trailing_silence, float utterance_length) {
  return (contains_nonsilence || !rule.must_contain_nonsilence) &&
         trailing_silence >= rule.min_trailing_silence &&
         utterance_length >= rule.min_utterance_length;
}

}  // namespace

bool Endpoint::IsEndpoint(int32_t num_frames_decoded, int32_t trailing_silence_frames,
                          float frame_shift_in_seconds) const {
  float utterance_length = static_cast<float>(num_frames_decoded) * frame_shift_in_seconds;
  float trailing_silence = static_cast<float>(trailing_silence_frames) * frame_shift_in_seconds;
  // Equal frame counts give equal products, so an all-silent segment is false here: 200 frames,
  // all trailing, compare 2 s with 2 s.
  bool contains_nonsilence = utterance_length > trailing_silence;

  for (const EndpointRule *rule : {&config_.rule1, &config_.rule2, &config_.rule3}) {
    if (RuleActivated(*rule, contains_nonsilence, trailing_silence, utterance_length)) {
      return true;
    }
  }
  return false;
}

}  // namespace tovana

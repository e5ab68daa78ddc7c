/*
 * Prints the rule's fields in declaration order; a default rule gives
 * EndpointRule(must_contain_nonsilence=True, min_trailing_silence=2, min_utterance_length=0).
 */
#include "csrc/endpoint-rule.h"

#include "csrc/config-text.h"

namespace tovana {

std::string EndpointRule::ToString() const {
  return ConfigText("EndpointRule")
      .Add("must_contain_nonsilence", must_contain_nonsilence)
      .Add("min_trailing_silence", min_trailing_silence)
      .Add("min_utterance_length", min_utterance_length)
      .Finish();
}

}  // namespace tovana

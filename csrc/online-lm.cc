/*
 * Creates the language model and hands its ownership to the caller.
 */
#include "csrc/online-lm.h"

#include "csrc/online-rnn-lm.h"

namespace tovana {

std::unique_ptr<OnlineLM> OnlineLM::Create(const OnlineLMConfig &config) {
  return std::make_unique<OnlineRnnLM>(config);
}

}  // namespace tovana

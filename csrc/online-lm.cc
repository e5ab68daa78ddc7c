#include "csrc/online-lm.h"

#include <stdexcept>

namespace tovana {

std::unique_ptr<OnlineLM> OnlineLM::Create(const OnlineLMConfig & /*config*/) {
  throw std::runtime_error("The neural language model is not available yet");
}

}  // namespace tovana

#include "fbank/rand.h"

#include <cmath>

namespace pnf {

namespace {
// Linear congruential generator; the 15 bits above the low 16 give [0, 32767],
// the range the dither formula (r + 1) / 32769 assumes.
thread_local uint32_t generator_state = 1;
}  // namespace

int32_t Rand15() {
  generator_state = generator_state * 214013u + 2531011u;
  return static_cast<int32_t>((generator_state >> 16) & 0x7fff);
}

DitherRandomState::DitherRandomState() : seed(Rand15() + 27437) {}

float RandGauss(DitherRandomState * /*state*/) {
  const int32_t r1 = Rand15();
  const int32_t r2 = Rand15();
  const float u1 = static_cast<float>((r1 + 1) / 32769.0);
  const float u2 = static_cast<float>((r2 + 1) / 32769.0);
  const float angle = static_cast<float>(6.283185307179586 * u2);
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(angle);
}

}  // namespace pnf

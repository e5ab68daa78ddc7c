// Random numbers for dithering: a per-thread 15-bit generator with a fixed seed, so
// every thread sees the same reproducible sequence and threads share no state.
#ifndef TOVANA_FBANK_RAND_H_
#define TOVANA_FBANK_RAND_H_

#include <cstdint>

namespace pnf {

// Next draw of the calling thread's generator, uniform in [0, 32767].
int32_t Rand15();

// Per-frame random state. Making one takes one draw; the seed it keeps is not
// used by the generator (draws always come from the thread's sequence).
struct DitherRandomState {
  DitherRandomState();
  int32_t seed;
};

// Standard normal deviate from two draws (Box-Muller).
float RandGauss(DitherRandomState *state);

}  // namespace pnf

#endif  // TOVANA_FBANK_RAND_H_

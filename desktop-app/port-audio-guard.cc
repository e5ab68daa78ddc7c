/*
 * Ties the audio library's start and end to one object's lifetime, passing both results through
 * the same fatal check.
 */
#include "desktop-app/port-audio-guard.h"

#include <cstdio>
#include <cstdlib>

namespace tovana {

PortAudioGuard::PortAudioGuard(const PortAudioApi &api) : api_(api) { Check(api_.Initialize()); }

PortAudioGuard::~PortAudioGuard() { Check(api_.Terminate()); }

void PortAudioGuard::Check(PaError err) const {
  if (err == paNoError) return;
  std::fprintf(stderr, "portaudio error: %s\n", api_.GetErrorText(err));
  // std::exit does not unwind the stack, so a failed start is not followed by Terminate from this
  // guard.
  std::exit(-2);
}

}  // namespace tovana

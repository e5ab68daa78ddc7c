// Keeps the audio library initialised while it exists. A failure either way
// prints "portaudio error: ..." and ends the process with exit code -2.
#ifndef TOVANA_DESKTOP_APP_PORT_AUDIO_GUARD_H_
#define TOVANA_DESKTOP_APP_PORT_AUDIO_GUARD_H_

#include "desktop-app/port-audio-api.h"

namespace tovana {

class PortAudioGuard {
 public:
  explicit PortAudioGuard(const PortAudioApi &api = RealPortAudioApi());
  ~PortAudioGuard();
  PortAudioGuard(const PortAudioGuard &) = delete;
  PortAudioGuard &operator=(const PortAudioGuard &) = delete;

 private:
  void Check(PaError err) const;
  const PortAudioApi &api_;
};

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_PORT_AUDIO_GUARD_H_

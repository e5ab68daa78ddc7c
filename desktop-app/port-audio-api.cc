/*
 * Supplies one shared table of PortAudio's own functions, built on first use.
 */
#include "desktop-app/port-audio-api.h"

namespace tovana {

const PortAudioApi &RealPortAudioApi() {
  // Entries are matched by position and must keep the order of the struct's members.
  static const PortAudioApi api = {
      &Pa_Initialize,         &Pa_Terminate,     &Pa_GetErrorText,
      &Pa_GetDeviceCount,     &Pa_GetDefaultInputDevice, &Pa_GetDeviceInfo,
      &Pa_OpenStream,         &Pa_StartStream,   &Pa_CloseStream,
  };
  return api;
}

}  // namespace tovana

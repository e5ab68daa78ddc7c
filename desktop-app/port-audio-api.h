// The PortAudio functions the program calls, as a table that tests can fill
// with their own functions; RealPortAudioApi() holds the library's.
#ifndef TOVANA_DESKTOP_APP_PORT_AUDIO_API_H_
#define TOVANA_DESKTOP_APP_PORT_AUDIO_API_H_

#include <portaudio.h>

namespace tovana {

struct PortAudioApi {
  decltype(&Pa_Initialize) Initialize;
  decltype(&Pa_Terminate) Terminate;
  decltype(&Pa_GetErrorText) GetErrorText;
  decltype(&Pa_GetDeviceCount) GetDeviceCount;
  decltype(&Pa_GetDefaultInputDevice) GetDefaultInputDevice;
  decltype(&Pa_GetDeviceInfo) GetDeviceInfo;
  decltype(&Pa_OpenStream) OpenStream;
  decltype(&Pa_StartStream) StartStream;
  decltype(&Pa_CloseStream) CloseStream;
};

const PortAudioApi &RealPortAudioApi();

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_PORT_AUDIO_API_H_

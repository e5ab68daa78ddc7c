// The plain C interface functions the program calls, as a table that tests
// can fill with their own functions; RealRecognizerApi() holds the library's.
#ifndef TOVANA_DESKTOP_APP_RECOGNIZER_API_H_
#define TOVANA_DESKTOP_APP_RECOGNIZER_API_H_

#include "c-api/c-api.h"

namespace tovana {

struct RecognizerApi {
  decltype(&TovanaCreateOnlineRecognizer) CreateOnlineRecognizer;
  decltype(&TovanaDestroyOnlineRecognizer) DestroyOnlineRecognizer;
  decltype(&TovanaCreateOnlineStream) CreateOnlineStream;
  decltype(&TovanaDestroyOnlineStream) DestroyOnlineStream;
  decltype(&TovanaOnlineStreamAcceptWaveform) OnlineStreamAcceptWaveform;
  decltype(&TovanaIsOnlineStreamReady) IsOnlineStreamReady;
  decltype(&TovanaDecodeOnlineStream) DecodeOnlineStream;
  decltype(&TovanaGetOnlineStreamResult) GetOnlineStreamResult;
  decltype(&TovanaDestroyOnlineRecognizerResult) DestroyOnlineRecognizerResult;
  decltype(&TovanaOnlineStreamIsEndpoint) OnlineStreamIsEndpoint;
  decltype(&TovanaOnlineStreamReset) OnlineStreamReset;
};

const RecognizerApi &RealRecognizerApi();

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_RECOGNIZER_API_H_

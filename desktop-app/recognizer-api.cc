/*
 * Supplies one shared table of the recognizer library's C functions, built on first use, through
 * which the dialog makes its calls.
 */
#include "desktop-app/recognizer-api.h"

namespace tovana {

const RecognizerApi &RealRecognizerApi() {
  // Entries are matched by position and must keep the order of the struct's members.
  static const RecognizerApi api = {
      &TovanaCreateOnlineRecognizer,      &TovanaDestroyOnlineRecognizer,
      &TovanaCreateOnlineStream,          &TovanaDestroyOnlineStream,
      &TovanaOnlineStreamAcceptWaveform,  &TovanaIsOnlineStreamReady,
      &TovanaDecodeOnlineStream,          &TovanaGetOnlineStreamResult,
      &TovanaDestroyOnlineRecognizerResult, &TovanaOnlineStreamIsEndpoint,
      &TovanaOnlineStreamReset,
  };
  return api;
}

}  // namespace tovana

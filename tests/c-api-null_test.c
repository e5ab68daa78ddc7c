/* The public header compiles as C, and every function accepts NULL handles. */
#include <stdio.h>
#include <string.h>

#include "c-api/c-api.h"

int main(void) {
  TovanaOnlineRecognizerConfig config;
  float samples[4] = {0, 0, 0, 0};
  memset(&config, 0, sizeof(config));

  TovanaDestroyOnlineRecognizer(NULL);
  if (TovanaCreateOnlineStream(NULL) != NULL) return 1;
  TovanaDestroyOnlineStream(NULL);
  TovanaOnlineStreamAcceptWaveform(NULL, 16000, samples, 4);
  if (TovanaIsOnlineStreamReady(NULL, NULL) != 0) return 2;
  TovanaDecodeOnlineStream(NULL, NULL);
  if (TovanaGetOnlineStreamResult(NULL, NULL) != NULL) return 3;
  TovanaDestroyOnlineRecognizerResult(NULL);
  if (TovanaOnlineStreamIsEndpoint(NULL, NULL) != 0) return 4;
  TovanaOnlineStreamReset(NULL, NULL);
  if (TovanaCreateOnlineRecognizer(NULL) != NULL) return 5;
  /* All zeros: valid defaults but no token table, so creation fails softly. */
  if (TovanaCreateOnlineRecognizer(&config) != NULL) return 6;
  puts("ok");
  return 0;
}

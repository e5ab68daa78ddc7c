/* Runs one README example (tests/readme-examples_test.sh): the core
 * configuration of the README, then the example's own lines from the file
 * named by README_EXAMPLE, in the example's folder (which holds the model and
 * the example's files), on raw 32-bit float samples at 16 kHz; prints the
 * text of the whole input. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c-api/c-api.h"

static void DecodeReady(const TovanaOnlineRecognizer *recognizer,
                        const TovanaOnlineStream *stream) {
  while (TovanaIsOnlineStreamReady(recognizer, stream)) {
    TovanaDecodeOnlineStream(recognizer, stream);
  }
}

int main(int argc, char *argv[]) {
  TovanaOnlineRecognizerConfig config;
  const TovanaOnlineRecognizer *recognizer;
  const TovanaOnlineStream *stream;
  const TovanaOnlineRecognizerResult *r;
  static float samples[16000 * 10], tail[8000];
  FILE *f;
  int32_t n;

  if (argc != 2 || !(f = fopen(argv[1], "rb"))) {
    fprintf(stderr, "Usage: %s SAMPLES.f32\n", argv[0]);
    return 1;
  }
  n = (int32_t)fread(samples, sizeof(float), sizeof(samples) / sizeof(float), f);
  fclose(f);

  memset(&config, 0, sizeof(config));
  config.model_config.transducer.encoder = "encoder.onnx";
  config.model_config.transducer.decoder = "decoder.onnx";
  config.model_config.transducer.joiner = "joiner.onnx";
  config.model_config.tokens = "tokens.txt";
  {
#include README_EXAMPLE
  }
  recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) return 1;
  stream = TovanaCreateOnlineStream(recognizer);
  TovanaOnlineStreamAcceptWaveform(stream, 16000, samples, n);
  DecodeReady(recognizer, stream);
  TovanaOnlineStreamAcceptWaveform(stream, 16000, tail, 8000);
  DecodeReady(recognizer, stream);
  r = TovanaGetOnlineStreamResult(recognizer, stream);
  printf("%s\n", r->text);
  TovanaDestroyOnlineRecognizerResult(r);
  TovanaDestroyOnlineStream(stream);
  TovanaDestroyOnlineRecognizer(recognizer);
  return 0;
}

/* Recognises a WAV file (mono, 16-bit PCM) with a streaming transducer model
 * and prints one numbered line per utterance.
 *
 *   ./example MODEL_FOLDER FILE.wav
 *
 * MODEL_FOLDER holds encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt.
 * The README shows how to compile it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c-api/c-api.h"

/* Reads the samples of a mono 16-bit PCM WAV file as floats in [-1, 1];
 * returns NULL (with a message) for anything else. */
static float *ReadWave(const char *path, int32_t *sample_rate, int32_t *n) {
  FILE *f = fopen(path, "rb");
  unsigned char h[12], c[8], fmt[16];
  int have_fmt = 0;
  float *samples = NULL;
  if (!f) {
    fprintf(stderr, "Cannot open %s\n", path);
    return NULL;
  }
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
    fprintf(stderr, "%s is not a WAV file\n", path);
    fclose(f);
    return NULL;
  }
  while (fread(c, 1, 8, f) == 8) {
    uint32_t size = c[4] | (c[5] << 8) | (c[6] << 16) | ((uint32_t)c[7] << 24);
    if (memcmp(c, "fmt ", 4) == 0 && size >= 16) {
      if (fread(fmt, 1, 16, f) != 16) break;
      fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR);
      /* format 1 (PCM), one channel, 16 bits per sample */
      if (fmt[0] != 1 || fmt[1] != 0 || fmt[2] != 1 || fmt[3] != 0 || fmt[14] != 16) break;
      *sample_rate = fmt[4] | (fmt[5] << 8) | (fmt[6] << 16) | ((int32_t)fmt[7] << 24);
      have_fmt = 1;
    } else if (memcmp(c, "data", 4) == 0 && have_fmt) {
      uint32_t count = size / 2, i;
      unsigned char b[2];
      samples = (float *)malloc(sizeof(float) * (count > 0 ? count : 1));
      for (i = 0; samples && i < count && fread(b, 1, 2, f) == 2; ++i) {
        samples[i] = (int16_t)(b[0] | (b[1] << 8)) / 32768.0f;
      }
      *n = (int32_t)i;
      fclose(f);
      return samples;
    } else {
      fseek(f, (long)(size + (size & 1)), SEEK_CUR);
    }
  }
  fprintf(stderr, "%s is not mono 16-bit PCM\n", path);
  fclose(f);
  return NULL;
}

/* Decodes what is ready; at an endpoint prints the utterance and resets. */
static void Decode(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream,
                   int *utterance, int last) {
  const TovanaOnlineRecognizerResult *r;
  while (TovanaIsOnlineStreamReady(recognizer, stream)) {
    TovanaDecodeOnlineStream(recognizer, stream);
  }
  if (!last && !TovanaOnlineStreamIsEndpoint(recognizer, stream)) return;
  r = TovanaGetOnlineStreamResult(recognizer, stream);
  if (r && r->text[0] != '\0') printf("%d: %s\n", (*utterance)++, r->text);
  TovanaDestroyOnlineRecognizerResult(r);
  TovanaOnlineStreamReset(recognizer, stream);
}

int main(int argc, char *argv[]) {
  char encoder[4096], decoder[4096], joiner[4096], tokens[4096];
  TovanaOnlineRecognizerConfig config;
  const TovanaOnlineRecognizer *recognizer;
  const TovanaOnlineStream *stream;
  float *samples, *tail;
  int32_t sample_rate = 0, n = 0, i;
  int utterance = 0;

  if (argc != 3) {
    fprintf(stderr, "Usage: %s MODEL_FOLDER FILE.wav\n", argv[0]);
    return 1;
  }
  snprintf(encoder, sizeof(encoder), "%s/encoder.onnx", argv[1]);
  snprintf(decoder, sizeof(decoder), "%s/decoder.onnx", argv[1]);
  snprintf(joiner, sizeof(joiner), "%s/joiner.onnx", argv[1]);
  snprintf(tokens, sizeof(tokens), "%s/tokens.txt", argv[1]);

  memset(&config, 0, sizeof(config)); /* zero means "default" */
  config.model_config.transducer.encoder = encoder;
  config.model_config.transducer.decoder = decoder;
  config.model_config.transducer.joiner = joiner;
  config.model_config.tokens = tokens;
  config.enable_endpoint = 1;
  recognizer = TovanaCreateOnlineRecognizer(&config);
  if (!recognizer) return 1; /* the reason is on stderr */

  samples = ReadWave(argv[2], &sample_rate, &n);
  if (!samples || sample_rate <= 0) {
    free(samples);
    TovanaDestroyOnlineRecognizer(recognizer);
    return 1;
  }
  stream = TovanaCreateOnlineStream(recognizer);
  /* Feed 0.1 s at a time, as a microphone would. */
  for (i = 0; i < n; i += sample_rate / 10) {
    int32_t k = n - i < sample_rate / 10 ? n - i : sample_rate / 10;
    TovanaOnlineStreamAcceptWaveform(stream, sample_rate, samples + i, k);
    Decode(recognizer, stream, &utterance, 0);
  }
  /* There is no end-of-input call: half a second of silence brings out the
   * last words. */
  tail = (float *)calloc((size_t)sample_rate / 2 + 1, sizeof(float));
  if (tail) TovanaOnlineStreamAcceptWaveform(stream, sample_rate, tail, sample_rate / 2);
  Decode(recognizer, stream, &utterance, 1);

  free(tail);
  free(samples);
  TovanaDestroyOnlineStream(stream);
  TovanaDestroyOnlineRecognizer(recognizer);
  return 0;
}

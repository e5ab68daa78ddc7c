/* Plain C interface of the Tovana streaming speech recognizer.
 *
 * Create a recognizer from a configuration record, create a stream per
 * recording, feed samples, decode while the stream is ready, read results,
 * reset at endpoints, destroy. Every function that takes a handle accepts
 * NULL and then does nothing or returns NULL/0. */
#ifndef TOVANA_C_API_C_API_H_
#define TOVANA_C_API_C_API_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TOVANA_API __declspec(dllexport)
#else
#define TOVANA_API __attribute__((visibility("default")))
#endif

typedef struct TovanaOnlineRecognizer TovanaOnlineRecognizer;
typedef struct TovanaOnlineStream TovanaOnlineStream;

typedef struct TovanaFeatureConfig {
  int32_t sampling_rate; /* 0: 16000 */
  int32_t feature_dim;   /* 0: 80 */
} TovanaFeatureConfig;

typedef struct TovanaOnlineTransducerModelConfig {
  const char *encoder;
  const char *decoder;
  const char *joiner;
} TovanaOnlineTransducerModelConfig;

typedef struct TovanaOnlineParaformerModelConfig {
  const char *encoder;
  const char *decoder;
} TovanaOnlineParaformerModelConfig;

typedef struct TovanaOnlineRavel2CtcModelConfig {
  const char *model;
} TovanaOnlineRavel2CtcModelConfig;

typedef struct TovanaOnlineNeMoCtcModelConfig {
  const char *model;
} TovanaOnlineNeMoCtcModelConfig;

typedef struct TovanaOnlineToneCtcModelConfig {
  const char *model;
} TovanaOnlineToneCtcModelConfig;

typedef struct TovanaOnlineModelConfig {
  TovanaOnlineTransducerModelConfig transducer;
  TovanaOnlineParaformerModelConfig paraformer;
  TovanaOnlineRavel2CtcModelConfig ravel2_ctc;
  const char *tokens;
  int32_t num_threads;     /* 0: 1 */
  const char *provider;    /* NULL or "": "cpu" */
  int32_t debug;           /* non-zero: extra diagnostics on stderr */
  const char *model_type;
  const char *modeling_unit; /* NULL or "": "cjkchar" */
  const char *bpe_vocab;
  const char *tokens_buf; /* token table text; used when non-NULL and size > 0 */
  int32_t tokens_buf_size;
  TovanaOnlineNeMoCtcModelConfig nemo_ctc;
  TovanaOnlineToneCtcModelConfig t_one_ctc;
} TovanaOnlineModelConfig;

typedef struct TovanaOnlineCtcFstDecoderConfig {
  const char *graph;
  int32_t max_active; /* 0: 3000 */
} TovanaOnlineCtcFstDecoderConfig;

typedef struct TovanaHomophoneReplacerConfig {
  const char *dict_dir; /* not used */
  const char *lexicon;
  const char *rule_fsts;
} TovanaHomophoneReplacerConfig;

typedef struct TovanaOnlineRecognizerConfig {
  TovanaFeatureConfig feat_config;
  TovanaOnlineModelConfig model_config;
  const char *decoding_method; /* NULL or "": "greedy_search" */
  int32_t max_active_paths;    /* 0: 4 */
  int32_t enable_endpoint;     /* 0: endpoint detection off */
  float rule1_min_trailing_silence; /* 0: 2.4 */
  float rule2_min_trailing_silence; /* 0: 1.2 */
  float rule3_min_utterance_length; /* 0: 20 */
  const char *hotwords_file;
  float hotwords_score; /* 0: 1.5 */
  TovanaOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char *rule_fsts;
  const char *rule_fars;
  float blank_penalty;
  const char *hotwords_buf; /* hotwords text; used when non-NULL and size > 0 */
  int32_t hotwords_buf_size;
  TovanaHomophoneReplacerConfig hr;
} TovanaOnlineRecognizerConfig;

typedef struct TovanaOnlineRecognizerResult {
  const char *text;
  /* Every token's bytes, each followed by a NUL; NULL without tokens. */
  const char *tokens;
  /* count pointers into tokens; NULL without tokens. */
  const char *const *tokens_arr;
  /* count start times in seconds; NULL when not available. */
  float *timestamps;
  int32_t count;
  const char *json;
} TovanaOnlineRecognizerResult;

/* Returns NULL when the configuration is invalid or a model cannot be loaded
 * (the reason is written to stderr). config must not be NULL. */
TOVANA_API const TovanaOnlineRecognizer *TovanaCreateOnlineRecognizer(
    const TovanaOnlineRecognizerConfig *config);

TOVANA_API void TovanaDestroyOnlineRecognizer(const TovanaOnlineRecognizer *recognizer);

TOVANA_API const TovanaOnlineStream *TovanaCreateOnlineStream(
    const TovanaOnlineRecognizer *recognizer);

TOVANA_API void TovanaDestroyOnlineStream(const TovanaOnlineStream *stream);

/* samples are in [-1, 1]; may be called on another thread than decoding. */
TOVANA_API void TovanaOnlineStreamAcceptWaveform(const TovanaOnlineStream *stream,
                                                 int32_t sample_rate, const float *samples,
                                                 int32_t n);

/* 1 when a chunk of frames is waiting; 0 after a failed decode until the
 * stream is reset (see TovanaDecodeOnlineStream). */
TOVANA_API int32_t TovanaIsOnlineStreamReady(const TovanaOnlineRecognizer *recognizer,
                                             const TovanaOnlineStream *stream);

/* Does nothing when the stream is not ready. A decode that fails (a model
 * that fails on this input; models that cannot decode at all are refused when
 * the recognizer is created) writes one line to stderr and leaves the stream
 * as it was: its result keeps what was recognised before. The stream then
 * reports not ready, so a loop "while ready, decode" ends, and this function
 * does nothing, until TovanaOnlineStreamReset, which starts a new segment;
 * the next decode retries the chunk that failed. */
TOVANA_API void TovanaDecodeOnlineStream(const TovanaOnlineRecognizer *recognizer,
                                         const TovanaOnlineStream *stream);

TOVANA_API const TovanaOnlineRecognizerResult *TovanaGetOnlineStreamResult(
    const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream);

TOVANA_API void TovanaDestroyOnlineRecognizerResult(const TovanaOnlineRecognizerResult *r);

TOVANA_API int32_t TovanaOnlineStreamIsEndpoint(const TovanaOnlineRecognizer *recognizer,
                                                const TovanaOnlineStream *stream);

TOVANA_API void TovanaOnlineStreamReset(const TovanaOnlineRecognizer *recognizer,
                                        const TovanaOnlineStream *stream);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOVANA_C_API_C_API_H_ */

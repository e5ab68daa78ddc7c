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
  /* 0: 16000. The rate the model was trained at, not that of the input (fed
   * audio at another rate is resampled to it); a wrong value gives wrong text
   * without an error. */
  int32_t sampling_rate;
  int32_t feature_dim; /* 0: 80 */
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
  /* NULL or "": "cjkchar". How hotwords are split into tokens: "cjkchar",
   * "bpe", "cjkchar+bpe" or "bbpe", as the model's tokens were made. */
  const char *modeling_unit;
  /* The model's BPE vocabulary, one piece and its score per line; needed for
   * hotwords with "bpe", "cjkchar+bpe" and "bbpe". */
  const char *bpe_vocab;
  /* Token table text, used instead of `tokens` when non-NULL and
   * tokens_buf_size > 0. Then `tokens` must not name an existing file:
   * with both, creation returns NULL ("you can not provide a tokens_buf and
   * a tokens file ..."). */
  const char *tokens_buf;
  int32_t tokens_buf_size;
  TovanaOnlineNeMoCtcModelConfig nemo_ctc;
  TovanaOnlineToneCtcModelConfig t_one_ctc;
} TovanaOnlineModelConfig;

typedef struct TovanaOnlineCtcFstDecoderConfig {
  const char *graph;
  int32_t max_active; /* 0: 3000 */
} TovanaOnlineCtcFstDecoderConfig;

/* Used only when both lexicon and rule_fsts are set. */
typedef struct TovanaHomophoneReplacerConfig {
  const char *dict_dir; /* not used */
  const char *lexicon;  /* one word per line, then its syllables with tone digits */
  /* One rule FST over the bytes of the pronunciations; naming more than one
   * file ends the process. */
  const char *rule_fsts;
} TovanaHomophoneReplacerConfig;

typedef struct TovanaOnlineRecognizerConfig {
  TovanaFeatureConfig feat_config;
  TovanaOnlineModelConfig model_config;
  /* NULL or "": "greedy_search"; hotwords need "modified_beam_search". */
  const char *decoding_method;
  int32_t max_active_paths; /* 0: 4; at most 1000 (modified_beam_search) */
  int32_t enable_endpoint;  /* 0: endpoint detection off */
  /* Endpoint rules, in seconds: an utterance ends when any of them holds.
   * Silence is the time since the model last gave out a token. 0 in any of
   * them means its default, so 0 itself cannot be set. */
  float rule1_min_trailing_silence; /* 0: 2.4; that much silence, even with nothing recognised */
  float rule2_min_trailing_silence; /* 0: 1.2; that much silence after something recognised */
  /* 0: 20; the utterance has grown this long, whatever the silence (a small
   * value cuts words in half) */
  float rule3_min_utterance_length;
  /* One phrase per line, optionally ending in " :score"; a line whose score is
   * not a number makes creation fail. */
  const char *hotwords_file;
  /* 0: 1.5; bonus per token of a phrase whose line names no score. One that is
   * not finite or exceeds 1e6 in magnitude makes creation fail. */
  float hotwords_score;
  TovanaOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  /* Comma-separated FST files over byte labels, each rewriting the text in
   * the listed order; then the FSTs of the comma-separated archives. */
  const char *rule_fsts;
  const char *rule_fars;
  float blank_penalty;
  /* Hotwords as text, in the format of hotwords_file; used instead of the
   * file when non-NULL and size > 0. */
  const char *hotwords_buf;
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

/* Returns NULL, with the reason on stderr, when the configuration is invalid
 * (a missing file, a setting out of range, a decoding method or modeling
 * unit the model cannot use, hotwords that cannot be read, provider "rknn"
 * or "qnn" with the model names listed below) or a file cannot be loaded
 * (not an ONNX model or not an FST, a token table that does not belong to
 * the model).
 * Ends the process instead (status 255, the reason on stderr) for:
 * - a model with missing or invalid metadata, or whose inputs and outputs do
 *   not fit its family (files mixed up, such as the joiner given as the
 *   encoder, or a file of another model family);
 * - a token table line that is neither a symbol and its id nor a lone id;
 * - with modified beam search, a bpe_vocab line without a piece and a score;
 * - more than one file in hr.rule_fsts while hr.lexicon is set;
 * - provider "rknn" or "qnn" (this build has neither), except with these
 *   model names, which give NULL whether the files exist or not: for "rknn",
 *   a transducer name ending in ".so" or ".onnx", or a ravel2_ctc model
 *   ending in ".onnx"; for "qnn", a transducer name ending in ".rknn",
 *   ".onnx" or ".so", or a ravel2_ctc model ending in ".rknn". So the
 *   process ends for transducer names ending otherwise ("encoder.rknn" with
 *   "rknn", "encoder.bin" with either), other ravel2_ctc names, and any
 *   Paraformer, NeMo CTC or T-one CTC model, once the rest of the
 *   configuration has passed its checks. The name is compared as written:
 *   "RKNN", or "qnn:options.txt" with an option file that exists, is taken
 *   as "cpu" is, and logs "Unsupported string: ... Fallback to cpu" for each
 *   model file it loads;
 * - a provider option file ("cuda:options.txt") that cannot be opened.
 * config must not be NULL. */
TOVANA_API const TovanaOnlineRecognizer *TovanaCreateOnlineRecognizer(
    const TovanaOnlineRecognizerConfig *config);

TOVANA_API void TovanaDestroyOnlineRecognizer(const TovanaOnlineRecognizer *recognizer);

TOVANA_API const TovanaOnlineStream *TovanaCreateOnlineStream(
    const TovanaOnlineRecognizer *recognizer);

TOVANA_API void TovanaDestroyOnlineStream(const TovanaOnlineStream *stream);

/* n mono samples in [-1, 1] at sample_rate Hz (interleaved stereo or 16-bit
 * values give wrong text without an error). Audio at a rate other than
 * feat_config.sampling_rate is resampled, but a stream takes one rate: after
 * it has resampled, a buffer at a different rate ends the process. May be
 * called on another thread than decoding. */
TOVANA_API void TovanaOnlineStreamAcceptWaveform(const TovanaOnlineStream *stream,
                                                 int32_t sample_rate, const float *samples,
                                                 int32_t n);

/* 1 when a chunk of frames is waiting; 0 after a failed decode until the
 * stream is reset (see TovanaDecodeOnlineStream). */
TOVANA_API int32_t TovanaIsOnlineStreamReady(const TovanaOnlineRecognizer *recognizer,
                                             const TovanaOnlineStream *stream);

/* Does nothing when the stream is not ready. A decode that fails (a model
 * that fails on this input; models that cannot decode at all are refused when
 * the recognizer is created) leaves the stream and its result as they were
 * and ends the utterance there: the stream reports not ready, so a loop
 * "while ready, decode" ends, and an endpoint (even with enable_endpoint 0),
 * so the loop that resets at endpoints goes on. The first reset after a
 * failure keeps the audio, and the next decode tries the failed chunk again;
 * once that has failed too, each reset drops the audio the stream holds until
 * a decode succeeds, so a model that keeps failing does not make the stream
 * grow. The library writes the failure to stderr in one line ("Decoding
 * failed: ...") once per run of failures: at the first failed decode, and
 * again only after a decode has succeeded. ONNX Runtime (which logs errors
 * only) writes a line of its own ("[E:onnxruntime:, ...] Non-zero status
 * code returned while running ...") for every run of a model that fails
 * inside it, so for every such failed decode, retries included. */
TOVANA_API void TovanaDecodeOnlineStream(const TovanaOnlineRecognizer *recognizer,
                                         const TovanaOnlineStream *stream);

TOVANA_API const TovanaOnlineRecognizerResult *TovanaGetOnlineStreamResult(
    const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream);

TOVANA_API void TovanaDestroyOnlineRecognizerResult(const TovanaOnlineRecognizerResult *r);

/* 1 when the utterance has ended by one of the endpoint rules (only with
 * enable_endpoint non-zero) or because its last decode failed (always); it
 * stays 1 until TovanaOnlineStreamReset. */
TOVANA_API int32_t TovanaOnlineStreamIsEndpoint(const TovanaOnlineRecognizer *recognizer,
                                                const TovanaOnlineStream *stream);

/* Starts the next utterance. After a failed decode, the stream is ready again
 * (see TovanaDecodeOnlineStream for the audio it keeps). */
TOVANA_API void TovanaOnlineStreamReset(const TovanaOnlineRecognizer *recognizer,
                                        const TovanaOnlineStream *stream);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOVANA_C_API_C_API_H_ */

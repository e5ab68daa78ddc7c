/*
 * Puts plain C functions over the C++ recognizer and stream. Creation turns the caller's record
 * into a C++ configuration, with defaults where fields are zero or empty, validates it and returns
 * a heap handle that goes back to the matching destroy function. Feeding, decoding and resetting
 * change the stream behind a handle that C sees as const. Results are copied into a separate
 * record, so they stay readable after the stream moves on or is destroyed. Reading a result also
 * writes the stream's cache without a lock, so one stream's results must be read by one thread at
 * a time.
 */
#include "c-api/c-api.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "csrc/macros.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"

struct TovanaOnlineRecognizer {
  // Const, so only const members of the recognizer can be called through a handle.
  std::unique_ptr<const tovana::OnlineRecognizer> impl;
};

struct TovanaOnlineStream {
  // Constness of the handle stops at this pointer: the stream it owns stays mutable, which lets
  // functions taking a const handle feed, decode and reset it.
  std::unique_ptr<tovana::OnlineStream> impl;
  // The last result built, with its JSON: an unchanged stream (same result
  // version, same recognizer) is answered from here without rebuilding.
  mutable const TovanaOnlineRecognizer *cached_for = nullptr;
  // Has meaning only while cached_for is set. The initial 0 cannot pass for a hit on a new stream,
  // because cached_for starts null.
  mutable uint64_t cached_version = 0;
  mutable tovana::OnlineRecognizerResult cached_result;
  mutable std::string cached_json;
};

namespace {

// NULL and "" are treated alike, so a caller cannot ask for an empty value where a default exists.
// The null test comes first because building a std::string from a null pointer is undefined.
std::string Str(const char *s, const char *if_empty = "") {
  return (s && *s) ? std::string(s) : std::string(if_empty);
}

// Only an exact zero is replaced; a negative value passes through for validation to judge. Or(0,
// 80) gives 80, while Or(-1, 80) stays -1.
template <typename T>
T Or(T value, T if_zero) {
  return value == 0 ? if_zero : value;
}

// Every C entry point runs its body through this: no exception crosses into C.
// A failure is logged in one line and `fallback` returned; the callee leaves
// its stream as it was before the call.
template <typename R, typename F>
R CatchAll(const char *function, R fallback, F &&body) noexcept {
  try {
    return body();
  } catch (const std::exception &e) {
    TOVANA_LOGE("%s failed: %s", function, e.what());
  } catch (...) {
    TOVANA_LOGE("%s failed: unknown exception", function);
  }
  return fallback;
}

template <typename F>
void CatchAll(const char *function, F &&body) noexcept {
  // Three arguments select the overload above; the dummy 0 gives it a return type, so the catch
  // logic exists once.
  CatchAll(function, 0, [&body]() {
    body();
    return 0;
  });
}

// The caller owns the copy and must free it with delete[]. A NUL inside the string is copied too,
// but C code reading the copy as a string stops there.
char *CopyText(const std::string &s) {
  char *p = new char[s.size() + 1];
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// The C record of a result; nothing leaks when an allocation fails midway.
const TovanaOnlineRecognizerResult *MakeResult(const tovana::OnlineRecognizerResult &result,
                                               const std::string &result_json) {
  auto r = std::make_unique<TovanaOnlineRecognizerResult>();
  // count is assigned only when there are tokens, so for an empty result it keeps the zero set
  // here.
  std::memset(r.get(), 0, sizeof(*r));
  std::unique_ptr<char[]> text(CopyText(result.text));
  std::unique_ptr<char[]> json(CopyText(result_json));

  const auto &tokens = result.tokens;
  std::unique_ptr<char[]> buf;
  std::unique_ptr<const char *[]> arr;
  std::unique_ptr<float[]> timestamps;
  if (!tokens.empty()) {
    size_t total = 0;
    // One extra byte per token for its NUL: "he" and "llo" need 3 + 4 = 7 bytes and start at
    // offsets 0 and 3.
    for (const auto &t : tokens) total += t.size() + 1;
    // The trailing () zero-fills the buffer. The loop below copies no terminators, so these zeros
    // are what ends each token.
    buf.reset(new char[total]());
    arr.reset(new const char *[tokens.size()]);
    size_t offset = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      std::memcpy(buf.get() + offset, tokens[i].data(), tokens[i].size());
      arr[i] = buf.get() + offset;
      offset += tokens[i].size() + 1;
    }
    // Times are handed out only when there is exactly one per token. Otherwise the pointer stays
    // NULL, since C code would read count entries from a shorter array.
    if (result.timestamps.size() == tokens.size()) {
      timestamps.reset(new float[tokens.size()]);
      std::memcpy(timestamps.get(), result.timestamps.data(), tokens.size() * sizeof(float));
    }
    r->count = static_cast<int32_t>(tokens.size());
  }
  // Ownership moves to the record only now, after the last allocation. Nothing from here on can
  // throw, so the raw pointers cannot be lost.
  r->text = text.release();
  r->json = json.release();
  r->tokens = buf.release();
  r->tokens_arr = arr.release();
  r->timestamps = timestamps.release();
  return r.release();
}

}  // namespace

namespace tovana {

// Reads c without a null check, so callers test it first. Numbers are defaulted here but not
// range-checked; that is left to Validate.
OnlineRecognizerConfig GetOnlineRecognizerConfig(const TovanaOnlineRecognizerConfig *c) {
  OnlineRecognizerConfig r;
  r.feat_config.sampling_rate = Or(c->feat_config.sampling_rate, 16000);
  r.feat_config.feature_dim = Or(c->feat_config.feature_dim, 80);

  const auto &m = c->model_config;
  auto &mc = r.model_config;
  mc.transducer.encoder = Str(m.transducer.encoder);
  mc.transducer.decoder = Str(m.transducer.decoder);
  mc.transducer.joiner = Str(m.transducer.joiner);
  mc.paraformer.encoder = Str(m.paraformer.encoder);
  mc.paraformer.decoder = Str(m.paraformer.decoder);
  mc.ravel2_ctc.model = Str(m.ravel2_ctc.model);
  mc.tokens = Str(m.tokens);
  mc.num_threads = Or(m.num_threads, 1);
  mc.provider_config.provider = Str(m.provider, "cpu");
  mc.debug = m.debug != 0;
  mc.model_type = Str(m.model_type);
  mc.modeling_unit = Str(m.modeling_unit, "cjkchar");
  mc.bpe_vocab = Str(m.bpe_vocab);
  // The text is taken by length, so it needs no terminating NUL. A null pointer or a size of zero
  // or less leaves tokens_buf as it was constructed.
  if (m.tokens_buf && m.tokens_buf_size > 0) {
    mc.tokens_buf.assign(m.tokens_buf, m.tokens_buf_size);
  }
  mc.nemo_ctc.model = Str(m.nemo_ctc.model);
  mc.t_one_ctc.model = Str(m.t_one_ctc.model);

  r.decoding_method = Str(c->decoding_method, "greedy_search");
  r.max_active_paths = Or(c->max_active_paths, 4);
  r.enable_endpoint = c->enable_endpoint != 0;
  r.endpoint_config.rule1.min_trailing_silence = Or(c->rule1_min_trailing_silence, 2.4f);
  r.endpoint_config.rule2.min_trailing_silence = Or(c->rule2_min_trailing_silence, 1.2f);
  r.endpoint_config.rule3.min_utterance_length = Or(c->rule3_min_utterance_length, 20.0f);
  r.hotwords_file = Str(c->hotwords_file);
  r.hotwords_score = Or(c->hotwords_score, 1.5f);
  r.ctc_fst_decoder_config.graph = Str(c->ctc_fst_decoder_config.graph);
  r.ctc_fst_decoder_config.max_active = Or(c->ctc_fst_decoder_config.max_active, 3000);
  r.rule_fsts = Str(c->rule_fsts);
  r.rule_fars = Str(c->rule_fars);
  // Copied as given, without Or: zero is passed on like any other value.
  r.blank_penalty = c->blank_penalty;
  if (c->hotwords_buf && c->hotwords_buf_size > 0) {
    r.hotwords_buf.assign(c->hotwords_buf, c->hotwords_buf_size);
  }
  r.hr.lexicon = Str(c->hr.lexicon);
  r.hr.rule_fsts = Str(c->hr.rule_fsts);

  // Logged last, so that the dump shows the values in effect with defaults filled in.
  if (mc.debug) TOVANA_LOGE("%s", r.ToString().c_str());
  return r;
}

}  // namespace tovana

const TovanaOnlineRecognizer *TovanaCreateOnlineRecognizer(
    const TovanaOnlineRecognizerConfig *config) {
  if (config == nullptr) {
    TOVANA_LOGE("The configuration is NULL");
    return nullptr;
  }
  // Copying the record may throw too (allocation), so everything runs here.
  try {
    tovana::OnlineRecognizerConfig c = tovana::GetOnlineRecognizerConfig(config);
    // Checked before the recognizer is constructed, so a rejected setting ends here with NULL.
    if (!c.Validate()) {
      TOVANA_LOGE("Errors in config!");
      return nullptr;
    }
    // The handle is held by a unique_ptr while the recognizer is built; if that constructor
    // throws, the handle is freed on the way to the catch.
    auto handle = std::make_unique<TovanaOnlineRecognizer>();
    handle->impl = std::make_unique<const tovana::OnlineRecognizer>(c);
    return handle.release();
  } catch (const std::exception &e) {
    TOVANA_LOGE("Failed to create OnlineRecognizer: %s", e.what());
    return nullptr;
  }
}

void TovanaDestroyOnlineRecognizer(const TovanaOnlineRecognizer *recognizer) {
  delete recognizer;
}

const TovanaOnlineStream *TovanaCreateOnlineStream(const TovanaOnlineRecognizer *recognizer) {
  if (recognizer == nullptr) return nullptr;
  // The cast fixes the return type R. A bare nullptr would deduce std::nullptr_t, to which a
  // handle cannot convert.
  return CatchAll(__func__, static_cast<const TovanaOnlineStream *>(nullptr), [&]() {
    auto handle = std::make_unique<TovanaOnlineStream>();
    handle->impl = recognizer->impl->CreateStream();
    return static_cast<const TovanaOnlineStream *>(handle.release());
  });
}

void TovanaDestroyOnlineStream(const TovanaOnlineStream *stream) { delete stream; }

void TovanaOnlineStreamAcceptWaveform(const TovanaOnlineStream *stream, int32_t sample_rate,
                                      const float *samples, int32_t n) {
  if (stream == nullptr) return;
  // NULL samples are accepted with n = 0 but dropped with n = 160. The test runs before the stream
  // is touched, so a rejected buffer leaves no trace in it.
  if (n < 0 || (samples == nullptr && n > 0) || !tovana::IsSupportedSamplingRate(sample_rate)) {
    TOVANA_LOGE("Ignore invalid samples: sample_rate %d, samples %p, n %d", sample_rate,
                static_cast<const void *>(samples), n);
    return;
  }
  CatchAll(__func__, [&]() { stream->impl->AcceptWaveform(sample_rate, samples, n); });
}

int32_t TovanaIsOnlineStreamReady(const TovanaOnlineRecognizer *recognizer,
                                  const TovanaOnlineStream *stream) {
  if (recognizer == nullptr || stream == nullptr) return 0;
  // An exception counts as not ready, which ends a caller's "while ready, decode" loop.
  return CatchAll(__func__, 0,
                  [&]() { return recognizer->impl->IsReady(stream->impl.get()) ? 1 : 0; });
}

void TovanaDecodeOnlineStream(const TovanaOnlineRecognizer *recognizer,
                              const TovanaOnlineStream *stream) {
  if (recognizer == nullptr || stream == nullptr) return;
  // Decoding takes a chunk of frames; without them the back end would read
  // frames that do not exist. A failed decode is the recognizer's to handle.
  CatchAll(__func__, [&]() {
    if (!recognizer->impl->IsReady(stream->impl.get())) return;
    tovana::OnlineStream *s = stream->impl.get();
    // DecodeStreams takes an array of stream pointers; the address of the local s serves as an
    // array of one.
    recognizer->impl->DecodeStreams(&s, 1);
  });
}

const TovanaOnlineRecognizerResult *TovanaGetOnlineStreamResult(
    const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  if (recognizer == nullptr || stream == nullptr) return nullptr;
  return CatchAll(__func__, static_cast<const TovanaOnlineRecognizerResult *>(nullptr), [&]() {
    tovana::OnlineStream *s = stream->impl.get();
    // Read before GetResult so that the comparison after it can tell whether that call changed the
    // stream.
    const uint64_t version = s->ResultVersion();
    if (stream->cached_for != recognizer || stream->cached_version != version) {
      // Result and JSON are built in locals first. If either step throws, the previous cache entry
      // is still whole and still matches its own version.
      tovana::OnlineRecognizerResult result = recognizer->impl->GetResult(s);
      std::string json = result.AsJsonString();
      stream->cached_for = nullptr;  // valid again only once both are stored
      stream->cached_result = std::move(result);
      stream->cached_json = std::move(json);
      // A back end whose GetResult touched the stream is not cached.
      if (s->ResultVersion() == version) {
        stream->cached_for = recognizer;
        stream->cached_version = version;
      }
    }
    // Correct even when the result was not marked as cached, because both fields were just
    // refilled. Each call returns a new record that the caller must destroy.
    return MakeResult(stream->cached_result, stream->cached_json);
  });
}

// The entries of tokens_arr point into the tokens buffer, so only the array itself is freed, not
// its elements. Each delete[] matches a new[] in MakeResult.
void TovanaDestroyOnlineRecognizerResult(const TovanaOnlineRecognizerResult *r) {
  if (r == nullptr) return;
  delete[] r->text;
  delete[] r->json;
  delete[] r->tokens;
  delete[] r->tokens_arr;
  delete[] r->timestamps;
  delete r;
}

int32_t TovanaOnlineStreamIsEndpoint(const TovanaOnlineRecognizer *recognizer,
                                     const TovanaOnlineStream *stream) {
  if (recognizer == nullptr || stream == nullptr) return 0;
  // An exception is reported as no endpoint.
  return CatchAll(__func__, 0,
                  [&]() { return recognizer->impl->IsEndpoint(stream->impl.get()) ? 1 : 0; });
}

void TovanaOnlineStreamReset(const TovanaOnlineRecognizer *recognizer,
                             const TovanaOnlineStream *stream) {
  if (recognizer == nullptr || stream == nullptr) return;
  // The cached result is not cleared here; a later read rebuilds it only if the stream's result
  // version has changed.
  CatchAll(__func__, [&]() { recognizer->impl->Reset(stream->impl.get()); });
}

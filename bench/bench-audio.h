// Synthetic speech-like audio for the model benchmarks: a tone whose pitch and
// level change every 0.25 s, plus noise, so a random network's output varies
// from frame to frame as with speech; and the C configuration of a fixture.
#ifndef TOVANA_BENCH_BENCH_AUDIO_H_
#define TOVANA_BENCH_BENCH_AUDIO_H_

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "c-api/c-api.h"

namespace tovana_bench {

inline std::vector<float> SpeechLike(double seconds, int32_t rate = 16000) {
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  uint32_t seed = 15;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24);  // [0, 1)
  };
  const size_t part = static_cast<size_t>(rate / 4);
  double freq = 200, level = 0.1, phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (i % part == 0) {
      freq = 100 + 3000 * next();
      level = next() < 0.2 ? 0.0 : 0.05 + 0.25 * next();
    }
    phase += 2 * M_PI * freq / rate;
    x[i] = static_cast<float>(level * std::sin(phase) + 0.02 * (next() - 0.5));
  }
  return x;
}

// The C configuration of the transducer whose files are in `dir` (ending in
// "/"), one inference thread. It points into `paths`, which must outlive it.
struct TransducerPaths {
  explicit TransducerPaths(const std::string &dir)
      : encoder(dir + "encoder.onnx"),
        decoder(dir + "decoder.onnx"),
        joiner(dir + "joiner.onnx"),
        tokens(dir + "tokens.txt") {}
  std::string encoder, decoder, joiner, tokens;
};

inline TovanaOnlineRecognizerConfig TransducerConfig(const TransducerPaths &paths) {
  TovanaOnlineRecognizerConfig config{};
  config.model_config.transducer.encoder = paths.encoder.c_str();
  config.model_config.transducer.decoder = paths.decoder.c_str();
  config.model_config.transducer.joiner = paths.joiner.c_str();
  config.model_config.tokens = paths.tokens.c_str();
  config.model_config.num_threads = 1;
  return config;
}

}  // namespace tovana_bench

#endif  // TOVANA_BENCH_BENCH_AUDIO_H_

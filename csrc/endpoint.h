// Decides whether the current segment of a stream has ended.
#ifndef TOVANA_CSRC_ENDPOINT_H_
#define TOVANA_CSRC_ENDPOINT_H_

#include <cstdint>

#include "csrc/endpoint-config.h"

namespace tovana {

class Endpoint {
 public:
  explicit Endpoint(const EndpointConfig &config) : config_(config) {}

  // Durations are computed in single precision: 240 frames of 0.01 s are just
  // below 2.4 s, which decides where a default rule first fires.
  bool IsEndpoint(int32_t num_frames_decoded, int32_t trailing_silence_frames,
                  float frame_shift_in_seconds) const;

 private:
  EndpointConfig config_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ENDPOINT_H_

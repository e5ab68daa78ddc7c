// In-place normalisations of a block of feature frames (rows of dim values) that
// some models expect. Each call uses the statistics of its own block only.
#ifndef TOVANA_CSRC_FEATURE_NORMALIZATION_H_
#define TOVANA_CSRC_FEATURE_NORMALIZATION_H_

#include <cstdint>

namespace tovana {

// Whisper-style mel power -> log10, clamped to 8 below the block's maximum,
// then (v + 4) / 4. An empty block is left unchanged.
void NormalizeWhisperFeatures(float *features, int32_t num_frames, int32_t dim);

// Per dimension: subtract the block mean, divide by (standard deviation + 1e-5),
// the variance taken over num_frames (not num_frames - 1).
void NormalizePerFeature(float *features, int32_t num_frames, int32_t dim);

}  // namespace tovana

#endif  // TOVANA_CSRC_FEATURE_NORMALIZATION_H_

// "Features" that are the frame's samples themselves, for models that read audio
// directly. The frame options are expected to leave the samples unchanged
// (rectangular window, no dither, pre-emphasis or DC removal).
#ifndef TOVANA_FBANK_RAW_SAMPLES_H_
#define TOVANA_FBANK_RAW_SAMPLES_H_

#include <cstdint>
#include <vector>

#include "fbank/feature-window.h"

namespace pnf {

struct RawSamplesOptions {
  FrameOptions frame_opts;
  // Values per frame. When it differs from the frame length by rounding, the
  // samples that fit are copied and the rest is zero.
  int32_t dim = 0;
};

class RawSamplesComputer {
 public:
  using Options = RawSamplesOptions;

  explicit RawSamplesComputer(const RawSamplesOptions &opts) : opts_(opts) {}

  int32_t Dim() const { return opts_.dim; }
  bool NeedRawLogEnergy() const { return false; }
  const FrameOptions &GetFrameOptions() const { return opts_.frame_opts; }

  // feature has Dim values, zeroed by the caller.
  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

 private:
  RawSamplesOptions opts_;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_RAW_SAMPLES_H_

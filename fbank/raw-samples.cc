/*
 * Copies the leading samples of a frame into its feature row, as many as both the window and dim
 * hold.
 */
#include "fbank/raw-samples.h"

#include <algorithm>

namespace pnf {

void RawSamplesComputer::Compute(float /*signal_raw_log_energy*/, float /*vtln_warp*/,
                                 std::vector<float> *signal_frame, float *feature) {
  const int32_t n = std::min(opts_.frame_opts.WindowSize(), opts_.dim);
  if (n > 0) std::copy(signal_frame->begin(), signal_frame->begin() + n, feature);
}

}  // namespace pnf

/*
 * Checks the WeNet CTC settings and renders them as text; Validate stops at the first bad field,
 * logs it and returns false, while ToString checks nothing.
 */
#include "csrc/online-wenet-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineWenetCtcModelConfig::Validate() const {
  if (!FileExists(model)) {
    TOVANA_LOGE("WeNet CTC model '%s' does not exist", model.c_str());
    return false;
  }
  if (chunk_size <= 0) {
    TOVANA_LOGE(
        "Please specify a positive value for --wenet-ctc-chunk-size. Currently "
        "given: %d",
        chunk_size);
    return false;
  }
  // Zero is refused along with negatives, because the attention cache is sized by chunk_size times
  // this count: 16 x 4 gives 64 entries.
  if (num_left_chunks <= 0) {
    TOVANA_LOGE(
        "Please specify a positive value for --wenet-ctc-num-left-chunks. "
        "Currently given: %d. Note that if you want to use -1, please consider "
        "using a non-streaming model.",
        num_left_chunks);
    return false;
  }
  return true;
}

std::string OnlineWenetCtcModelConfig::ToString() const {
  return ConfigText("OnlineWenetCtcModelConfig")
      .Quoted("model", model)
      .Add("chunk_size", chunk_size)
      .Add("num_left_chunks", num_left_chunks)
      .Finish();
}

}  // namespace tovana

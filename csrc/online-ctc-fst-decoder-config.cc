#include "csrc/online-ctc-fst-decoder-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "peltofst/csrc/pelto-io.h"

namespace tovana {

// The faster decoder always keeps at least this many active tokens; a smaller
// limit would make it throw when a stream is created.
static constexpr int32_t kMinActive = 20;

bool OnlineCtcFstDecoderConfig::Validate() const {
  if (graph.empty()) return true;
  // The pipe, standard-input and offset forms of FST names are for direct
  // callers of the FST helpers; a configured graph is a plain file.
  if (!peltofst::IsPlainFileRxfilename(graph)) {
    TOVANA_LOGE(
        "graph: '%s' is not a plain file name (command pipes, standard input and file "
        "offsets are not accepted here)",
        graph.c_str());
    return false;
  }
  if (!FileExists(graph)) {
    TOVANA_LOGE("graph: '%s' does not exist", graph.c_str());
    return false;
  }
  if (max_active <= kMinActive) {
    TOVANA_LOGE("max_active must be > %d. Given: %d", kMinActive, max_active);
    return false;
  }
  return true;
}

std::string OnlineCtcFstDecoderConfig::ToString() const {
  return ConfigText("OnlineCtcFstDecoderConfig")
      .Quoted("graph", graph)
      .Add("max_active", max_active)
      .Finish();
}

}  // namespace tovana

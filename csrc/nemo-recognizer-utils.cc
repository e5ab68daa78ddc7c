/*
 * Loads the token table of a NeMo-style model, checks it against the model's vocabulary size and
 * fills in the matching feature settings.
 */
#include "csrc/nemo-recognizer-utils.h"

#include <stdexcept>
#include <string>

namespace tovana {

SymbolTable LoadNeMoTokens(const OnlineModelConfig &config) {
  if (!config.tokens_buf.empty()) return SymbolTable(config.tokens_buf, false);
  return SymbolTable(config.tokens, true);
}

void CheckNeMoTokens(const SymbolTable &sym, int32_t vocab_size) {
  if (!sym.Contains("<blk>")) {
    throw std::runtime_error("tokens.txt does not include the blank token <blk>");
  }
  // 64-bit: the id comes from the file.
  if (static_cast<int64_t>(sym.GetId("<blk>")) + 1 != vocab_size) {
    // With a vocab_size of 1025 the blank must have id 1024.
    throw std::runtime_error("<blk> is not the last token!");
  }
  // The blank's id alone does not show that the table is complete: one with other tokens missing
  // passes the check above, so the count is compared too.
  if (sym.NumSymbols() != vocab_size) {
    throw std::runtime_error("number of lines in tokens.txt " +
                             std::to_string(sym.NumSymbols()) + " != " +
                             std::to_string(vocab_size) + " (vocab_size)");
  }
}

void SetNeMoFrontEnd(int32_t feature_dim, const std::string &normalize_type,
                     FeatureExtractorConfig *config) {
  config->feature_dim = feature_dim;
  config->low_freq = 0;
  config->high_freq = 8000;
  config->librosa_style = true;
  config->remove_dc_offset = false;
  config->window_type = "hann";
  config->dither = 0;
  config->nemo_normalize_type = normalize_type;
}

}  // namespace tovana

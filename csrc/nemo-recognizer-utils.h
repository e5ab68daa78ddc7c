// Set-up steps shared by the two NeMo-style back ends: the token table, its
// checks against the model, and the front-end settings these models expect.
#ifndef TOVANA_CSRC_NEMO_RECOGNIZER_UTILS_H_
#define TOVANA_CSRC_NEMO_RECOGNIZER_UTILS_H_

#include <cstdint>
#include <string>

#include "csrc/feature-extractor-config.h"
#include "csrc/online-model-config.h"
#include "csrc/symbol-table.h"

namespace tovana {

// From `tokens_buf` when it is set, else from the file `tokens`.
SymbolTable LoadNeMoTokens(const OnlineModelConfig &config);

// The blank "<blk>" must be in the table, be the last id of the vocabulary,
// and the table must hold exactly vocab_size ids; otherwise throws
// std::runtime_error with the reason (a caller's mistake, found at creation).
void CheckNeMoTokens(const SymbolTable &sym, int32_t vocab_size);

// Librosa-style mel banks from 0 to 8000 Hz over a Hann window, no DC
// removal, no dither, `feature_dim` bins; the normalisation type is recorded.
void SetNeMoFrontEnd(int32_t feature_dim, const std::string &normalize_type,
                     FeatureExtractorConfig *config);

}  // namespace tovana

#endif  // TOVANA_CSRC_NEMO_RECOGNIZER_UTILS_H_

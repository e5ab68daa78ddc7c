// Back end of the streaming NeMo transducers: cache-aware encoder states per
// stream, greedy or modified beam search, language prompts and language tags
// of multilingual models.
#ifndef TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_
#define TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "csrc/endpoint.h"
#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-nemo-decoder.h"
#include "csrc/online-transducer-nemo-model.h"
#include "csrc/symbol-table.h"

namespace vennik {
class BpeTokenizer;
}  // namespace vennik

namespace tovana {

// '<en>', '<yue>', '<en-US>': "<", two or three ASCII lower-case letters, and
// either ">" or "-", two upper-case letters and ">".
bool IsLanguageTag(const std::string &symbol);

// `result` without the tokens in `ids`; every list as long as the tokens is
// filtered the same way, any other is copied whole.
OnlineTransducerDecoderResult RemoveLanguageTokens(const OnlineTransducerDecoderResult &result,
                                                   const std::unordered_set<int64_t> &ids);

class OnlineRecognizerTransducerNeMoImpl : public OnlineRecognizerImpl {
 public:
  // Throws std::runtime_error for a decoding method it does not offer, a
  // language model with beam search, a token table that does not match the
  // model, and with beam search an unknown modeling unit, a missing BPE
  // vocabulary or a hotwords file that cannot be opened.
  explicit OnlineRecognizerTransducerNeMoImpl(const OnlineRecognizerConfig &config);
  ~OnlineRecognizerTransducerNeMoImpl() override;

  // A stream whose hotwords ("/" separates phrases) come before the
  // configured ones.
  std::unique_ptr<OnlineStream> CreateStream(const std::string &hotwords) const override;
  std::unique_ptr<OnlineStream> CreateStream() const override;
  bool IsReady(OnlineStream *s) const override;
  void DecodeStreams(OnlineStream **ss, int32_t n) const override;
  OnlineRecognizerResult GetResult(OnlineStream *s) const override;
  bool IsEndpoint(OnlineStream *s) const override;
  void Reset(OnlineStream *s) const override;

  const OnlineRecognizerConfig &Config() const { return config_; }
  const std::unordered_set<int64_t> &LanguageTokenIds() const { return language_token_ids_; }

 private:
  void PostInit();
  void InitHotwords();
  void InitHotwordsFromBufStr();
  void BuildHotwordsGraph(std::istream &is);
  void CollectLanguageTokenIds();
  std::vector<int64_t> CollectLanguagePromptIds(OnlineStream **ss, int32_t n) const;
  void InitStream(OnlineStream *s) const;

  OnlineRecognizerConfig config_;
  SymbolTable sym_;
  std::unique_ptr<OnlineTransducerNeMoModel> model_;
  std::unordered_set<int64_t> language_token_ids_;
  std::vector<std::vector<int32_t>> hotwords_;
  std::vector<float> boost_scores_;
  ContextGraphPtr hotwords_graph_;
  std::unique_ptr<vennik::BpeTokenizer> bpe_encoder_;
  std::unique_ptr<OnlineTransducerNeMoDecoder> decoder_;
  Endpoint endpoint_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_

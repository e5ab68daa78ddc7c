#include "csrc/online-ctc-fst-decoder.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/macros.h"
#include "csrc/read-linear-path.h"
#include "fst/vector-fst.h"
#include "pelto-decoder/csrc/decodable-ctc.h"
#include "pelto-decoder/csrc/faster-decoder.h"
#include "peltofst/csrc/fst-io.h"

namespace tovana {

namespace {

void DeleteFasterDecoder(pelto_decoder::FasterDecoder *d) { delete d; }

// One stream's chunk of scores [num_frames, vocab_size].
void DecodeCtcFstStream(const float *log_probs, int32_t num_frames, int32_t vocab_size,
                        OnlineCtcDecoderResult *result, OnlineStream *s, int32_t blank_id) {
  int32_t &processed = s->GetFasterDecoderProcessedFrames();
  pelto_decoder::FasterDecoder *decoder = s->GetFasterDecoder();
  pelto_decoder::DecodableCtc decodable(log_probs, num_frames, vocab_size, processed);
  if (processed == 0) decoder->InitDecoding();
  decoder->AdvanceDecoding(&decodable);
  processed += num_frames;

  // The result is rebuilt from the whole path since the segment start, so
  // earlier tokens may change when a better path turns up. Without a final
  // state reached, or without a readable path, the last result stays.
  if (!decoder->ReachedFinal()) return;
  pelto_decoder::Lattice lattice;
  if (!decoder->GetBestPath(&lattice, true)) return;
  std::vector<int32_t> isymbols, osymbols;
  if (!ReadLinearPath(lattice, &isymbols, &osymbols, nullptr)) return;

  std::vector<int64_t> tokens;
  std::vector<int32_t> timestamps;
  int64_t prev = -1;
  int32_t num_trailing_blanks = 0;
  for (size_t t = 0; t < isymbols.size(); ++t) {
    const int64_t id = isymbols[t] - 1;
    if (id == blank_id) {
      ++num_trailing_blanks;
    } else {
      num_trailing_blanks = 0;
      if (id != prev) {
        tokens.push_back(id);
        timestamps.push_back(static_cast<int32_t>(t));
      }
    }
    prev = id;
  }
  result->tokens = std::move(tokens);
  result->timestamps = std::move(timestamps);
  result->words = std::move(osymbols);
  result->num_trailing_blanks = num_trailing_blanks;
}

}  // namespace

class OnlineCtcFstDecoder::Impl {
 public:
  Impl(const OnlineCtcFstDecoderConfig &config, int32_t blank_id)
      : config_(config),
        options_(16, config.max_active, 20, 0.5f, 2),
        fst_(peltofst::ReadGraph(config.graph)),
        blank_id_(blank_id) {
    if (!fst_) {
      throw std::runtime_error("Cannot read the decoding graph '" + config.graph + "'");
    }
    if (fst_->Start() == fst::kNoStateId) {
      throw std::runtime_error("The decoding graph '" + config.graph + "' has no start state");
    }
    max_input_label_ = peltofst::MaxInputLabel(*fst_);
    // Label k reads the score of token k - 1: a negative one would read
    // before the scores.
    for (fst::StateIterator<fst::Fst<fst::StdArc>> siter(*fst_); !siter.Done(); siter.Next()) {
      for (fst::ArcIterator<fst::Fst<fst::StdArc>> aiter(*fst_, siter.Value()); !aiter.Done();
           aiter.Next()) {
        if (aiter.Value().ilabel < 0) {
          throw std::runtime_error("The decoding graph '" + config.graph +
                                   "' has a negative input label");
        }
      }
    }
  }

  OnlineCtcFstDecoderConfig config_;
  pelto_decoder::FasterDecoderOptions options_;
  std::unique_ptr<fst::Fst<fst::StdArc>> fst_;
  int32_t blank_id_;
  int32_t max_input_label_ = 0;
};

OnlineCtcFstDecoder::OnlineCtcFstDecoder(const OnlineCtcFstDecoderConfig &config,
                                         int32_t blank_id)
    : impl_(std::make_unique<Impl>(config, blank_id)) {}

OnlineCtcFstDecoder::~OnlineCtcFstDecoder() = default;

int32_t OnlineCtcFstDecoder::MaxInputLabel() const { return impl_->max_input_label_; }

FasterDecoderPtr OnlineCtcFstDecoder::CreateFasterDecoder() const {
  return FasterDecoderPtr(new pelto_decoder::FasterDecoder(*impl_->fst_, impl_->options_),
                          &DeleteFasterDecoder);
}

void OnlineCtcFstDecoder::Decode(const float *log_probs, int32_t batch_size, int32_t num_frames,
                                 int32_t vocab_size,
                                 std::vector<OnlineCtcDecoderResult> *results,
                                 OnlineStream **streams, int32_t n) {
  if (batch_size != static_cast<int32_t>(results->size())) {
    TOVANA_FATAL("Size mismatch! log_probs.size(0) %d, results.size(0): %d", batch_size,
                 static_cast<int32_t>(results->size()));
  }
  if (batch_size != n) {
    TOVANA_FATAL("Size mismatch! log_probs.size(0) %d, n: %d", batch_size, n);
  }
  const size_t stride = static_cast<size_t>(num_frames) * vocab_size;
  // All or nothing: when the search of one stream throws, every stream's
  // search goes back to where the call found it. The checkpoints are all
  // taken before anything is decoded, so a stream that occurs twice has two
  // equal ones, and they may end in any order.
  std::vector<pelto_decoder::FasterDecoder::Checkpoint> checkpoints;
  std::vector<int32_t> processed;
  checkpoints.reserve(n);
  processed.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    processed.push_back(streams[i]->GetFasterDecoderProcessedFrames());
    checkpoints.emplace_back(streams[i]->GetFasterDecoder());
  }
  try {
    for (int32_t i = 0; i < n; ++i) {
      DecodeCtcFstStream(log_probs + i * stride, num_frames, vocab_size, &(*results)[i],
                         streams[i], impl_->blank_id_);
    }
  } catch (...) {
    for (int32_t i = 0; i < n; ++i) streams[i]->GetFasterDecoderProcessedFrames() = processed[i];
    throw;  // the checkpoints roll the decoders back
  }
  for (auto &c : checkpoints) c.Commit();
}

}  // namespace tovana

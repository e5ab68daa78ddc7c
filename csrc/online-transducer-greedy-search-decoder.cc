/*
 * Searches a batch frame by frame, taking the best-scoring token of each stream. Each chunk starts
 * from the decoder outputs saved in the results, or from a decoder run on their tokens if one is
 * absent. The joiner combines a frame with the decoder output, and a new token causes another
 * decoder run before the next frame. At the end the decoder outputs and frame offsets are stored
 * back, so the same results must be passed with the stream's next chunk.
 */
#include "csrc/online-transducer-greedy-search-decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "csrc/macros.h"
#include "csrc/math.h"
#include "csrc/online-transducer-model.h"
#include "csrc/onnx-utils.h"

namespace tovana {

OnlineTransducerDecoderResult OnlineTransducerGreedySearchDecoder::InitialResult() const {
  int32_t context_size = model_->ContextSize();
  OnlineTransducerDecoderResult r;
  // A context size of 2 gives {-1, 0}. The size must be at least 1, because back() on an empty
  // vector is undefined.
  r.tokens.resize(context_size, -1);
  r.tokens.back() = 0;  // blank
  return r;
}

OnlineTransducerDecoderResult OnlineTransducerGreedySearchDecoder::FinalPath(
    const OnlineTransducerDecoderResult &r) const {
  // Drops the padding that InitialResult put in front, so only emitted tokens remain.
  return PathAfterContext(r, r.tokens, static_cast<size_t>(model_->ContextSize()));
}

void OnlineTransducerGreedySearchDecoder::Decode(
    Ort::Value encoder_out, std::vector<OnlineTransducerDecoderResult> *results) {
  std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const int32_t batch_size = static_cast<int32_t>(shape[0]);
  const int32_t num_frames = static_cast<int32_t>(shape[1]);
  auto &r = *results;
  if (batch_size != static_cast<int32_t>(r.size())) {
    TOVANA_FATAL("Size mismatch! encoder_out.size(0) %d, result.size(0): %d", batch_size,
                 static_cast<int32_t>(r.size()));
  }
  const int32_t vocab_size = model_->VocabSize();
  OrtAllocator *allocator = model_->Allocator();

  // Start from the decoder outputs kept by the streams when all have one.
  bool all_have_decoder_out = std::all_of(
      r.begin(), r.end(), [](const auto &x) { return static_cast<bool>(x.decoder_out); });
  Ort::Value decoder_out{nullptr};
  if (all_have_decoder_out && batch_size > 0) {
    std::vector<int64_t> out_shape =
        r[0].decoder_out.GetTensorTypeAndShapeInfo().GetShape();
    out_shape[0] = batch_size;
    decoder_out = Ort::Value::CreateTensor<float>(allocator, out_shape.data(), out_shape.size());
    // The row length comes from the first stream, so the others must hold outputs of the same
    // size. With 512 values per row, stream 2 is written at offset 1024.
    const size_t row = r[0].decoder_out.GetTensorTypeAndShapeInfo().GetElementCount();
    float *dst = decoder_out.GetTensorMutableData<float>();
    for (int32_t i = 0; i < batch_size; ++i) {
      std::memcpy(dst + i * row, r[i].decoder_out.GetTensorData<float>(), row * sizeof(float));
    }
  } else {
    // One stream without a saved output is enough to recompute the whole batch from the tokens.
    decoder_out = model_->RunDecoder(model_->BuildDecoderInput(r));
  }

  // The joiner reads each frame as a view: of encoder_out itself for one
  // stream, of one [T, N, C] copy of it for several.
  const int64_t dim = shape[2];
  const size_t frame_size = static_cast<size_t>(batch_size) * dim;
  float *frames = encoder_out.GetTensorMutableData<float>();
  std::vector<float> by_frame;
  // The joiner needs the same frame of all streams side by side, but encoder_out stores each
  // stream's frames together. With N=2, T=3, C=4, frame 1 of stream 1 is read at (1*3+1)*4 = 16
  // and written at 1*8+1*4 = 12.
  if (batch_size > 1) {
    by_frame.resize(frame_size * num_frames);
    for (int32_t i = 0; i < batch_size; ++i) {
      for (int32_t t = 0; t < num_frames; ++t) {
        const float *row = frames + (static_cast<size_t>(i) * num_frames + t) * dim;
        std::copy(row, row + dim, by_frame.data() + t * frame_size + i * dim);
      }
    }
    frames = by_frame.data();
  }
  auto memory = encoder_out.GetTensorMemoryInfo();
  const int64_t frame_shape[] = {batch_size, dim};

  for (int32_t t = 0; t < num_frames; ++t) {
    // The tensor borrows its memory, so encoder_out or by_frame must stay alive and unresized
    // throughout the loop.
    Ort::Value frame = Ort::Value::CreateTensor(memory, frames + t * frame_size, frame_size,
                                                frame_shape, 2);
    Ort::Value logits = model_->RunJoiner(std::move(frame), View(&decoder_out));
    float *p = logits.GetTensorMutableData<float>();

    bool emitted = false;
    for (int32_t i = 0; i < batch_size; ++i, p += vocab_size) {
      auto &ri = r[i];
      // Blank is token 0 here. The penalty must come before ArgMax to affect the choice.
      if (blank_penalty_ > 0) p[0] -= blank_penalty_;
      int32_t y = ArgMax(p, vocab_size);
      // The unknown token is handled like blank: it is not emitted and it lengthens the trailing
      // blank run.
      if (y != 0 && y != unk_id_) {
        emitted = true;
        ri.tokens.push_back(y);
        // With 16 frames searched earlier, a token at t = 3 gets timestamp 19.
        ri.timestamps.push_back(t + ri.frame_offset);
        ri.num_trailing_blanks = 0;
        // The temperature shapes only the reported probability.
        for (int32_t k = 0; k < vocab_size; ++k) p[k] /= temperature_scale_;
        LogSoftmax(p, vocab_size);
        ri.ys_probs.push_back(p[y]);
      } else {
        ++ri.num_trailing_blanks;
      }
    }
    // Runs once for the whole batch, after all streams have handled this frame. When none emitted
    // a token the contexts are unchanged, so the old output still holds.
    if (emitted) decoder_out = model_->RunDecoder(model_->BuildDecoderInput(r));
  }

  // Keep each stream's decoder output for its next chunk.
  if (batch_size > 0) {
    std::vector<int64_t> out_shape = decoder_out.GetTensorTypeAndShapeInfo().GetShape();
    const int64_t row = out_shape[1];
    const float *src = decoder_out.GetTensorData<float>();
    for (int32_t i = 0; i < batch_size; ++i) {
      // A tensor is created only for a stream without one; otherwise the existing one is
      // overwritten in place.
      if (!r[i].decoder_out) {
        int64_t one_shape[] = {1, row};
        r[i].decoder_out = Ort::Value::CreateTensor<float>(allocator, one_shape, 2);
      }
      std::memcpy(r[i].decoder_out.GetTensorMutableData<float>(), src + i * row,
                  row * sizeof(float));
    }
  }
  // Advanced only after the frame loop, since the timestamps above need the offset of the chunk's
  // start.
  for (auto &ri : r) ri.frame_offset += num_frames;
}

}  // namespace tovana

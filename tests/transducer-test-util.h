// Checks shared by the tests of the transducer encoder families.
#ifndef TOVANA_TESTS_TRANSDUCER_TEST_UTIL_H_
#define TOVANA_TESTS_TRANSDUCER_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "csrc/online-recognizer-impl.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-model.h"
#include "tests/tensor-test-util.h"
#include "tests/test_util.h"

namespace tovana::test {

// The decoder, joiner and tokens of the Ravel2 tone fixture go with every
// encoder family.
OnlineModelConfig Config(const std::string &encoder,
                         const std::string &decoder = FixturePath("ravel2-transducer/decoder.onnx"));

bool IsInt64(const Ort::Value &v);
// The elements of a float32 or int64 tensor.
std::vector<double> Values(const Ort::Value &v);
// Gives every element of stream j's state k a value that names j, k and its place.
void Mark(std::vector<Ort::Value> *states, int32_t j);

// Three streams with marked states through StackStates, one encoder call and
// UnStackStates: each gets its own states back plus one, with batch axes of
// size 1. `axes` are the batch axes of the family's states. Returns the
// encoder output.
Ort::Value ExpectRoundTrip(OnlineTransducerModel *model, const std::vector<int32_t> &axes,
                           const std::vector<int64_t> &processed_frames = {0, 32, 96});

// One state of a stream: its place, shape, batch axis and element type.
struct StateCheck {
  size_t index;
  std::vector<int64_t> shape;
  int32_t axis;
  bool int64 = false;
};

// The initial states: their number, all zero, the checked ones with their
// shapes and types, and their batch axes (two streams stacked and split).
void ExpectInitStates(OnlineTransducerModel *model, size_t num_states,
                      const std::vector<StateCheck> &checks);

// IsReady, GetResult and IsEndpoint only read the stream: its result version
// stays, so callers may reuse what they built from it.
void ExpectReadsKeepResultVersion(const OnlineRecognizerImpl &impl, OnlineStream *s);

}  // namespace tovana::test

#endif  // TOVANA_TESTS_TRANSDUCER_TEST_UTIL_H_

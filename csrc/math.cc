#include "csrc/math.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace tovana {

int32_t ArgMax(const float *values, int32_t n) {
  return static_cast<int32_t>(std::max_element(values, values + n) - values);
}

namespace {

template <typename T>
std::vector<int32_t> TopkIndexOf(const T *values, int32_t n, int32_t k) {
  if (n <= 0 || k <= 0) return {};
  k = std::min(k, n);

  // A heap selection: a later index enters only when strictly greater than
  // the smallest value held, so it never displaces an equal value already
  // held. Which of several equal smallest values an entering index evicts,
  // and the order of equal values in the result, are the heap's: an earlier
  // index may lose its place to a later equal one that was held with it.
  // These are the steps of std::partial_sort over the indices 0 .. n - 1 (and
  // so its order among equal values), without writing out all n indices:
  // slot k takes the entering index and pop_heap sifts it in.
  auto greater = [values](int32_t a, int32_t b) { return values[a] > values[b]; };
  std::vector<int32_t> index(k + 1);
  std::iota(index.begin(), index.begin() + k, 0);
  std::make_heap(index.begin(), index.begin() + k, greater);
  T smallest = values[index[0]];
  auto enter = [&](int32_t i) {
    if (values[i] > smallest) {
      index[k] = i;
      std::pop_heap(index.begin(), index.end(), greater);
      smallest = values[index[0]];
    }
  };
  // Most values enter nothing: a block of them is first tested as a whole,
  // in one vector comparison, and walked only when one of them would enter.
  constexpr int32_t kBlock = 8;
  int32_t i = k;
  for (; i + kBlock <= n; i += kBlock) {
    bool any = false;
    for (int32_t j = 0; j != kBlock; ++j) any |= values[i + j] > smallest;
    if (!any) continue;
    for (int32_t j = 0; j != kBlock; ++j) enter(i + j);
  }
  for (; i < n; ++i) enter(i);
  index.resize(k);
  std::sort_heap(index.begin(), index.end(), greater);
  return index;
}

}  // namespace

std::vector<int32_t> TopkIndex(const float *values, int32_t n, int32_t k) {
  return TopkIndexOf(values, n, k);
}

std::vector<int32_t> TopkIndex(const double *values, int32_t n, int32_t k) {
  return TopkIndexOf(values, n, k);
}

namespace {

// The largest of values[0 .. n - 1], n >= 1, kept in eight lanes that the
// compiler runs as one vector. Without NaNs it is the value std::max_element
// finds; with one, LogSoftmax gives the same NaNs whatever the maximum, since
// the sum takes the first NaN's and every output the sum's or its own.
float MaxValue(const float *values, int32_t n) {
  constexpr int32_t kLanes = 8;
  if (n < kLanes) return *std::max_element(values, values + n);
  float lanes[kLanes];
  std::copy(values, values + kLanes, lanes);
  int32_t i = kLanes;
  for (; i + kLanes <= n; i += kLanes) {
    for (int32_t j = 0; j != kLanes; ++j) {
      lanes[j] = values[i + j] > lanes[j] ? values[i + j] : lanes[j];
    }
  }
  float m = lanes[0];
  for (int32_t j = 1; j != kLanes; ++j) m = lanes[j] > m ? lanes[j] : m;
  for (; i != n; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

}  // namespace

void LogSoftmax(float *values, int32_t n) {
  const float max_value = MaxValue(values, n);
  // Single precision, in index order. The exponentials of a block are taken
  // first and summed after: a sum carried across the exp calls would live in
  // memory, and its every step would wait for a store and a load.
  constexpr int32_t kBlock = 64;
  float e[kBlock];
  float sum = 0;
  for (int32_t start = 0; start < n; start += kBlock) {
    const int32_t m = std::min(kBlock, n - start);
    const float *v = values + start;
    for (int32_t i = 0; i != m; ++i) e[i] = std::exp(v[i] - max_value);
    for (int32_t i = 0; i != m; ++i) sum += e[i];
  }
  float offset = std::log(sum) + max_value;
  for (int32_t i = 0; i != n; ++i) values[i] -= offset;
}

void LogSoftmax(float *values, int32_t width, int32_t rows) {
  for (int32_t r = 0; r != rows; ++r, values += width) LogSoftmax(values, width);
}

}  // namespace tovana

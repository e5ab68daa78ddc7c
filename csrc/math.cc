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
  // the smallest value held, so ties keep the earlier index. These are the
  // steps of std::partial_sort over the indices 0 .. n - 1 (and so its order
  // among equal values), without writing out all n indices: slot k takes the
  // entering index and pop_heap sifts it in.
  auto greater = [values](int32_t a, int32_t b) { return values[a] > values[b]; };
  std::vector<int32_t> index(k + 1);
  std::iota(index.begin(), index.begin() + k, 0);
  std::make_heap(index.begin(), index.begin() + k, greater);
  for (int32_t i = k; i < n; ++i) {
    if (values[i] > values[index[0]]) {
      index[k] = i;
      std::pop_heap(index.begin(), index.end(), greater);
    }
  }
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

void LogSoftmax(float *values, int32_t n) {
  float max_value = *std::max_element(values, values + n);
  // Single precision, in index order.
  float sum = 0;
  for (int32_t i = 0; i != n; ++i) sum += std::exp(values[i] - max_value);
  float offset = std::log(sum) + max_value;
  for (int32_t i = 0; i != n; ++i) values[i] -= offset;
}

void LogSoftmax(float *values, int32_t width, int32_t rows) {
  for (int32_t r = 0; r != rows; ++r, values += width) LogSoftmax(values, width);
}

}  // namespace tovana

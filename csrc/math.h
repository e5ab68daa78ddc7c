// Numeric helpers of the transducer searches, on plain float arrays.
#ifndef TOVANA_CSRC_MATH_H_
#define TOVANA_CSRC_MATH_H_

#include <cstdint>
#include <vector>

namespace tovana {

// Index of the largest of values[0..n); the first one on ties. n >= 1.
int32_t ArgMax(const float *values, int32_t n);

// Indices of the min(k, n) largest values, largest first. A later index
// never displaces an equal value already chosen. k <= 0 or n <= 0 gives none.
std::vector<int32_t> TopkIndex(const float *values, int32_t n, int32_t k);
// The same selection over double scores (whole hypotheses).
std::vector<int32_t> TopkIndex(const double *values, int32_t n, int32_t k);

// values[i] -= log(sum_j exp(values[j] - max)) + max, in place. n >= 1.
void LogSoftmax(float *values, int32_t n);

// The same for each of `rows` consecutive rows of `width` values.
void LogSoftmax(float *values, int32_t width, int32_t rows);

}  // namespace tovana

#endif  // TOVANA_CSRC_MATH_H_

/*
 * Rescales the caller's buffer in place through Eigen maps, one function over the whole block and
 * the other column by column.
 */
#include "csrc/feature-normalization.h"

#include <Eigen/Core>

namespace tovana {

namespace {
using RowMajorArray = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}  // namespace

void NormalizeWhisperFeatures(float *features, int32_t num_frames, int32_t dim) {
  if (num_frames <= 0 || dim <= 0) return;
  Eigen::Map<Eigen::ArrayXf> v(features, static_cast<Eigen::Index>(num_frames) * dim);
  v = v.max(1e-10f).log10();
  const float floor = v.maxCoeff() - 8.0f;
  // With a block maximum of 2 the floor is -6, so results lie between -0.5 and 1.5.
  v = (v.max(floor) + 4.0f) / 4.0f;
}

void NormalizePerFeature(float *features, int32_t num_frames, int32_t dim) {
  if (num_frames <= 0 || dim <= 0) return;
  Eigen::Map<RowMajorArray> x(features, num_frames, dim);
  const Eigen::Array<float, 1, Eigen::Dynamic> mean = x.colwise().sum() / num_frames;
  x.rowwise() -= mean;
  const Eigen::Array<float, 1, Eigen::Dynamic> variance = x.square().colwise().sum() / num_frames;
  // A constant column has zero deviation; the added term keeps its scale finite.
  const Eigen::Array<float, 1, Eigen::Dynamic> scale = 1.0f / (variance.sqrt() + 0.00001f);
  x.rowwise() *= scale;
}

}  // namespace tovana

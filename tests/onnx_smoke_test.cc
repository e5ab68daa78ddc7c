/*
 * Checks the path from the API table to a finished inference on a tiny model: set up the table,
 * open a session, read metadata, run one tensor through.
 */
#include <gtest/gtest.h>

#include <vector>

#include "csrc/onnx-api.h"
#include "onnxruntime_cxx_api.h"  // NOLINT
#include "tests/test_util.h"

namespace tovana {
namespace {

TEST(OnnxSmokeTest, OpensFixtureThroughVersion28Table) {
  // The Ort wrappers call through one global table, so it is set up before the first of them is
  // used.
  InitOnnxApi();
  EXPECT_EQ(&Ort::GetApi(), OrtGetApiBase()->GetApi(kOrtApiVersion));

  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  std::string path = test::FixturePath("smoke.onnx");
  Ort::Session session(env, path.c_str(), options);

  Ort::AllocatorWithDefaultOptions allocator;
  Ort::ModelMetadata meta = session.GetModelMetadata();
  EXPECT_EQ(meta.LookupCustomMetadataMapAllocated("model_type", allocator).get(),
            std::string("smoke"));
  EXPECT_EQ(meta.LookupCustomMetadataMapAllocated("vocab_size", allocator).get(),
            std::string("7"));
  // An absent key gives a null pointer, not an empty string.
  EXPECT_EQ(meta.LookupCustomMetadataMapAllocated("missing", allocator).get(), nullptr);

  std::vector<float> x = {1, 2, 3};
  std::vector<int64_t> shape = {1, 3};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  // The tensor borrows x's buffer, so x must outlive the run.
  Ort::Value in = Ort::Value::CreateTensor<float>(mem, x.data(), x.size(), shape.data(), 2);
  const char *in_names[] = {"x"};
  const char *out_names[] = {"y"};
  auto out = session.Run(Ort::RunOptions{nullptr}, in_names, &in, 1, out_names, 1);
  const float *y = out[0].GetTensorData<float>();
  // The model adds 1: 1 becomes 2 and 3 becomes 4.
  EXPECT_FLOAT_EQ(y[0], 2);
  EXPECT_FLOAT_EQ(y[2], 4);
}

}  // namespace
}  // namespace tovana

#include "ops/open.hpp"

namespace ops {

ProgressModel zip_total_size(const fs::path& archive) {
  ProgressModel model;
  if (auto meta = kzq::platform::metadata(archive)) model.denominator = meta->size;
  return model;
}

}  // namespace ops

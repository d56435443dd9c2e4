// Pure conversions over static tables: no allocation, no lock, safe on the
// audio thread (the engine converts every host parameter change here).
#include "shell/codec/params.h"

#include <cmath>

namespace tarvo {
namespace {

double clamp01(double v) {
  // A NaN falls to the lower bound, so a bad host value never reaches the
  // kernel as NaN.
  if (!(v >= 0.0)) return 0.0;
  if (v > 1.0) return 1.0;
  return v;
}

}  // namespace

double paramToPlain(const tarvo_param_desc& row, double normalized) {
  if (row.kind == TARVO_PARAM_KIND_LIST) {
    const double last = static_cast<double>(row.labelCount - 1);
    double index = std::floor(last * normalized + 0.5);
    if (!(index >= 0.0)) index = 0.0;
    if (index > last) index = last;
    return index;
  }
  if (row.kind == TARVO_PARAM_KIND_TOGGLE) return normalized >= 0.5 ? 1.0 : 0.0;
  double plain = row.min + clamp01(normalized) * (row.max - row.min);
  if (row.step != 0.0) plain = row.step * std::floor(plain / row.step + 0.5);
  return plain;
}

double paramToNormalized(const tarvo_param_desc& row, double plain) {
  if (row.kind == TARVO_PARAM_KIND_LIST) {
    if (row.labelCount <= 1) return 0.0;
    const double last = static_cast<double>(row.labelCount - 1);
    double v = plain;
    if (!(v >= 0.0)) v = 0.0;
    if (v > last) v = last;
    return v / last;
  }
  if (row.kind == TARVO_PARAM_KIND_TOGGLE) return plain != 0.0 ? 1.0 : 0.0;
  if (row.max == row.min) return 0.0;
  return clamp01((plain - row.min) / (row.max - row.min));
}

int32_t paramIndexForPath(std::string_view path) {
  for (const tarvo_param_desc& row : TARVO_PARAMS) {
    if (path == row.path) return static_cast<int32_t>(row.id);
  }
  return -1;
}

}  // namespace tarvo

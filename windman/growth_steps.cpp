#include <algorithm>

#include "windman/windman.h"

namespace windman {
namespace {

struct StepSizes {
  int rows;
  int columns;
};

// The shorter side grows by one a step, the longer one by about the ratio of
// the two sides, so that both reach their full size together.
StepSizes ComputeStepSizes(int width, int height) {
  StepSizes steps{1, 1};
  if (width < height) {
    steps.rows = (width / 2 + height) / width;
  } else {
    steps.columns = (height / 2 + width) / height;
  }
  steps.rows = std::max(steps.rows, 1);
  steps.columns = std::max(steps.columns, 1);
  return steps;
}

}  // namespace

std::vector<WindowRect> GrowthSteps(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  // Without rows or columns there is nothing to grow (and the step sizes
  // would divide by zero).
  if (width < 1 || height < 1) return {};

  const WindowRect full{top, left, bottom, right};
  const StepSizes steps = ComputeStepSizes(width, height);

  // The starting rectangle sits at the centre and is never drawn; with an
  // even side it is empty in that direction.
  WindowRect at{top + height / 2, left + width / 2, bottom - height / 2, right - width / 2};

  std::vector<WindowRect> rects;
  do {
    at.top = std::max(at.top - steps.rows, full.top);
    at.left = std::max(at.left - steps.columns, full.left);
    at.bottom = std::min(at.bottom + steps.rows, full.bottom);
    at.right = std::min(at.right + steps.columns, full.right);
    rects.push_back(at);
  } while (at != full);
  return rects;
}

}  // namespace windman

#include "windman/windman.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/video/video.h"
#include "screen/direct_video.h"
#include "windman/frame_lines.h"
#include "windman/screen_clip.h"
#include "windman/shadow.h"

namespace windman {
namespace {

constexpr int kScreenRows = platform::video::kScreenRows;

// Everything about a window's look that stays the same from step to step.
struct WindowLook {
  int16_t frameStyle;
  int16_t frameAttribute;
  int16_t titleAttribute;
  int16_t shadow;
  std::string_view title;
  OutputTarget target;
};

void DrawTopBorder(const WindowRect& r, std::string topLine, const WindowLook& look, int interiorWidth) {
  const int row = r.top - 1;
  if (!TitleFits(look.title, interiorWidth)) {
    WriteOnScreen(topLine, row, r.left - 1, look.frameAttribute, look.target);
    return;
  }
  // The brackets go down with the border in its colour; the title text is
  // then written over its place in its own colour.
  const std::string_view cutTitle = CutTitle(look.title, interiorWidth);
  OverlayTitle(topLine, cutTitle);
  WriteOnScreen(topLine, row, r.left - 1, look.frameAttribute, look.target);
  WriteOnScreen(cutTitle, row, r.left + 1, look.titleAttribute, look.target);
}

// One complete drawing: frame, blank interior, title and shadow.
void DrawWindowAt(const WindowRect& r, const WindowLook& look) {
  const int interiorWidth = r.right - r.left + 1;
  FrameLines lines = BuildFrameLines(look.frameStyle, interiorWidth);
  DrawTopBorder(r, std::move(lines.top), look, interiorWidth);
  // Rows off the screen would be cut anyway; skipping them keeps a huge
  // window from costing a loop over rows nobody sees.
  for (int row = std::max(r.top, 1); row <= std::min(r.bottom, kScreenRows); ++row) {
    WriteOnScreen(lines.middle, row, r.left - 1, look.frameAttribute, look.target);
  }
  WriteOnScreen(lines.bottom, r.bottom + 1, r.left - 1, look.frameAttribute, look.target);
  DrawShadow(r, look.shadow, look.target);
}

}  // namespace

void DrawWindow(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t frameStyle,
                int16_t frameForeground, int16_t background, int16_t explodeDelay, int16_t shadow,
                int16_t titleForeground, std::string_view title, int16_t videoPage, int16_t noRetraceWait) {
  // A window needs at least one row and one column inside.
  if (bottom < top || right < left) return;

  WindowLook look{frameStyle, 0, 0, shadow, title, {videoPage, noRetraceWait}};
  screen::ComposeAttribute(frameForeground, background, look.frameAttribute);
  screen::ComposeAttribute(titleForeground, background, look.titleAttribute);

  if (explodeDelay == 0) {
    DrawWindowAt({top, left, bottom, right}, look);
    return;
  }
  // Each step draws the whole window over the smaller one before it.
  for (const WindowRect& step : GrowthSteps(top, left, bottom, right)) {
    DrawWindowAt(step, look);
    if (explodeDelay > 0) screen::RetraceDelay(explodeDelay);
  }
}

}  // namespace windman

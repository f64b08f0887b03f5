/*
 * Clears the screen, builds the window title and prints two lines centred on 80 columns. ShowTitle
 * places the cursor only once: CenterLine ends its line, which takes the second text to row 13.
 */
#include "cleanup/title.h"

#include <string>

#include "cleanup/state.h"
#include "screen/console.h"
#include "screen/number_format.h"

namespace cleanup {
namespace {

constexpr char kCreditLine[] = "Strips the uploader lines from file listings.";
constexpr char kNumberLine[] = "(555)-010-0142 (555)010-0143";
constexpr char kProductLine[] = " Pellacor Ver 1.0";

}  // namespace

void CenterLine(std::string_view text) {
  const float blankCount = (80.0f - static_cast<float>(text.size())) / 2.0f;
  const int16_t blanks = screen::SingleToInteger(blankCount);
  // A text of 84 characters gives -2 blanks, which as a size_t would be enormous, so negative
  // counts become 0.
  screen::PrintText(std::string(static_cast<size_t>(blanks > 0 ? blanks : 0), ' '), PrintEnding::NoEnding);
  screen::PrintText(text, PrintEnding::NewLine);
}

void ShowTitle() {
  screen::SetColor(15, 0);
  screen::ClearScreen();
  WindowTitle = std::string("\"") + kUploadMarker + "\"" + kProductLine;
  screen::MoveCursor(12, 1);
  CenterLine(kCreditLine);
  CenterLine(kNumberLine);
}

}  // namespace cleanup

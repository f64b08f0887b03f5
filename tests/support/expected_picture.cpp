/*
 * Splits each row of a picture into one glyph a cell beside its colour letters, then compares them
 * with a captured screen. Mistakes in the table are not thrown but gathered as text, which
 * DifferencesFrom puts before what it finds itself, so a badly written picture can never pass.
 * With and WithCursorAt change a copy, so one base picture can serve several expectations.
 */
#include "tests/support/expected_picture.h"

#include <algorithm>

namespace testsupport {
namespace {

// The lead byte's high bits give the length: 0xE2 masked with 0xF0 is 0xE0, so 3 bytes. A stray
// continuation byte counts as 1, which keeps the scan in Glyphs moving.
size_t Utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::vector<std::string> Glyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  for (size_t at = 0; at < text.size();) {
    // A sequence cut off by the end of the text becomes a shorter last glyph instead of reaching
    // past it.
    const size_t length = std::min(Utf8Length(static_cast<unsigned char>(text[at])), text.size() - at);
    glyphs.emplace_back(text.substr(at, length));
    at += length;
  }
  return glyphs;
}

bool IsDigitOrBlank(const std::string& glyph) {
  return glyph == " " || (glyph.size() == 1 && glyph[0] >= '0' && glyph[0] <= '9');
}

std::string Joined(const std::vector<std::string>& glyphs) {
  std::string text;
  for (const std::string& glyph : glyphs) text += glyph;
  return text;
}

}  // namespace

ExpectedPicture::ExpectedPicture(std::vector<PenLetter> legend, std::initializer_list<PictureRow> rows)
    : legend_(std::move(legend)) {
  int expected = 1;
  for (const PictureRow& row : rows) {
    // The row is reported but still stored, and counting resumes from it: rows 1, 2, 4 report only
    // row 3 as missing. A repeated row is reported too, under the number that was due.
    if (row.row != expected) problems_ += "the picture's row " + std::to_string(expected) + " is missing\n";
    expected = row.row + 1;
    rows_.push_back(MakeRow(row));
  }
}

// Copies the text and colours, so the picture does not depend on the views' storage after this.
ExpectedPicture::Row ExpectedPicture::MakeRow(const PictureRow& row) {
  return Row{Glyphs(row.text), std::string(row.colours)};
}

ExpectedPicture ExpectedPicture::With(const std::vector<PictureRow>& rows) const {
  ExpectedPicture changed = *this;
  for (const PictureRow& row : rows) {
    // Rows count from 1 and the vector from 0, so this check must come before the subtraction
    // below.
    if (row.row < 1 || row.row > static_cast<int>(rows_.size())) {
      changed.problems_ += "row " + std::to_string(row.row) + " is not on the picture\n";
      continue;
    }
    changed.rows_[static_cast<size_t>(row.row - 1)] = MakeRow(row);
  }
  return changed;
}

ExpectedPicture ExpectedPicture::WithCursorAt(int row, int column) const {
  ExpectedPicture changed = *this;
  changed.cursorRow_ = row;
  changed.cursorColumn_ = column;
  return changed;
}

// The first matching pen in legend order wins, so where two letters share a pen the captured map
// may show another letter than the expected one although the cell matches.
std::string ExpectedPicture::LetterOf(const TerminalCell& cell) const {
  if (!cell.blink) {
    for (const PenLetter& pen : legend_) {
      if (pen.foreground == cell.foreground && pen.background == cell.background) return std::string(1, pen.letter);
    }
  }
  return "?";
}

bool ExpectedPicture::HasPen(char letter, const TerminalCell& cell) const {
  return !cell.blink && std::any_of(legend_.begin(), legend_.end(), [&](const PenLetter& pen) {
           return pen.letter == letter && pen.foreground == cell.foreground && pen.background == cell.background;
         });
}

bool ExpectedPicture::Matches(const Row& row, const std::vector<TerminalCell>& cells) const {
  // Both widths are checked first, because the loop indexes glyphs and colours by the capture's
  // columns.
  if (row.glyphs.size() != cells.size() || row.colours.size() != cells.size()) return false;
  for (size_t column = 0; column < cells.size(); ++column) {
    const std::string& glyph = row.glyphs[column];
    // The wildcard takes precedence over its own character: a captured "#" does not match an
    // expected "#".
    const bool glyphMatches = glyph == std::string(1, kAnyDigit) ? IsDigitOrBlank(cells[column].glyph)
                                                                 : glyph == cells[column].glyph;
    if (!glyphMatches || !HasPen(row.colours[column], cells[column])) return false;
  }
  return true;
}

std::string ExpectedPicture::DifferencesFrom(const TerminalScreen& screen) const {
  std::string differences = problems_;
  if (screen.cells.size() != rows_.size()) {
    differences += "the terminal has " + std::to_string(screen.cells.size()) + " rows, the picture " +
                   std::to_string(rows_.size()) + "\n";
  }
  // This goes over the whole picture, including rows the terminal lacks, and reports an unknown
  // letter once for each cell that uses it.
  for (const Row& row : rows_) {
    for (const char letter : row.colours) {
      const bool known = std::any_of(legend_.begin(), legend_.end(), [&](const PenLetter& pen) { return pen.letter == letter; });
      if (!known) differences += std::string("the colour letter '") + letter + "' is not in the legend\n";
    }
  }
  const size_t rows = std::min(screen.cells.size(), rows_.size());
  for (size_t index = 0; index < rows; ++index) {
    const Row& row = rows_[index];
    const std::vector<TerminalCell>& cells = screen.cells[index];
    if (Matches(row, cells)) continue;
    std::string capturedColours;
    for (const TerminalCell& cell : cells) capturedColours += LetterOf(cell);
    differences += "row " + std::to_string(index + 1) + " (" + std::to_string(row.glyphs.size()) + " cells, " +
                   std::to_string(row.colours.size()) + " colours)\n";
    differences += "  expected |" + Joined(row.glyphs) + "|\n";
    differences += "  captured |" + screen.RowText(static_cast<int>(index)) + "|\n";
    differences += "  expected |" + row.colours + "|\n";
    differences += "  captured |" + capturedColours + "|\n";
  }
  if (cursorRow_ != 0) {
    // The capture counts the cursor from 0 and the picture from 1.
    const int row = screen.cursorRow + 1;
    const int column = screen.cursorColumn + 1;
    if (row != cursorRow_ || column != cursorColumn_ || !screen.cursorVisible) {
      differences += "cursor: expected at row " + std::to_string(cursorRow_) + " column " +
                     std::to_string(cursorColumn_) + " and shown, captured at row " + std::to_string(row) +
                     " column " + std::to_string(column) + (screen.cursorVisible ? " and shown" : " and hidden") + "\n";
    }
  }
  return differences;
}

}  // namespace testsupport

// Whole terminal pictures written as data, compared with a tmux capture cell
// by cell: the glyphs of every row, and a colour map of one letter a cell
// whose letters a legend turns into foreground and background colours.
//
//   rows    "║ Reading line  9 An error has occured. Error  75   ..."
//   colours "YYGGGGGGGGGGGGGTTTgggggggggggggggggggggggggggggggggggg..."
//
// A letter that the legend gives several pens accepts any of them, and the
// glyph kAnyDigit is a digit or a blank: for cells that timing decides (a
// count shown when a signal came).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/terminal_capture.h"

namespace testsupport {

constexpr char kAnyDigit = '#';

struct PenLetter {
  char letter;
  int foreground;  // DOS colour 0-15, or kDefaultColour
  int background;
};

// One row of a picture, 1-based; `text` and `colours` are exactly as wide
// as the picture (glyphs in UTF-8, one letter a cell).
struct PictureRow {
  int row;
  std::string_view text;
  std::string_view colours;
};

class ExpectedPicture {
 public:
  // `rows` must name every row from 1 to the picture's height once, in order.
  ExpectedPicture(std::vector<PenLetter> legend, std::initializer_list<PictureRow> rows);

  // The same picture with some rows replaced.
  ExpectedPicture With(const std::vector<PictureRow>& rows) const;
  // Where the terminal's cursor stands at the end (1-based) and that it is shown.
  ExpectedPicture WithCursorAt(int row, int column) const;

  // "" when `screen` shows this picture in every cell and colour and has
  // its cursor where expected; otherwise each differing row, expected
  // and captured, and what differs in the cursor. A malformed row (wrong
  // width, a letter not in the legend) is reported the same way.
  std::string DifferencesFrom(const TerminalScreen& screen) const;

 private:
  struct Row {
    std::vector<std::string> glyphs;
    std::string colours;
  };
  static Row MakeRow(const PictureRow& row);
  std::string LetterOf(const TerminalCell& cell) const;  // the first letter of its pen, "?" for none
  bool HasPen(char letter, const TerminalCell& cell) const;
  bool Matches(const Row& row, const std::vector<TerminalCell>& cells) const;

  std::vector<PenLetter> legend_;
  std::vector<Row> rows_;
  int cursorRow_ = 0;  // 0: not checked
  int cursorColumn_ = 0;
  std::string problems_;  // rows the table got wrong
};

}  // namespace testsupport

// A minimal terminal for the presenter tests: replays the presenter's bytes
// onto a grid of cells and reports anything a real terminal would take as a
// control code outside an escape sequence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace videotest {

struct FakeCell {
  std::string glyph = " ";
  std::string sgr;  // parameters of the SGR in force when the glyph was drawn
};

class FakeTerminal {
 public:
  FakeTerminal(int rows, int columns);

  // Replays bytes; a stray control byte or a glyph past the right edge is
  // recorded in problems().
  void Feed(std::string_view bytes);

  const FakeCell& At(int row0, int column0) const { return cells_[Index(row0, column0)]; }
  const std::vector<std::string>& problems() const { return problems_; }
  // Every escape sequence seen, without the leading ESC.
  const std::vector<std::string>& sequences() const { return sequences_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }
  int glyphsDrawn() const { return glyphsDrawn_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

 private:
  size_t Index(int row0, int column0) const { return static_cast<size_t>(row0 * columns_ + column0); }
  void Sequence(const std::string& body);
  void Glyph(const std::string& glyph);

  int rows_;
  int columns_;
  std::vector<FakeCell> cells_;
  std::vector<std::string> problems_;
  std::vector<std::string> sequences_;
  std::string sgr_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int bells_ = 0;
  int clears_ = 0;
  int glyphsDrawn_ = 0;
  bool cursorVisible_ = true;
};

}  // namespace videotest

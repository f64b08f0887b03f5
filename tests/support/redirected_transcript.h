// What a run writes to standard output when it is not the console: the
// console's texts in order, laid out by the redirected-output rules (no
// wrap, no scroll; the fit check and the print zones counted on the output
// column; new lines as CR LF). Tests build the transcript a run should
// write and compare it with what it wrote. The texts are plain: no control
// bytes, which the rules treat apart.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class RedirectedTranscript {
 public:
  enum class Ending { None, NextZone, NewLine };

  // A text at the output column: a new line first when it does not fit in
  // what is left of the 80 columns (unless the column is 1).
  RedirectedTranscript& Print(std::string_view text, Ending ending = Ending::None);
  // A whole number in the display format: its sign place, its digits and a blank.
  RedirectedTranscript& PrintNumber(long value, Ending ending = Ending::None);

  const std::string& bytes() const { return bytes_; }

 private:
  void Put(char byte);
  void NewLine();

  std::string bytes_;
  int column_ = 1;
};

}  // namespace testsupport

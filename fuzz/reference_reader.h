// A slow reference of the text channels' reading rules, over the bytes of a
// file held in a string: what AtEndOfFile, ReadLine and ReadItem must give,
// worked out from the rules alone (no blocks, no buffers), for comparison
// with the real channels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzing {

struct ReadResult {
  int16_t raised = 0;  // the error number raised, 0 for none
  std::string text;
};

class ReferenceReader {
 public:
  // The readable data end at the first Ctrl-Z.
  explicit ReferenceReader(std::string_view content);

  int16_t AtEndOfFile() const { return position_ >= data_.size() ? -1 : 0; }
  ReadResult ReadLine();
  ReadResult ReadItem();

  // Bytes before the end of the readable data.
  size_t DataSize() const { return data_.size(); }
  // Do the data end at a Ctrl-Z (rather than at the end of the file)?
  bool EndsAtCtrlZ() const { return endsAtCtrlZ_; }

 private:
  static constexpr int kEnd = -1;
  int Next();
  void Back() { --position_; }
  void TakeLineFeedAfterReturn();
  ReadResult Finished(std::string text) const;
  ReadResult QuotedItem();
  ReadResult UnquotedItem(int first);

  std::string_view data_;
  bool endsAtCtrlZ_;
  size_t position_ = 0;
};

}  // namespace fuzzing

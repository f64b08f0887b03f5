// Takes a fuzz input apart into the values that drive a target: small
// integers, flags and byte strings, read from the front. Past the end every
// value is 0 and every string empty, so any input decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzing {

class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  size_t remaining() const { return empty() ? 0 : size_ - position_; }

  uint8_t Byte() { return empty() ? 0 : data_[position_++]; }
  bool Flag() { return (Byte() & 1) != 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t DoubleWord() {
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  // Up to `longest` bytes.
  std::string Bytes(size_t longest) {
    const size_t count = longest < remaining() ? longest : remaining();
    std::string bytes(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return bytes;
  }
  // Everything not read yet.
  std::string Rest() { return Bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace fuzzing

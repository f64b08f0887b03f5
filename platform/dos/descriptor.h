// An open host descriptor with one owner: moved, never copied, and closed
// when its owner lets it go, so no path can leave it open or close it twice.
#pragma once

#include <utility>

namespace platform::dos {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it (the caller owns it now).
  int Release() { return std::exchange(fd_, -1); }
  // Closes what it holds (failures are not told: nothing was written through
  // a descriptor kept this way) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace platform::dos

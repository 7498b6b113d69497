// One lock per image: while a run holds it, no other Corvane run of this user (the desktop
// program or the console tool) changes that image. The lock lives in the user's runtime
// folder, never beside the image, and ends with the process that holds it.
#pragma once

#include <string>

namespace corvane {

// "GAME.V64 is being changed by another Corvane run."
std::string BeingChangedText(const std::string& fileName);
// The file that holds the lock of the image at `path`; "" (with *why) when the lock folder
// cannot be made.
std::string LockFileFor(const std::string& path, std::string* why);

class ImageLock {
 public:
  ImageLock() = default;
  ~ImageLock();  // releases
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Takes the lock of the image at `path` (a link is followed: the lock is its target's).
  // false when another run holds it (*why is BeingChangedText of the path's file name) or when
  // no lock can be made (*why names the cause); nothing is changed either way.
  bool Acquire(const std::string& path, std::string* why);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace corvane

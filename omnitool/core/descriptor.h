// Descriptors and directory streams that close themselves when their scope
// ends, for functions with more than one way out.
// NOTE: not for the shell: its errors jump over destructors, so the shell
// keeps its descriptors in the redirection frames instead.
#pragma once

#include <dirent.h>
#include <unistd.h>

// Owns a descriptor: closed on scope exit unless released. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) : fd_(other.release()) {}
  Fd &operator=(Fd &&other) {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes what is returned.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns a directory stream: closed on scope exit. Move-only.
class DirStream {
 public:
  DirStream() = default;
  explicit DirStream(DIR *dir) : dir_(dir) {}
  // A stream on fd; fd passes to the stream only when one is made.
  explicit DirStream(Fd &fd) : dir_(fd.valid() ? fdopendir(fd.get()) : nullptr) {
    if (dir_) fd.release();
  }
  DirStream(DirStream &&other) : dir_(other.dir_) { other.dir_ = nullptr; }
  DirStream &operator=(DirStream &&other) {
    if (this != &other) {
      if (dir_) closedir(dir_);
      dir_ = other.dir_;
      other.dir_ = nullptr;
    }
    return *this;
  }
  DirStream(const DirStream &) = delete;
  DirStream &operator=(const DirStream &) = delete;
  ~DirStream() {
    if (dir_) closedir(dir_);
  }

  DIR *get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

 private:
  DIR *dir_ = nullptr;
};

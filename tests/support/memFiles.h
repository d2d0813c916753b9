// memFiles: in-memory files for the tests, so readers and writers run on real descriptors
// without touching the disk.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

// A new anonymous file holding `bytes`, positioned at its start; the caller owns the descriptor.
inline int memFileWith(std::string_view bytes) {
  int fd = ::memfd_create("bineval-test", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write to memfd failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// All bytes of the file behind `fd`, whatever its position.
inline std::string fileBytes(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) throw std::runtime_error("read from memfd failed");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// An owned in-memory file that a TtextWriter can write to and the test can read back.
class TmemFile {
 public:
  TmemFile() : fd_(memFileWith("")) {}
  ~TmemFile() { ::close(fd_); }
  TmemFile(const TmemFile&) = delete;
  TmemFile& operator=(const TmemFile&) = delete;
  int fd() const { return fd_; }
  std::string bytes() const { return fileBytes(fd_); }

 private:
  int fd_;
};

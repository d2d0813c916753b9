// textFilesU: the file layer. Reads and writes text files through the platform room, applies the
// text line conventions (CR or CR LF ends a line, Ctrl-Z ends the file), and renders failures as
// the failure report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platformU.h"

// The failure text of the report for an error code, such as "File not found" for a file that does
// not exist; an error of a kind the report does not list reads "I/O error N".
std::string failureText(int errnoValue);

// The whole failure report, ending in CR LF, for the program named `programName`.
std::string failureReport(std::string_view programName, const EInOutError& failure);

// Opens one file of a job when called, handing over its descriptor.
using TopenFile = std::function<int()>;

// Called with a reader's descriptor before each piece of its file is taken: a seam where tests
// change the file under the reader.
using TreadHook = std::function<void(int fd)>;

// Throws EInOutError with inputChangedError() where the regular file behind `fd` no longer is
// what reading it took it for: shorter than it was at `opened`, or changed without growing.
// A file that only grew passes: its readers stop at the size it had.
void checkUnchanged(int fd, const TfileStatus& opened);

// One text file opened for reading. Lines end at CR (one LF right after it belongs to the line
// end); a lone LF is an ordinary byte; the file ends at its physical end or at a Ctrl-Z byte.
// A regular file is read up to the size it had when opened; one that ends before that, and one
// that close() finds cut or changed, fails with inputChangedError().
class TtextReader {
 public:
  // Small enough to stay in cache between the read() that fills it and the scan that empties it.
  static constexpr std::size_t defaultCapacity = 1 << 17;

  explicit TtextReader(const std::string& fileName);  // throws EInOutError
  // Allocates the buffer, then calls `open` for the descriptor to read; reads at most `capacity`
  // bytes at a time.
  explicit TtextReader(const TopenFile& open, std::size_t capacity = defaultCapacity,
                       TreadHook beforeRead = {});
  // Takes ownership of an open descriptor.
  explicit TtextReader(int fd, std::size_t capacity = defaultCapacity, TreadHook beforeRead = {});
  ~TtextReader();
  TtextReader(const TtextReader&) = delete;
  TtextReader& operator=(const TtextReader&) = delete;

  // The end test: true at the physical end or when the next byte is Ctrl-Z.
  bool atEnd();

  // Reads one line, handing its bytes to `sink(std::string_view)` in one or more pieces, so that
  // a line of any length costs no copy of itself.
  template <class Sink>
  void readLine(Sink&& sink);

  // Reads one line into `line`, replacing its contents.
  void readLine(std::string& line);

  // Takes the lines that end within the bytes read so far, in one copy: appends them to `text`,
  // line ends and all, and hands each to `line(begin, end)`, the offsets its bytes (without the
  // line end) will have in `text` once the call returns, until `line` returns false. Leaves to
  // readLine and atEnd a line that ends past those bytes, one ended by their last byte (an LF may
  // follow), one of `shorterThan` bytes or more, and a Ctrl-Z. Returns how many lines it took.
  template <class Each>
  std::size_t takeBufferedLines(std::string& text, std::size_t shorterThan, Each&& line);

  // Checks that the file was not cut or changed while read, then closes it, checked; the
  // destructor closes unchecked if this was not called.
  void close();

  // At most how many bytes are still to be read: of a regular file, what its size at opening
  // leaves; of anything else, nothing known (0).
  std::uint64_t bytesLeft() const {
    return opened_.regular ? opened_.size - taken_ + (end_ - pos_) : 0;
  }

  // The descriptor, for reading at offsets instead of through the buffer.
  int descriptor() const { return fd_; }
  // The file as it was when opened.
  const TfileStatus& opened() const { return opened_; }

 private:
  void takeStatus();
  bool fill();  // reads more bytes; false at the physical end
  static constexpr unsigned char crByte = 13, lfByte = 10, ctrlZByte = 26;

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0, end_ = 0;
  bool physicalEnd_ = false;
  TreadHook beforeRead_;
  TfileStatus opened_;
  std::uint64_t taken_ = 0;  // bytes read so far
};

// The index of the first CR or Ctrl-Z byte of bytes[0, count), or count when there is none.
std::size_t lineBreakAt(const char* bytes, std::size_t count);

// Whether the regular file behind `fd` holds LF bytes but no CR before its end (or Ctrl-Z): one
// whose lines end in LF alone, and so is one line by the line rules. Reads at offsets, so the
// descriptor's own position stays; false for anything that is not a regular file.
bool endsLinesInLfAlone(int fd);

template <class Sink>
void TtextReader::readLine(Sink&& sink) {
  for (;;) {
    if (pos_ == end_ && !fill()) return;
    const char* start = buffer_.get() + pos_;
    std::size_t n = end_ - pos_, i = lineBreakAt(start, n);
    if (i > 0) sink(std::string_view(start, i));
    pos_ += i;
    if (i == n) continue;
    if (static_cast<unsigned char>(start[i]) == ctrlZByte) return;  // left in place: the end
    ++pos_;                                                         // the CR
    if (pos_ == end_ && !fill()) return;
    if (static_cast<unsigned char>(buffer_[pos_]) == lfByte) ++pos_;
    return;
  }
}

template <class Each>
std::size_t TtextReader::takeBufferedLines(std::string& text, std::size_t shorterThan,
                                           Each&& line) {
  const char* bytes = buffer_.get();
  const std::size_t base = text.size();  // where buffer byte pos_ goes
  std::size_t at = pos_, taken = 0;
  for (bool going = true; going;) {
    const std::size_t length = lineBreakAt(bytes + at, std::min(end_ - at, shorterThan));
    const std::size_t brk = at + length;
    if (length >= shorterThan || brk + 1 >= end_ ||
        static_cast<unsigned char>(bytes[brk]) != crByte)
      break;
    going = line(base + (at - pos_), base + (brk - pos_));
    at = brk + 1 + (static_cast<unsigned char>(bytes[brk + 1]) == lfByte);
    ++taken;
  }
  text.append(bytes + pos_, at - pos_);
  pos_ = at;
  return taken;
}

// The lines of a text whose lines end at LF, as list files and netlists have them: a CR right
// before the LF is no part of the line, and the last line needs no LF.
class TlfLines {
 public:
  explicit TlfLines(std::string_view text) : text_(text) {}
  // The next line, while there is one.
  bool next(std::string_view& line);
  std::uint64_t number() const { return number_; }  // of the line given last, from 1

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::uint64_t number_ = 0;
};

// A growing run of bytes written through reserved room, never zero-filled: output put together in
// memory before it goes to a file or the console.
class TbyteBuffer {
 public:
  TbyteBuffer() = default;
  TbyteBuffer(TbyteBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TbyteBuffer& operator=(TbyteBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  // Room for at least `count` bytes at the end, to be filled and then handed back with commit.
  char* room(std::size_t count) {
    if (count > capacity_ - size_) grow(count);
    return bytes_.get() + size_;
  }
  void commit(std::size_t count) { size_ += count; }
  void append(std::string_view text) {
    std::copy(text.begin(), text.end(), room(text.size()));
    commit(text.size());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t count);

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// A buffered byte sink on a file descriptor. Every write is checked; a failure throws EInOutError
// unless the writer was made unchecked (standard error, where failures are not the run's).
class TtextWriter {
 public:
  // Large enough that the file system's cost per write() call is small beside the copy.
  static constexpr std::size_t defaultCapacity = 1 << 20;

  // Creates or empties `fileName` for writing.
  static TtextWriter create(const std::string& fileName, TwriteCall call = nullptr);
  // Allocates the buffer, then calls `open` for a descriptor that the writer owns: running out of
  // memory leaves the file untouched.
  static TtextWriter createWith(const TopenFile& open, TwriteCall call = nullptr);
  // Writes to an already open descriptor that the writer does not own.
  explicit TtextWriter(int fd, bool checked = true, TwriteCall call = nullptr,
                       std::size_t capacity = defaultCapacity);
  ~TtextWriter();
  TtextWriter(TtextWriter&& other) noexcept;
  TtextWriter& operator=(TtextWriter&&) = delete;

  void write(std::string_view bytes);
  // Writes what is buffered, then `bytes` straight from where they are, without a copy.
  void writeThrough(std::string_view bytes) {
    flush();
    writeAll(bytes.data(), bytes.size());
  }
  // Writes the bytes and the CR LF that ends every line.
  void writeLine(std::string_view line) {
    write(line);
    write("\r\n");
  }
  // Room for at least `count` bytes at the end of the buffer, to be filled and then handed back
  // with commit.
  char* reserve(std::size_t count);
  void commit(std::size_t count) { used_ += count; }
  std::size_t capacity() const { return capacity_; }
  // The bytes that reached the descriptor so far.
  std::uint64_t written() const { return written_; }

  void flush();
  void close();  // flushes, then closes an owned descriptor, both checked
  int descriptor() const { return fd_; }

 private:
  void fail(int errnoValue);
  void writeAll(const char* bytes, std::size_t count);

  int fd_;
  bool owned_ = false;
  bool checked_;
  TwriteCall call_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

/*
 * Moves text between descriptors and one buffer per reader or writer. A reader notes the file's
 * status before its first read, refills its buffer only once that is used up, and scans it for CR
 * or Ctrl-Z with the kernel picked for the CPU. A writer gathers bytes and passes them to its
 * write call when they no longer fit. Both close() calls report failures, while the destructors
 * close quietly and write nothing out, so a writer needs flush() or close() before it goes away.
 */
#include "textFilesU.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "simdLevelU.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

std::string failureText(int errnoValue) {
  switch (failureKind(errnoValue)) {
    case TfailureKind::fileNotFound:
      return "File not found";
    case TfailureKind::invalidName:
      return "Invalid filename";
    case TfailureKind::tooManyOpenFiles:
      return "Too many open files";
    case TfailureKind::accessDenied:
      return "File access denied";
    case TfailureKind::diskFull:
      return "Disk full";
    case TfailureKind::other:
      break;
  }
  return "I/O error " + std::to_string(reportedNumber(errnoValue));
}

std::string failureReport(std::string_view programName, const EInOutError& failure) {
  // Eight hex digits and the terminating zero.
  char address[9];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(failure.address));
  std::string text = failureText(failure.errnoValue);
  if (text.empty() || text.back() != '.') text += '.';
  std::string report = "Exception EInOutError in module ";
  report.append(programName).append(" at ").append(address).append(".\n");
  return report.append(text).append("\r\n");
}

namespace {

// Returns `count` when neither byte occurs, so callers tell a miss by comparing the result with
// the length they passed.
std::size_t lineBreakPlain(const char* bytes, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes a compare: lines of signal files run to millions of bytes.
  const __m128i cr = _mm_set1_epi8(13), ctrlZ = _mm_set1_epi8(26);
  for (; i + 16 <= count; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, ctrlZ)));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: a CR at byte 5
    // of the block at i = 32 gives 32 + 5 = 37.
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  // With SSE2 this takes the last 15 bytes or fewer, so no load reaches past `count`.
  for (; i < count; ++i)
    if (bytes[i] == 13 || bytes[i] == 26) return i;
  return count;
}

#if defined(__x86_64__)
// 64 bytes a step where the machine has AVX2.
[[gnu::target("avx2")]] std::size_t lineBreakAvx2(const char* bytes, std::size_t count) {
  std::size_t i = 0;
  const __m256i cr = _mm256_set1_epi8(13), ctrlZ = _mm256_set1_epi8(26);
  for (; i + 64 <= count; i += 64) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    __m256i hx = _mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, ctrlZ));
    __m256i hy = _mm256_or_si256(_mm256_cmpeq_epi8(y, cr), _mm256_cmpeq_epi8(y, ctrlZ));
    if (_mm256_testz_si256(_mm256_or_si256(hx, hy), _mm256_or_si256(hx, hy))) continue;
    // The second half's mask goes in the upper 32 bits, which keeps byte order: a first hit at
    // byte 3 of `y` sets bit 35, giving i + 35.
    auto hits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hx))) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hy)))
                    << 32;
    return i + static_cast<std::size_t>(__builtin_ctzll(hits));
  }
  // Fewer than 64 bytes remain. The plain scan counts from `bytes + i`, so i is added back, and a
  // miss still comes out as `count`.
  return i + lineBreakPlain(bytes + i, count - i);
}
#endif

}  // namespace

std::size_t lineBreakAt(const char* bytes, std::size_t count) {
#if defined(__x86_64__)
  static const auto scan = bySimdLevel(lineBreakAvx2, lineBreakPlain);
#else
  static const auto scan = lineBreakPlain;
#endif
  return scan(bytes, count);
}

bool endsLinesInLfAlone(int fd) {
  if (!fileStatus(fd).regular) return false;
  constexpr std::size_t chunk = std::size_t{1} << 16;
  constexpr unsigned char ctrlZ = 26;
  auto bytes = std::make_unique_for_overwrite<char[]>(chunk);
  bool lf = false;
  for (std::uint64_t offset = 0;;) {
    const std::size_t size = readAt(fd, bytes.get(), chunk, offset);
    if (size == 0) return lf;
    const std::size_t end = lineBreakAt(bytes.get(), size);
    // The search stops at the break, so the LF of a CR LF does not count, and `lf` carries a find
    // over from earlier chunks. For "a\r\n" the break is at 1 with no LF before it, and the CR
    // makes the answer false.
    lf = lf || std::memchr(bytes.get(), '\n', end) != nullptr;
    if (end < size) return lf && static_cast<unsigned char>(bytes[end]) == ctrlZ;
    offset += size;
  }
}

void checkUnchanged(int fd, const TfileStatus& opened) {
  if (!opened.regular) return;
  const TfileStatus now = fileStatus(fd);
  // For a file of 100 bytes at opening, 90 bytes now fails, 100 with another change mark fails,
  // and 120 passes.
  if (now.size < opened.size || (now.size == opened.size && now.changed != opened.changed))
    raiseInOutError(inputChangedError());
}

// Buffers are left uninitialised: their pages are touched only as far as they are used.
TtextReader::TtextReader(const std::string& fileName)
    : TtextReader([&fileName] { return openForReading(fileName); }) {}

TtextReader::TtextReader(const TopenFile& open, std::size_t capacity, TreadHook beforeRead)
    : buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)),
      beforeRead_(std::move(beforeRead)) {
  // Runs after the members are built, so a failed buffer allocation leaves no descriptor open.
  fd_ = open();
  takeStatus();
}

TtextReader::TtextReader(int fd, std::size_t capacity, TreadHook beforeRead)
    : fd_(fd),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)),
      beforeRead_(std::move(beforeRead)) {
  takeStatus();
}

// A constructor that throws runs no destructor: the descriptor is closed here.
void TtextReader::takeStatus() {
  try {
    opened_ = fileStatus(fd_);
  } catch (...) {
    closeQuietly(std::exchange(fd_, -1));
    throw;
  }
}

TtextReader::~TtextReader() {
  if (fd_ >= 0) closeQuietly(fd_);
}

// Overwrites the buffer from its start, so it may be called only when pos_ == end_.
bool TtextReader::fill() {
  if (physicalEnd_) return false;
  pos_ = end_ = 0;
  std::size_t wanted = capacity_;
  if (opened_.regular) {  // what the file has grown by since it was opened is not read
    // Never goes below zero, as no read asks for more than is left: size 100 with capacity 64 asks
    // for 64, then, if that came whole, 36, then stops.
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, opened_.size - taken_));
    if (wanted == 0) {
      physicalEnd_ = true;
      return false;
    }
  }
  if (beforeRead_) beforeRead_(fd_);
  end_ = readSome(fd_, buffer_.get(), wanted);
  // A regular file that ends before its size at opening was cut short while it was read.
  if (end_ == 0 && opened_.regular) raiseInOutError(inputChangedError());
  taken_ += end_;
  physicalEnd_ = end_ == 0;
  return end_ > 0;
}

// May read to find out. The Ctrl-Z is not consumed, so later calls stay true.
bool TtextReader::atEnd() {
  if (pos_ == end_ && !fill()) return true;
  return static_cast<unsigned char>(buffer_[pos_]) == ctrlZByte;
}

// Leaves `line` empty both for an empty line and at the end of the file; ask atEnd() first to tell
// them apart.
void TtextReader::readLine(std::string& line) {
  line.clear();
  readLine([&line](std::string_view piece) { line.append(piece); });
}

void TtextReader::close() {
  checkUnchanged(fd_, opened_);
  // fd_ is cleared before the call, so if closing throws, the destructor does not close the same
  // number again.
  closeFile(std::exchange(fd_, -1));
}

bool TlfLines::next(std::string_view& line) {
  if (at_ >= text_.size()) return false;
  // Without a further LF, find gives npos and the minimum is the text's end. "a\r\nb" yields "a",
  // then "b", and at_ = 5 then ends the walk; a final LF adds no empty line.
  const std::size_t end = std::min(text_.find('\n', at_), text_.size());
  line = text_.substr(at_, end - at_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  at_ = end + 1;
  ++number_;
  return true;
}

void TbyteBuffer::grow(std::size_t count) {
  // Doubling keeps repeated appends cheap, and the sum covers one large request: with 4000 of 4096
  // bytes used, 200 more gives 8192 and 10000 more gives 14000. Pointers from an earlier room() no
  // longer hold.
  std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t{4096}});
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  std::copy_n(bytes_.get(), size_, bytes.get());
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

TtextWriter TtextWriter::create(const std::string& fileName, TwriteCall call) {
  return createWith([&fileName] { return createForWriting(fileName); }, call);
}

TtextWriter TtextWriter::createWith(const TopenFile& open, TwriteCall call) {
  // Starts without a descriptor or ownership, so if `open` throws, the destructor has nothing to
  // close.
  TtextWriter writer(-1, true, call);
  writer.fd_ = open();
  writer.owned_ = true;
  return writer;
}

TtextWriter::TtextWriter(int fd, bool checked, TwriteCall call, std::size_t capacity)
    : fd_(fd),
      checked_(checked),
      call_(call ? call : writeSome),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

// Ownership and the buffered count leave `other`, so the descriptor is closed once and its bytes
// are written once.
TtextWriter::TtextWriter(TtextWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      checked_(other.checked_),
      call_(other.call_),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      used_(std::exchange(other.used_, 0)),
      written_(other.written_) {}

TtextWriter::~TtextWriter() {
  if (owned_) closeQuietly(fd_);
}

void TtextWriter::fail(int errnoValue) {
  used_ = 0;
  // An unchecked writer returns normally here, and the bytes not yet written are dropped.
  if (checked_) raiseInOutError(errnoValue);
}

void TtextWriter::writeAll(const char* bytes, std::size_t count) {
  while (count > 0) {
    std::ptrdiff_t n = call_(fd_, bytes, count);
    // Nothing was taken, so the same bytes are offered again.
    if (n < 0 && isInterrupted(lastError())) continue;
    // A call that takes nothing counts as a full disk; repeating it could loop forever.
    if (n <= 0) return fail(n < 0 ? lastError() : noSpaceError());
    bytes += n;
    count -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
}

void TtextWriter::write(std::string_view bytes) {
  if (bytes.empty()) return;
  // Older bytes go out first to keep the order. With capacity 10 and 7 used, 5 bytes cause a flush
  // and are then buffered.
  if (bytes.size() > capacity_ - used_) flush();
  // What fills the buffer goes straight through, without a copy.
  if (bytes.size() >= capacity_) return writeAll(bytes.data(), bytes.size());
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

char* TtextWriter::reserve(std::size_t count) {
  if (count > capacity_ - used_) flush();
  if (count > capacity_) {
    // The flush above has emptied the buffer, so nothing needs copying. The larger capacity stays
    // for later writes.
    buffer_ = std::make_unique_for_overwrite<char[]>(count);
    capacity_ = count;
  }
  return buffer_.get() + used_;
}

void TtextWriter::flush() {
  // Zeroed before writing, so a failure that throws cannot make a later flush send the same bytes
  // twice.
  std::size_t count = std::exchange(used_, 0);
  writeAll(buffer_.get(), count);
}

void TtextWriter::close() {
  // If this throws, the writer still owns the descriptor and the destructor closes it.
  flush();
  if (!owned_) return;
  owned_ = false;
  closeFile(std::exchange(fd_, -1));
}

// peerHarness: the compiled-simulation peer's run. Does the job bineval does on the model that
// dfile2verilog.py and Verilator make from a DFile.TXT: reads IFile.TXT, packs its bits, calls
// eval() once per 64 positions and writes OFile.TXT last definition first, with CR LF. Missing
// names read as 0 and are not reported. Prints the time of the eval loop on standard output, so
// that compute and I/O can be told apart. Built by bench/run.py, never by CMake.
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Vpeer.h"
#include "peerPorts.h"
#include "verilated.h"

namespace {

// 1 MiB blocks, left uninitialised: big enough for few system calls, small enough to stay in
// cache.
constexpr std::size_t readBlockBytes = 1 << 20;
constexpr std::size_t writeBlockBytes = 1 << 20;
constexpr char ctrlZByte = 26;  // Ctrl-Z

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "peerHarness: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Tsignal {
  std::string name;
  std::vector<std::uint64_t> words;
  std::size_t length = 0;  // bits

  void push(bool bit) {
    if ((length & 63) == 0) words.push_back(0);
    words.back() |= std::uint64_t{bit} << (length & 63);
    ++length;
  }
};

// 64 bit bytes at once: the truth of each, and whether any is a space, CR or Ctrl-Z, which the
// byte-by-byte path has to see.
bool packChunk(const char* p, std::uint64_t& word) {
  const __m128i one = _mm_set1_epi8('1'), space = _mm_set1_epi8(' '), cr = _mm_set1_epi8('\r'),
                stop = _mm_set1_epi8(ctrlZByte);
  std::uint64_t ones = 0, special = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i truth = _mm_cmpeq_epi8(_mm_max_epu8(x, one), x);  // unsigned x >= '1'
    __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, cr)),
                               _mm_cmpeq_epi8(x, stop));
    ones |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(truth))} << (16 * k);
    special |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(odd))} << (16 * k);
  }
  word = ones;
  return special == 0;
}

// IFile.TXT as it streams in: a line ends at CR, a LF right after the CR belongs to the line
// end, Ctrl-Z ends the file; spaces are dropped from names and bits alike.
class TinputReader {
 public:
  std::vector<Tsignal> signals;
  bool stopped = false;

  void feed(const char* p, const char* end) {
    while (p < end && !stopped) {
      if (afterCr_) {
        afterCr_ = false;
        if (*p == '\n') {
          ++p;
          continue;
        }
      }
      if (!inLine_) {
        signals.emplace_back();
        inLine_ = inName_ = true;
      }
      p = inName_ ? readName(p, end) : readBits(p, end);
    }
  }

 private:
  bool inLine_ = false, inName_ = false, afterCr_ = false;

  const char* endLine(const char* p) {
    inLine_ = false;
    afterCr_ = true;
    return p + 1;
  }

  const char* readName(const char* p, const char* end) {
    Tsignal& s = signals.back();
    for (; p < end; ++p) {
      char c = *p;
      if (c == '\r') return endLine(p);
      if (c == ctrlZByte) {
        stopped = true;
        return end;
      }
      if (c == '=') {
        inName_ = false;
        return p + 1;
      }
      if (c != ' ') s.name.push_back(c);
    }
    return p;
  }

  const char* readBits(const char* p, const char* end) {
    Tsignal& s = signals.back();
    while (p < end) {
      std::uint64_t word;
      if ((s.length & 63) == 0 && end - p >= 64 && packChunk(p, word)) {
        s.words.push_back(word);
        s.length += 64;
        p += 64;
        continue;
      }
      char c = *p;
      if (c == '\r') return endLine(p);
      if (c == ctrlZByte) {
        stopped = true;
        return end;
      }
      if (c != ' ') s.push(static_cast<unsigned char>(c) >= '1');
      ++p;
    }
    return p;
  }
};

std::vector<Tsignal> readInputs(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) die(path);
  auto block = std::make_unique_for_overwrite<char[]>(readBlockBytes);
  TinputReader reader;
  while (!reader.stopped) {
    ssize_t n = ::read(fd, block.get(), readBlockBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(path);
    if (n == 0) break;
    reader.feed(block.get(), block.get() + n);
  }
  if (::close(fd) != 0) die(path);
  return std::move(reader.signals);
}

class Twriter {
 public:
  explicit Twriter(const char* path)
      : path_(path), buffer_(std::make_unique_for_overwrite<char[]>(writeBlockBytes)) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) die(path);
  }
  // Room for `count` bytes (at most writeBlockBytes), to be filled at once.
  char* room(std::size_t count) {
    if (used_ + count > writeBlockBytes) drain();
    char* at = buffer_.get() + used_;
    used_ += count;
    return at;
  }
  void put(std::string_view bytes) { std::memcpy(room(bytes.size()), bytes.data(), bytes.size()); }
  void close() {
    drain();
    if (::close(fd_) != 0) die(path_);
  }

 private:
  void drain() {
    const char* p = buffer_.get();
    while (used_ > 0) {
      ssize_t n = ::write(fd_, p, used_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die(path_);
      p += n;
      used_ -= static_cast<std::size_t>(n);
    }
  }
  const char* path_;
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Each byte of a result word becomes its 8 bit characters, lowest position first.
std::array<std::array<char, 8>, 256> bitTextTable() {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned bit = 0; bit < 8; ++bit) table[byte][bit] = (byte >> bit) & 1 ? '1' : '0';
  return table;
}

void writeResult(Twriter& out, std::string_view name, const std::uint64_t* words,
                 std::size_t length) {
  static const auto table = bitTextTable();
  out.put(name);
  out.put("=");
  std::size_t full = length / 64;
  for (std::size_t w = 0; w < full; ++w) {
    char* p = out.room(64);
    std::uint64_t word = words[w];
    for (int b = 0; b < 8; ++b, word >>= 8) std::memcpy(p + 8 * b, table[word & 255].data(), 8);
  }
  for (std::size_t bit = full * 64; bit < length; ++bit)
    *out.room(1) = (words[bit / 64] >> (bit % 64)) & 1 ? '1' : '0';
  out.put("\r\n");
}

}  // namespace

int main() {
  std::vector<Tsignal> inputs = readInputs("IFile.TXT");
  std::size_t length = 0;
  std::unordered_map<std::string_view, const Tsignal*> byName;
  for (const Tsignal& s : inputs) {
    length = std::max(length, s.length);
    byName[s.name] = &s;  // of two lines with the same name, the later one counts
  }

  VerilatedContext context;
  context.threads(1);  // the model is single-threaded: no idle pool of worker threads
  Vpeer top{&context};
  std::vector<std::uint64_t*> inPorts(inputPorts);
  std::vector<const std::uint64_t*> outPorts(outputPorts);
  bindInputs(top, inPorts.data());
  bindOutputs(top, outPorts.data());
  std::vector<const Tsignal*> bound(inputPorts);
  for (std::size_t k = 0; k < inputPorts; ++k) {
    auto found = byName.find(inputNames[k]);
    bound[k] = found == byName.end() ? nullptr : found->second;
    *inPorts[k] = 0;  // a name IFile.TXT lacks reads as 0
  }

  std::size_t words = (length + 63) / 64;
  auto results = std::make_unique_for_overwrite<std::uint64_t[]>(outputPorts * words);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t w = 0; w < words; ++w) {
    for (std::size_t k = 0; k < inputPorts; ++k)
      if (bound[k]) *inPorts[k] = w < bound[k]->words.size() ? bound[k]->words[w] : 0;
    top.eval();
    for (std::size_t d = 0; d < outputPorts; ++d) results[d * words + w] = *outPorts[d];
  }
  std::chrono::duration<double> evalTime = std::chrono::steady_clock::now() - start;
  top.final();

  Twriter out("OFile.TXT");
  for (std::size_t d = outputPorts; d-- > 0;)
    writeResult(out, targetNames[d], results.get() + d * words, length);
  out.close();
  std::printf("eval %.6f s for %zu calls\n", evalTime.count(), words);
  return 0;
}

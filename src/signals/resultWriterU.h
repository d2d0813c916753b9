// resultWriterU: the results of a run as packed bits, and their file written back as "0"/"1"
// text: its size known ahead, its space reserved, its chunks rendered on several threads and
// written in order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "largeMemoryU.h"
#include "packedStreamsU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

// One result: the record that splitting 'target=bits' gives. Its prefix holds the bytes that a
// target name holding "=" pushes in front of the computed bits. The head (name, "=" and prefix)
// is kept in place, since a target has at most maxLeafName bytes.
class TpackedResult {
 public:
  static constexpr std::size_t maxHead = maxLeafName + 1;
  TpackedResult() = default;
  // Throws std::length_error when name, "=" and prefix take more than maxHead bytes. Inline: a
  // million short definitions make a million results, one at a time on one thread.
  TpackedResult(std::string_view name, std::string_view prefix, TpackedBits&& bits)
      : bits(std::move(bits)) {
    // Compared without a sum that could wrap, so that the compiler bounds both copies.
    if (name.size() >= maxHead || prefix.size() > maxHead - 1 - name.size())
      throw std::length_error("result name too long");
    std::copy(name.begin(), name.end(), head_.begin());
    head_[name.size()] = '=';
    std::copy(prefix.begin(), prefix.end(),
              head_.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1);
    nameSize_ = static_cast<std::uint8_t>(name.size());
    headSize_ = static_cast<std::uint8_t>(name.size() + 1 + prefix.size());
  }
  std::string_view name() const { return {head_.data(), nameSize_}; }
  std::string_view prefix() const { return head().substr(nameSize_ + 1u); }
  std::string_view head() const { return {head_.data(), headSize_}; }

  TpackedBits bits;

 private:
  std::array<char, maxHead> head_{'='};
  std::uint8_t nameSize_ = 0, headSize_ = 1;
};

// The results of a run, and the arena their words live in.
struct TpackedResults {
  std::unique_ptr<Tarena> arena = std::make_unique<Tarena>();  // first: it outlives the results
  std::vector<TpackedResult> list;
};

// Writes the truth of positions [from, to) of `bits`, counted from 0, as "1"/"0" bytes.
void expandBits(const TpackedBits& bits, Tposition from, Tposition to, char* out);

// Writes one line per result, the last result first: name, "=", prefix, bits as "1"/"0", CR LF.
// The file's size is known beforehand, so its space is reserved first, and its text is rendered in
// chunks on several threads and written in order. Everything it needs is allocated when it is
// made, before the file is created.
class TresultWriter {
 public:
  TresultWriter(const std::vector<TpackedResult>& results, unsigned threads,
                std::size_t chunkBytes);
  // The same, rendering on as many threads as `threadsFor` gives for the file's size; with a
  // pool, the lines are sized on its threads.
  TresultWriter(const std::vector<TpackedResult>& results,
                const std::function<unsigned(std::uint64_t size)>& threadsFor,
                std::size_t chunkBytes, TthreadPool* pool = nullptr);
  // The size of the file: one line each of name, "=", prefix, bits, CR LF.
  std::uint64_t size() const { return size_; }
  // Writes into `file`, which starts empty. A write that fails, or stops for any other reason,
  // leaves a correct prefix and no space reserved past it.
  void write(TtextWriter& file, TthreadPool& pool);

 private:
  struct Tline {
    std::uint64_t start;
    const TpackedResult* result;
  };
  void render(std::uint64_t from, std::uint64_t to, char* out) const;

  // The last result first. Uninitialised heap room, not huge pages: the threads that size the
  // lines fault its pages in side by side.
  std::unique_ptr<Tline[]> lines_;
  std::size_t lineCount_;
  std::uint64_t size_ = 0;
  unsigned threads_ = 1;
  std::size_t chunk_;
  std::vector<TbyteBuffer> slots_;
};

// The same in one thread, on a file that is already open.
void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results);
void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results);

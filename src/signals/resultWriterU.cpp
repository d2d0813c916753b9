#include "resultWriterU.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// "0"/"1" text of every byte value, least significant bit first.
constexpr std::array<std::array<char, 8>, 256> makeBitText() {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned i = 0; i < 8; ++i) table[v][i] = (v >> i) & 1 ? '1' : '0';
  return table;
}
constexpr auto bitText = makeBitText();

// Sizing the lines earns a thread for every this many results.
constexpr std::size_t linesPerThread = std::size_t{1} << 16;

}  // namespace

void expandBits(const TpackedBits& bits, Tposition from, Tposition to, char* out) {
  auto bit = [&bits](Tposition p) {
    return (bits.words[static_cast<std::size_t>(p / wordBits)] >> (p % wordBits)) & 1;
  };
  for (; from < to && from % wordBits != 0; ++from) *out++ = bit(from) ? '1' : '0';
  // Whole words through the table, eight positions a copy.
  const Tword* word = bits.words.data() + from / wordBits;
  for (; from + wordBits <= to; from += wordBits, ++word) {
    Tword w = *word;
    for (unsigned b = 0; b < 8; ++b, out += 8, w >>= 8)
      std::memcpy(out, bitText[w & 0xFF].data(), 8);
  }
  for (; from < to; ++from) *out++ = bit(from) ? '1' : '0';
}

TresultWriter::TresultWriter(const std::vector<TpackedResult>& results, unsigned threads,
                             std::size_t chunkBytes)
    : TresultWriter(
          results, [threads](std::uint64_t) { return threads; }, chunkBytes) {}

TresultWriter::TresultWriter(const std::vector<TpackedResult>& results,
                             const std::function<unsigned(std::uint64_t size)>& threadsFor,
                             std::size_t chunkBytes, TthreadPool* pool)
    : lines_(std::make_unique_for_overwrite<Tline[]>(results.size())),
      lineCount_(results.size()),
      chunk_(std::max<std::size_t>(1, chunkBytes)) {
  // Each range's lines are placed from 0 on, then moved by the sizes of the ranges before it: a
  // million results were a pass of 8 ms on one thread before the file was created.
  const std::size_t count = results.size();
  const unsigned threads = pool ? threadsEarned(count, linesPerThread, pool->size()) : 1;
  std::vector<std::uint64_t> sizes(threads);
  const auto range = [&](std::size_t t) {
    return std::pair{count * t / threads, count * (t + 1) / threads};
  };
  const auto onThreads = [&](const auto& task) {
    if (threads == 1) return task(0);
    pool->parallelFor(threads, threads, [&](std::size_t t, unsigned) { task(t); });
  };
  onThreads([&](std::size_t t) {
    std::uint64_t at = 0;
    for (auto [i, end] = range(t); i < end; ++i) {
      const TpackedResult& result = results[count - 1 - i];
      lines_[i] = Tline{at, &result};
      at += result.head().size() + static_cast<std::uint64_t>(result.bits.length) + 2;
    }
    sizes[t] = at;
  });
  std::vector<std::uint64_t> starts(threads);
  for (unsigned t = 0; t < threads; ++t) starts[t] = std::exchange(size_, size_ + sizes[t]);
  if (threads > 1)
    onThreads([&](std::size_t t) {
      for (auto [i, end] = range(t); i < end; ++i) lines_[i].start += starts[t];
    });
  threads_ = std::max(1u, threadsFor(size_));
  slots_.resize(orderedSlots(threads_));
  for (TbyteBuffer& slot : slots_) slot.room(std::min<std::uint64_t>(chunk_, size_));
}

void TresultWriter::render(std::uint64_t from, std::uint64_t to, char* out) const {
  auto line = std::upper_bound(lines_.get(), lines_.get() + lineCount_, from,
                               [](std::uint64_t at, const Tline& l) { return at < l.start; });
  for (--line; from < to; ++line) {
    const std::string_view text = line->result->head();
    const TpackedBits& lineBits = line->result->bits;
    const std::uint64_t head = line->start, bits = head + text.size(),
                        end = bits + static_cast<std::uint64_t>(lineBits.length);
    if (from < bits) {
      std::uint64_t n = std::min(to, bits) - from;
      std::memcpy(out, text.data() + (from - head), n);
      out += n, from += n;
    }
    if (from < to && from < end) {
      std::uint64_t n = std::min(to, end) - from;
      expandBits(lineBits, static_cast<Tposition>(from - bits),
                 static_cast<Tposition>(from - bits + n), out);
      out += n, from += n;
    }
    for (; from < to && from < end + 2; ++from) *out++ = from == end ? '\r' : '\n';
  }
}

void TresultWriter::write(TtextWriter& file, TthreadPool& pool) {
  if (size_ == 0) return;
  const int fd = file.descriptor();
  // Reserved first, so that no write fails part way for want of space: writing into reserved
  // space is also cheaper. A file system that cannot reserve just takes the writes.
  reserveSpace(fd, size_);
  TorderedOutput<TbyteBuffer> output(slots_, SIZE_MAX, [&file](TbyteBuffer& text) {
    file.writeThrough(text.view());
    text.clear();
  });
  const std::size_t tasks = static_cast<std::size_t>((size_ + chunk_ - 1) / chunk_);
  try {
    pool.parallelFor(tasks, threads_, [&](std::size_t task, unsigned) {
      try {
        TbyteBuffer* text = output.begin(task);
        if (!text) return;
        const std::uint64_t from = task * chunk_,
                            to = std::min<std::uint64_t>(size_, from + chunk_);
        render(from, to, text->room(static_cast<std::size_t>(to - from)));
        text->commit(static_cast<std::size_t>(to - from));
        output.end(task);
      } catch (...) {
        output.abandon();
        throw;
      }
    });
    file.flush();
  } catch (...) {
    // What was written is a correct prefix, whatever stopped the writing: give back the space
    // reserved past it. The writer counts it, so giving back needs no call that may fail.
    releaseReserved(fd, file.written(), size_);
    throw;
  }
}

void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results) {
  TthreadPool pool(1);
  TresultWriter(results, 1, TtextWriter::defaultCapacity).write(file, pool);
}

void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results) {
  TtextWriter file = TtextWriter::create(fileName);
  writePackedStreams(file, results);
  file.close();
}

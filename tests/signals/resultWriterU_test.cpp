#include "resultWriterU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "testFiles.h"

namespace {

TEST(PackedStreams, ExpandsAnyRangeOfBitsAsText) {
  std::mt19937_64 random(3);
  for (std::size_t length : {0, 1, 7, 8, 63, 64, 65, 200, 70000}) {
    std::string text;
    TpackedBits bits;
    for (std::size_t i = 0; i < length; ++i) text += "01"[random() % 2];
    bits.appendTruths(text);
    for (int cut = 0; cut < 20; ++cut) {
      std::size_t from = length ? random() % (length + 1) : 0;
      std::size_t to = from + (length - from ? random() % (length - from + 1) : 0);
      std::string out(to - from, '?');
      expandBits(bits, static_cast<Tposition>(from), static_cast<Tposition>(to), out.data());
      EXPECT_EQ(out, text.substr(from, to - from)) << length << " [" << from << ", " << to << ")";
    }
  }
}

// Results of several lengths, names and prefixes, in chunks that cut heads, bits and line ends
// anywhere, on one thread and on several: the file is the same, and fails part way into a correct
// prefix.
TEST(ResultWriter, WritesTheSameFileInAnyChunksOnAnyThreads) {
  std::mt19937_64 random(8);
  std::vector<TpackedResult> results(5);
  std::string expected;
  for (std::size_t r = 0; r < results.size(); ++r) {
    const std::string name(r, 'N'), prefix(r % 2, '=');
    results[r] = TpackedResult(name, prefix, {});
    std::string text;
    for (std::size_t i = 0, n = random() % 300; i < n; ++i) text += "01"[random() % 2];
    results[r].bits.appendTruths(text);
    expected = name + "=" + prefix + text + "\r\n" + expected;
  }
  TthreadPool pool(7);
  for (unsigned threads : {1u, 3u, 7u}) {
    for (std::size_t chunk : {1, 2, 5, 64, 1000}) {
      TmemFile file;
      TtextWriter out(file.fd(), true, nullptr, 16);
      TresultWriter writer(results, threads, chunk);
      EXPECT_EQ(writer.size(), expected.size());
      writer.write(out, pool);
      out.flush();
      EXPECT_EQ(file.bytes(), expected) << threads << " threads, chunks of " << chunk;

      TmemFile failing;
      TtextWriter full(failing.fd(), true, failsAfter<333, ENOSPC>, 16);
      EXPECT_THROW(TresultWriter(results, threads, chunk).write(full, pool), EInOutError);
      EXPECT_EQ(failing.bytes(), expected.substr(0, 333))
          << threads << " threads, chunks of " << chunk;
    }
  }
}

// A result keeps its name, "=" and prefix in place, as long as a target can make them.
TEST(ResultWriter, KeepsHeadsOfEveryTargetLengthInPlace) {
  const TpackedResult longest("ABCDE", "", {}), split("AB", "CD", {});
  EXPECT_EQ(longest.head(), "ABCDE=");
  EXPECT_EQ(longest.name(), "ABCDE");
  EXPECT_EQ(split.head(), "AB=CD");
  EXPECT_EQ(split.prefix(), "CD");
  EXPECT_EQ(TpackedResult().head(), "=");
  EXPECT_THROW(TpackedResult("ABCDEF", "", {}), std::length_error);
}

// Three results of 128,000 positions each, their file some 384 KB: long enough that the writer
// hands text on in several pieces.
std::vector<TpackedResult> bigResults() {
  std::vector<TpackedResult> results(3);
  for (std::size_t r = 0; r < results.size(); ++r) {
    results[r] = TpackedResult(std::string("R").append(std::to_string(r)), "", {});
    for (int w = 0; w < 2000; ++w) results[r].bits.append(0x5555'0000'FFFF'0F0Full >> r, 64);
  }
  return results;
}

// The space the file behind `fd` holds on its device.
std::uint64_t allocatedBytes(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// Takes 100,000 bytes, then runs out of memory.
ssize_t outOfMemoryAfter100000(int fd, const void* bytes, std::size_t count) {
  if (::lseek(fd, 0, SEEK_CUR) >= 100000) throw std::bad_alloc();
  return failsAfter<100000, ENOSPC>(fd, bytes, count);
}

bool refusesToAllocate(int, std::uint64_t) noexcept {
  return false;
}
std::unique_ptr<TfileView> refusesToMap(int, std::size_t) {
  return nullptr;
}

// What the writer leaves in an in-memory file, and the error it stopped with (0: out of memory).
// A full device, a quota or a size limit refuses the space at the start, so the writes go.
std::string writtenThrough(TwriteCall call, std::optional<int>& failure,
                           std::uint64_t* allocated = nullptr) {
  TmemFile file;
  try {
    TtextWriter writer(file.fd(), true, call);
    TthreadPool pool(1);
    TresultWriter(bigResults(), 1, TtextWriter::defaultCapacity)
        .write(writer, pool, {.floor = 0, .leastThreads = 1, .allocate = refusesToAllocate});
    writer.flush();
  } catch (const EInOutError& error) {
    failure = error.errnoValue;
  } catch (const std::bad_alloc&) {
    failure = 0;
  }
  if (allocated) *allocated = allocatedBytes(file.fd());
  return file.bytes();
}

struct TseamCase {
  const char* name;
  TwriteCall call;
  std::optional<int> failure;  // the error the writer raises; none when every byte goes through
};

// A file that takes 100,000 bytes and then fails in one of the ways files fail, or that takes
// few bytes a call: the writer raises the error the file gave, and what it wrote is a correct
// prefix, or all of it.
TEST(ResultWriter, FailsPartWayIntoACorrectPrefix) {
  std::optional<int> none;
  const std::string whole = writtenThrough(nullptr, none);
  ASSERT_FALSE(none);
  const TseamCase cases[] = {
      {"NoSpace", failsAfter<100000, ENOSPC>, ENOSPC},
      {"Quota", failsAfter<100000, 122>, 122},  // EDQUOT on Linux
      {"NothingWritten", failsAfter<100000, 0>, noSpaceError()},
      {"TooLarge", failsAfter<100000, EFBIG>, EFBIG},
      {"BrokenPipe", failsAfter<100000, EPIPE>, EPIPE},
      {"ShortWrites", takesAtMost<7>, std::nullopt},
      {"OutOfMemory", outOfMemoryAfter100000, 0},
  };
  for (const TseamCase& test : cases) {
    std::optional<int> failure;
    std::uint64_t allocated = 0;
    const std::string written = writtenThrough(test.call, failure, &allocated);
    EXPECT_EQ(failure, test.failure) << test.name;
    EXPECT_EQ(written, test.failure ? whole.substr(0, 100000) : whole) << test.name;
    // No more than the pages the prefix fills: not the whole file reserved at the start.
    EXPECT_LE(allocated, (written.size() + 4095) / 4096 * 4096) << test.name;
  }
}

// Random results: names and prefixes of every length, bits from none to some thousands.
std::vector<TpackedResult> randomResults(std::mt19937_64& random) {
  std::vector<TpackedResult> results(1 + random() % 40);
  for (TpackedResult& result : results) {
    const std::size_t nameSize = random() % (maxLeafName + 1);
    const std::string name(nameSize, static_cast<char>('A' + random() % 26));
    result = TpackedResult(name, std::string(random() % (maxLeafName + 1 - nameSize), '='), {});
    for (std::size_t n = random() % 5000; n > 0;) {
      const std::size_t take = std::min<std::size_t>(n, 64);
      result.bits.append(random(), static_cast<Tposition>(take));
      n -= take;
    }
  }
  return results;
}

// The file written through a mapping is the file written in order, on any results, threads and
// chunks.
TEST(MappedResultWriter, WritesTheSameFileAsTheOrderedWrites) {
  std::mt19937_64 random(20);
  TthreadPool pool(8);
  for (int round = 0; round < 60; ++round) {
    const std::vector<TpackedResult> results = randomResults(random);
    const unsigned threads = 1 + static_cast<unsigned>(random() % 8);
    const std::size_t chunk = std::size_t{1} << (3 + random() % 15);
    TmemFile plain, mapped;
    TtextWriter plainOut(plain.fd(), true, failsAfter<1 << 30, ENOSPC>);
    TresultWriter(results, threads, chunk)
        .write(plainOut, pool, {.floor = std::numeric_limits<std::uint64_t>::max()});
    plainOut.flush();
    // Every byte through the mapping: the write call is never made.
    TtextWriter mappedOut(mapped.fd(), true, failsAfter<0, EIO>);
    TresultWriter(results, threads, chunk)
        .write(mappedOut, pool, {.floor = 0, .leastThreads = 1, .mostThreads = 8, .chunkBytes = 0});
    mappedOut.flush();
    ASSERT_EQ(mapped.bytes(), plain.bytes())
        << round << ": " << threads << " threads, chunks of " << chunk;
  }
}

// Space that cannot be allocated, or a file that cannot be mapped, is written in order instead,
// with no space left over from the attempt.
TEST(MappedResultWriter, FallsBackToOrderedWritesWhenRefused) {
  std::optional<int> none;
  const std::string whole = writtenThrough(nullptr, none);
  TthreadPool pool(4);
  for (const TmappedOutput& refused :
       {TmappedOutput{.floor = 0, .leastThreads = 1, .allocate = refusesToAllocate},
        TmappedOutput{.floor = 0, .leastThreads = 1, .map = refusesToMap}}) {
    TmemFile file;
    TtextWriter out(file.fd(), true, takesAtMost<4096>);
    TresultWriter(bigResults(), 4, 5000).write(out, pool, refused);
    out.flush();
    EXPECT_EQ(file.bytes(), whole);
    EXPECT_EQ(out.written(), whole.size()) << "the ordered writes took it";
  }
}

// Another process cuts the file short while it is mapped: the pages past its new end fault, the
// run fails with an I/O error, and the file keeps a correct prefix no longer than the cut.
TEST(MappedResultWriter, FileCutShortWhileMappedFailsIntoACorrectPrefix) {
  std::optional<int> none;
  const std::string whole = writtenThrough(nullptr, none);
  TthreadPool pool(4);
  struct Tcut {
    unsigned threads;
    std::size_t afterChunk;
    std::uint64_t to;
  };
  for (const Tcut cut : {Tcut{1, 0, 100000}, Tcut{1, 3, 150000}, Tcut{4, 1, 100001},
                         Tcut{4, 0, 4096}, Tcut{1, 0, whole.size() - 10}}) {
    TmemFile file;
    TtextWriter out(file.fd(), true, failsAfter<0, EIO>);
    TmappedOutput how{.floor = 0, .leastThreads = 1, .mostThreads = 4, .chunkBytes = 0};
    how.afterChunk = [&cut](int fd, std::size_t chunk) {
      if (chunk == cut.afterChunk) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(cut.to)), 0);
      }
    };
    std::optional<int> failure;
    try {
      TresultWriter(bigResults(), cut.threads, 1 << 15).write(out, pool, how);
    } catch (const EInOutError& error) {
      failure = error.errnoValue;
    }
    EXPECT_EQ(failure, EIO) << cut.to;
    const std::string written = file.bytes();
    EXPECT_LE(written.size(), cut.to);
    EXPECT_EQ(written, whole.substr(0, written.size())) << cut.to;
    // One thread works in order: what it had written before the cut stays.
    if (cut.threads == 1) {
      EXPECT_EQ(written.size(), cut.to);
    }
  }
}

}  // namespace

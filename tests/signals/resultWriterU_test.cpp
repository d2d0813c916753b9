#include "resultWriterU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
// Enough results that their lines are sized on the pool's threads, a range each: every line
// starts where the serial writer puts it.
TEST(ResultWriter, SizesManyLinesOnThreadsAsOneThreadDoes) {
  std::mt19937_64 random(9);
  std::vector<TpackedResult> results(200'003);
  for (std::size_t r = 0; r < results.size(); ++r) {
    const std::size_t name = 1 + r % 5;
    results[r] = TpackedResult(std::string(name, static_cast<char>('A' + r % 26)),
                               std::string(r % (6 - name), '='), {});
    results[r].bits.appendTruths(std::string(random() % 70, "01"[r % 2]));
  }
  TmemFile serial, threaded;
  TtextWriter serialOut(serial.fd(), true, nullptr, 1 << 16),
      out(threaded.fd(), true, nullptr, 1 << 16);
  writePackedStreams(serialOut, results);
  serialOut.flush();
  TthreadPool pool(5);
  TresultWriter writer(
      results, [](std::uint64_t) { return 3u; }, 4096, &pool);
  EXPECT_EQ(writer.size(), serial.bytes().size());
  writer.write(out, pool);
  out.flush();
  EXPECT_TRUE(threaded.bytes() == serial.bytes());
}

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

// What the writer leaves in an in-memory file, and the error it stopped with (0: out of memory).
std::string writtenThrough(TwriteCall call, std::optional<int>& failure,
                           std::uint64_t* allocated = nullptr) {
  TmemFile file;
  try {
    TtextWriter writer(file.fd(), true, call);
    writePackedStreams(writer, bigResults());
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

}  // namespace

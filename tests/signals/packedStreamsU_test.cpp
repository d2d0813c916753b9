#include "packedStreamsU.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "packedText.h"
#include "testFiles.h"
#include "threadPoolU.h"

namespace {

// Lines cut into pieces anywhere, with spaces mixed into runs of bits, so that the 64-byte and
// the byte-wise paths both run across word boundaries.
std::vector<std::string> splitterLines() {
  std::vector<std::string> lines = {
      "",
      "A=0011",
      " A = 1 0 1 1",
      "B=1=0",
      "C 01",
      "=",
      "=1",
      "name",
      "A\t=0\t1",
      "X=\x30\x31\x7F\x80\xFF/:",
      "  =  ",
      "L=" + std::string(64, '1'),
      "L=" + std::string(63, '1') + "0",
      "L=" + std::string(65, '1'),
      "L=" + std::string(128, '0') + "1",
  };
  std::mt19937 random(7);
  const std::string alphabet = std::string("0011 -.9aZ\t\x80\xFF");
  for (int n = 0; n < 6; ++n) {
    std::string line = "W";
    line.append(std::to_string(n)).append("=");
    std::size_t length = 50 + random() % 400;
    for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    lines.push_back(line);
  }
  return lines;
}

TEST(LinePacker, SplitsLikeTheWholeLineSplitHoweverTheLineIsCut) {
  for (const std::string& line : splitterLines()) {
    SCOPED_TRACE("line '" + line + "'");
    TstreamLine expected = splitStreamLine(line);
    for (std::size_t size : {line.size() + 1, std::size_t{1}, std::size_t{3}, std::size_t{13}}) {
      for (std::size_t keptName : {std::size_t{0}, std::size_t{5}, SIZE_MAX}) {
        TlinePacker packer(keptName);
        for (std::size_t at = 0; at < line.size(); at += size)
          packer.feed(std::string_view(line).substr(at, size));
        TpackedLine packed = packer.take();
        SCOPED_TRACE("pieces of " + std::to_string(size) + ", names kept to " +
                     std::to_string(keptName));
        EXPECT_EQ(packed.length, static_cast<Tposition>(expected.bits.size()));
        if (expected.name.size() > keptName) {
          EXPECT_EQ(packed.name, expected.name.substr(0, keptName + 1));
          EXPECT_EQ(packed.bits.length, 0);
          continue;
        }
        EXPECT_EQ(packed.name, expected.name);
        EXPECT_EQ(textOf(packed.bits), truthsOf(expected.bits));
        ASSERT_EQ(packed.bits.words.size(), (expected.bits.size() + 63) / 64);
        if (packed.length % 64 != 0) {
          EXPECT_EQ(packed.bits.words.back() >> (packed.length % 64), 0u) << "bits past the end";
        }
      }
    }
  }
}

// A record's words as the packer makes them from the record's bytes.
std::vector<Tword> wordsOf(std::string_view bytes) {
  TpackedBits bits;
  bits.appendTruths(bytes);
  return {bits.words.begin(), bits.words.end()};
}

std::vector<Tword> wordsOf(std::span<const Tword> words) {
  return {words.begin(), words.end()};
}

// The packed reader must see exactly the records that the text reader makes, and find each
// reachable one by its name, whatever room for lines it was told to take first.
void expectSameAsTextReader(const std::string& file, const TlinesForetold& foretold = {}) {
  TtextReader textFile(memFileWith(file)), packedFile(memFileWith(file));
  TbinStreamList text = readStreams(textFile);
  TpackedInputs packed = readPackedStreams(packedFile, 5, foretold);
  EXPECT_EQ(packed.longest, longestStream(text));
  std::size_t reachable = 0;
  std::set<std::string> seen;  // the list holds the last line first
  for (const TbinStream& record : text) {
    if (record.name.size() > 5) {
      EXPECT_EQ(packed.find(nameKey(record.name.substr(0, 7))), -1);
      continue;
    }
    const std::int64_t found = packed.find(nameKey(record.name));
    ASSERT_GE(found, 0) << record.name;
    EXPECT_EQ(packed.name(static_cast<std::size_t>(found)), record.name);
    if (!seen.insert(record.name).second) continue;  // shadowed by a later line, met before
    ++reachable;
    EXPECT_EQ(wordsOf(packed.words(static_cast<std::size_t>(found))), wordsOf(record.bits))
        << record.name;
  }
  EXPECT_EQ(packed.size(), reachable);
}

// Read at offsets on `threads` threads, `slice` bytes a task, the file gives the records, in their
// order, that reading it as one stream gives.
void expectSameAtOffsets(const std::string& file, TthreadPool& pool, unsigned threads,
                         std::size_t slice, bool faultInAhead = false) {
  TtextReader stream(memFileWith(file));
  const TpackedInputs expected = readPackedStreams(stream, 5);
  const int fd = memFileWith(file);
  const TpackedInputs got = readPackedStreams(fd, 5, pool, threads, slice, {}, faultInAhead);
  closeQuietly(fd);
  SCOPED_TRACE(std::to_string(threads) + " threads, slices of " + std::to_string(slice));
  ASSERT_EQ(got.longest, expected.longest);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t r = 0; r < got.size(); ++r) {
    EXPECT_EQ(got.key(r), expected.key(r));
    EXPECT_EQ(wordsOf(got.words(r)), wordsOf(expected.words(r)));
  }
}

TEST(PackedStreams, ReadsWhatTheTextReaderReads) {
  std::mt19937_64 random(42);
  const std::string odd = "0110101=  \r\n\x1a\0\xff\x80\t9-AB";
  for (int i = 0; i < 500; ++i) {
    const std::string file = oddSignalFile(random, 600, odd, 12);  // Ctrl-Z seldom
    const std::size_t expectedLines = std::array<std::size_t, 4>{0, 1, 40, 5000}[i % 4];
    ASSERT_NO_FATAL_FAILURE(expectSameAsTextReader(file, {expectedLines, i % 8 < 4}))
        << "file " << i;
  }
  // Room for far more lines than the files hold, large enough to be faulted in on threads first:
  // the records are the same, shadowed lines dropped once at the end.
  TthreadPool pool(3);
  for (int i = 0; i < 3; ++i)
    ASSERT_NO_FATAL_FAILURE(
        expectSameAsTextReader(oddSignalFile(random, 600, odd, 12), {1'000'000, true, &pool}));
}

// Enough records that the name tables are filled on threads, a partition each, many names given
// by several lines: the same records as the text reader's, each name's last line kept, whether the
// records are dropped once at the end or at every doubling.
TEST(PackedStreams, FillsItsNameTablesOnThreadsAsTheTextReaderReads) {
  std::mt19937_64 random(44);
  std::string file;
  for (int line = 0; line < 300'000; ++line) {
    file.append("N").append(std::to_string(random() % 200'000)).append("=");
    file.append(1, "01"[random() % 2]).append("1\r\n");
  }
  TthreadPool pool(4);
  for (bool distinct : {true, false})
    ASSERT_NO_FATAL_FAILURE(expectSameAsTextReader(file, {300'000, distinct, &pool}));
}

// Read at offsets on several threads, in slices so small that names, bits, CR LF pairs and
// Ctrl-Z bytes fall across them, a file gives exactly what reading it as one stream gives.
TEST(PackedStreams, ReadsAtOffsetsWhatTheStreamGives) {
  std::mt19937_64 random(43);
  const std::string odd = "0110101=  \r\n\x1a\xff\t9AB";
  TthreadPool pool(7);
  for (int i = 0; i < 400; ++i) {
    const std::string file = oddSignalFile(random, 400, odd, 12);  // Ctrl-Z seldom
    SCOPED_TRACE("file " + std::to_string(i));
    for (unsigned threads : {2u, 3u, 7u})
      ASSERT_NO_FATAL_FAILURE(expectSameAtOffsets(file, pool, threads, 1 + random() % 37));
  }
}

// Lines that run on over many windows, their bits placed straight into the records, among short
// lines, names repeated and names too long to keep: read at offsets, the same records.
TEST(PackedStreams, PlacesLongLinesAsTheStreamGivesThem) {
  std::mt19937_64 random(44);
  std::string file;
  for (int line = 0; line < 60; ++line) {
    const std::size_t bits = random() % 3 ? 100'000 + random() % 200'000 : random() % 70;
    if (random() % 7)
      file.append("L").append(std::to_string(random() % 40)).append("=");
    else
      file.append("TOOLONG=");
    for (std::size_t b = 0; b < bits; ++b) file += "01"[random() % 2];
    file += "\r\n";
  }
  TthreadPool pool(7);
  for (unsigned threads : {3u, 7u})
    for (std::size_t slice : {std::size_t{1} << 20, std::size_t{300'000}})
      ASSERT_NO_FATAL_FAILURE(expectSameAtOffsets(file, pool, threads, slice, slice > 300'000));
}

// Read at offsets, from windows mapped or (with mapping refused while another view is held) read
// with pread, a file cut or rewritten while read fails with the error for a changed input: also
// when the cut lies within the last mapped page, where no page faults and the lost bytes would
// read as zeros. A file that grows is read to its size at the start.
TEST(PackedStreams, ReadingAtOffsetsNoticesAFileThatChanges) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text.append("S").append(std::to_string(i)).append("=");
    for (int b = 0; b < 3000; ++b) text += "01"[(b * 7 + i) % 3 == 0];
    text += "\r\n";
  }
  ASSERT_GT(text.size() % 4096, 1000u) << "the cut by 200 bytes must fall within the last page";
  TtextReader stream(memFileWith(text));
  const TpackedInputs expected = readPackedStreams(stream, 5);
  TthreadPool pool(3);
  TmemFile other;
  writeAt(other.fd(), std::string(4096, '\0').data(), 4096, 0);
  for (bool mapped : {true, false}) {
    const std::unique_ptr<TfileView> held = mapped ? nullptr : TfileView::map(other.fd(), 0, 4096);
    ASSERT_EQ(mapped, !held);
    for (Tchange change : {Tchange::cut200, Tchange::cutToHalf, Tchange::rewritten, Tchange::grown})
      for (unsigned read : {1u, 5u}) {  // windows of 6 slices of 4 KiB: the 5th is the last
        SCOPED_TRACE(testing::Message() << (mapped ? "mapped, " : "read, ") << changeName(change)
                                        << " before window " << read);
        const int fd = memFileWith(text);
        try {
          const TpackedInputs got =
              readPackedStreams(fd, 5, pool, 3, 4096, changeBeforeRead(read, change));
          EXPECT_FALSE(failsTheRead(change)) << "read without a failure";
          ASSERT_EQ(got.size(), expected.size());
          for (std::size_t r = 0; r < got.size(); ++r)
            EXPECT_EQ(wordsOf(got.words(r)), wordsOf(expected.words(r)));
        } catch (const EInOutError& error) {
          EXPECT_TRUE(failsTheRead(change));
          EXPECT_EQ(error.errnoValue, inputChangedError());
        }
        ::close(fd);
      }
  }
}

// Many short signals named again further on, some without bits or without "=": every lookup
// finds the last line of its name. Over few names, the records of earlier lines are dropped many
// times while the file is read, and the live ones move down over them; read at offsets, the bits
// of the line open across windows move down behind them. From `distinctFrom` on, each line has a
// name of its own (A0000, A0001, ...), so that the line open at the last passes is kept.
TEST(PackedStreams, FindsTheLastLineOfEachOfManyNames) {
  struct Tcase {
    int lines, names, distinctFrom;
  };
  for (const Tcase c : {Tcase{60000, 100000, 60000}, Tcase{300000, 700, 190000}}) {
    std::mt19937_64 random(44);
    std::string file;
    for (int i = 0; i < c.lines; ++i) {
      const int n = i % 3 == 2 ? static_cast<int>(random() % static_cast<unsigned>(i)) : i;
      std::string name(1, 'S');
      name += std::to_string(n % c.names);
      if (const int k = i - c.distinctFrom; k >= 0)
        name = static_cast<char>('A' + k / 10000) + std::to_string(10000 + k % 10000).substr(1);
      switch (random() % 8) {
        case 0:
          file += name + "\r\n";
          break;
        case 1:
          file += name + "=\r\n";
          break;
        default:
          file += name + "=" + std::string(random() % 130, '1') + "0 1\r\n";
      }
    }
    SCOPED_TRACE(std::to_string(c.lines) + " lines");
    expectSameAsTextReader(file);
    TthreadPool pool(3);
    ASSERT_NO_FATAL_FAILURE(expectSameAtOffsets(file, pool, 3, 1000));
  }
}

TEST(PackedStreams, ReadsLinesLongerThanTheReadBuffer) {
  std::string longBits(3 << 20, '1');
  for (std::size_t i = 0; i < longBits.size(); i += 7) longBits[i] = i % 3 ? '0' : ' ';
  // A CR LF split across two reads must still be one line end.
  std::string file = "A=" + std::string(TtextReader::defaultCapacity - 3, '1') +
                     "\r\nB=" + longBits + "\r\nCC=1\r";
  expectSameAsTextReader(file);
  expectSameAsTextReader("LONGNAME=" + longBits + "\r\n");
}

}  // namespace

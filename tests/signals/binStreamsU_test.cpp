/*
 * Checks the list of named bit records: how a line is split, how a bit is looked up, and how lists
 * go to and from files. A record is added at the front, and much follows from that: a lookup meets
 * the newest record of a name first, a file's last line heads the list, and writing a list and
 * reading it back reverses it. In-memory files serve for input and output, except in the last
 * test, which needs named files and makes its own directory.
 */
#include "binStreamsU.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testFiles.h"

namespace {

using namespace std::string_literals;
using Records = std::vector<std::pair<std::string, std::string>>;

Records recordsOf(const TbinStreamList& list) {
  Records records;
  for (const TbinStream& record : list) records.emplace_back(record.name, record.bits);
  return records;
}

struct SplitCase {
  std::string line, name, bits;
};

TEST(SplitStreamLine, SplitsAtTheFirstEqualsAndDropsSpacesOnly) {
  // Without an equals sign the whole line is the name, so "C 01" gives C01 and no bits. The last
  // row uses string literals with the s suffix, since a plain literal would end at its NUL byte.
  const SplitCase cases[] = {
      {"A=0011", "A", "0011"},
      {" A = 1 0 1 1", "A", "1011"},
      {"B=1=0", "B", "1=0"},
      {"C 01", "C01", ""},
      {"", "", ""},
      {"=01", "", "01"},
      {"A=", "A", ""},
      {"  =  ", "", ""},
      {"A\t=\t1", "A\t", "\t1"},
      {"a b=\n1\xff\0"s, "ab", "\n1\xff\0"s},
  };
  for (const SplitCase& c : cases) {
    TstreamLine halves = splitStreamLine(c.line);
    EXPECT_EQ(halves.name, c.name) << testing::PrintToString(c.line);
    EXPECT_EQ(halves.bits, c.bits) << testing::PrintToString(c.line);
  }
}

// Every length a name word holds, with bytes of every high bit, out of a longer text so that a
// load past the name would show: each byte lands where a loop puts it, and nothing else.
TEST(ShortNameBytes, EachByteWhereALoopPutsIt) {
  const std::string text = "\x81\x02\xff\x7f\x40\x10\xee\x01\xaa\xbb";
  // The text has 10 bytes, so the longest piece, 8 bytes from offset 2, ends exactly at its end.
  for (std::size_t from : {0u, 1u, 2u}) {
    for (std::size_t n = 0; n <= 8; ++n) {
      const std::string_view name = std::string_view(text).substr(from, n);
      std::uint64_t want = 0;
      // The first byte goes lowest: the two bytes 0x81 0x02 make 0x0281. The cast to unsigned char
      // keeps bytes from 0x80 up from turning negative.
      for (std::size_t i = 0; i < n; ++i)
        want |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
      EXPECT_EQ(shortNameBytes(name), want) << from << " " << n;
    }
  }
}

TEST(AddStream, StoresCopiesAtTheFront) {
  TbinStreamList list;
  std::string name = "A", bits = "01";
  addStream(list, name, bits);
  name = "B";
  bits = "10";
  addStream(list, name, bits);
  name.assign(100, 'x');  // the records must not see this
  bits.assign(100, 'x');
  EXPECT_EQ(recordsOf(list), (Records{{"B", "10"}, {"A", "01"}}));
}

// Looks names up with the console on an in-memory file.
class StreamBit : public testing::Test {
 protected:
  bool bit(std::string_view name, Tposition position) {
    return streamBit(list_, name, position, console_);
  }
  std::string reports() {
    // Reports may still be in the writer's buffer. The file is not cleared, so each call returns
    // everything reported so far.
    console_.flush();
    return file_.bytes();
  }
  TbinStreamList list_;

 private:
  // Has to be declared before console_, which is built from its descriptor.
  TmemFile file_;
  TtextWriter console_{file_.fd()};
};

TEST_F(StreamBit, TruthIsByteFromOneUpwardsUnsigned) {
  // The first seven bytes lie below the character 1 and read false, the other seven read true.
  // 0x80 and 0xff are among the true ones, which a comparison of signed bytes would get wrong.
  const std::string bits =
      "0-. \t\x01/"
      "19A=z\x80\xff"s;
  addStream(list_, "A", bits);
  std::string seen;
  for (Tposition p = 1; p <= static_cast<Tposition>(bits.size()); ++p)
    seen += bit("A", p) ? '1' : '0';
  EXPECT_EQ(seen, "00000001111111");
  EXPECT_EQ(reports(), "");
}

TEST_F(StreamBit, TheRecordAddedLastWins) {
  addStream(list_, "A", "0");
  addStream(list_, "B", "0");
  addStream(list_, "A", "1");
  EXPECT_TRUE(bit("A", 1));
  EXPECT_FALSE(bit("B", 1));
  EXPECT_EQ(reports(), "");
}

TEST_F(StreamBit, PastTheEndReadsFalseWithoutReport) {
  addStream(list_, "A", "11");
  addStream(list_, "E", "");
  EXPECT_TRUE(bit("A", 2));
  EXPECT_FALSE(bit("A", 3));
  // A position cut to 32 bits would become 0 here.
  EXPECT_FALSE(bit("A", Tposition{1} << 40));
  EXPECT_FALSE(bit("E", 1));
  EXPECT_EQ(reports(), "");
}

TEST_F(StreamBit, MissingNamesAreReportedOnEveryCall) {
  EXPECT_FALSE(bit("Q", 1));  // the empty list
  addStream(list_, "A", "1");
  addStream(list_, "AB", "1");
  addStream(list_, "", "1");
  EXPECT_FALSE(bit("a", 1));  // letter case matters
  EXPECT_FALSE(bit("Q", 2));
  EXPECT_FALSE(bit("A ", 1));
  EXPECT_TRUE(bit("", 1));  // the empty name is a name like any other
  // Q appears twice because a missing name is not remembered, and "A " keeps its space, hence the
  // two spaces in the last report.
  EXPECT_EQ(reports(),
            "  ERROR: Q not found!\r\n  ERROR: a not found!\r\n  ERROR: Q not found!\r\n"
            "  ERROR: A  not found!\r\n");
}

TEST(LongestStream, IsTheGreatestLengthAnywhereInTheList) {
  TbinStreamList list;
  EXPECT_EQ(longestStream(list), 0);
  addStream(list, "A", "");
  EXPECT_EQ(longestStream(list), 0);
  addStream(list, "B", "0101");
  addStream(list, "C", "1");
  // The greatest length belongs to B, which is neither first nor last in the list.
  EXPECT_EQ(longestStream(list), 4);
}

Records readBytes(std::string_view bytes) {
  TtextReader file(memFileWith(bytes));
  return recordsOf(readStreams(file));
}

TEST(ReadStreams, EveryLineIsOneRecordLastLineFirst) {
  // An empty line is a record with an empty name and no bits, but the line end that closes the
  // file starts no further record. Ctrl-Z ends the input: B keeps the 1 before it, and the C line
  // is not read.
  EXPECT_EQ(readBytes(""), Records{});
  EXPECT_EQ(readBytes("A=01\r\nB=10\r\n"), (Records{{"B", "10"}, {"A", "01"}}));
  EXPECT_EQ(readBytes("A=01\r\n\r\n"), (Records{{"", ""}, {"A", "01"}}));
  EXPECT_EQ(readBytes("A=01\r\nB=1\x1a"
                      "0\r\nC=1\r\n"),
            (Records{{"B", "1"}, {"A", "01"}}));
}

TEST(ReadStreams, LoneLfLinesMakeOneRecord) {
  // Only CR LF ends a line, so the second equals sign and both LF bytes land in A's bits, where
  // spaces are still dropped.
  EXPECT_EQ(readBytes("A=01\nB = 10\n"), (Records{{"A", "01\nB=10\n"}}));
}

TEST(WriteStreams, WritesOneLinePerRecordFromTheFront) {
  TbinStreamList list;
  addStream(list, "S", "0010");
  addStream(list, "", "");
  addStream(list, "T", "0111");
  TmemFile file;
  TtextWriter writer(file.fd());
  writeStreams(writer, list);
  writer.flush();
  EXPECT_EQ(file.bytes(), "T=0111\r\n=\r\nS=0010\r\n");
}

TEST(SignalFiles, RoundTripThroughNamedFiles) {
  // mkdtemp writes the directory's name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/bineval-streams-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, name = dir + "/OFile.TXT";
  // The temporary stream closes at the end of this statement, so the old contents are in the file
  // before it is overwritten.
  std::ofstream(name, std::ios::binary) << "old contents\r\n";

  writeStreams(name, TbinStreamList{});  // an empty list empties the file
  EXPECT_EQ(std::filesystem::file_size(name), 0u);

  TbinStreamList list;
  addStream(list, "A", "01");
  addStream(list, "B", "1");
  writeStreams(name, list);
  // B was added last and is written first, so reading puts A's line, the last one, at the front.
  EXPECT_EQ(recordsOf(readStreams(name)), (Records{{"A", "01"}, {"B", "1"}}));

  try {
    readStreams(dir + "/IFile.TXT");
    ADD_FAILURE() << "a missing file was read";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.errnoValue, ENOENT);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

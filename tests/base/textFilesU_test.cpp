/*
 * Pins down how text files are split into lines, written, and reported when they fail. Most tests
 * run on in-memory files: bytes go in through a descriptor, and the lines read or the bytes
 * written are compared with the expected ones. Lines are read both singly and in bulk, and the two
 * ways must agree whatever the size of the buffer. Failures come from real paths in a temporary
 * folder, from files changed between reads, and from write calls that stand in for the system's,
 * and are compared by error number or report text.
 */
#include "textFilesU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testFiles.h"

namespace {

using Lines = std::vector<std::string>;

// The loop every reader runs: while not at the end, read one line.
Lines readAllLines(TtextReader& reader) {
  Lines lines;
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    lines.push_back(line);
  }
  return lines;
}

// Reads with the default buffer and line by line, which makes it the yardstick for the bulk reads
// with tiny buffers.
Lines linesOf(std::string_view bytes) {
  TtextReader reader(memFileWith(bytes));
  return readAllLines(reader);
}

// The batch reader's loop: the lines whole in the buffer taken at once, three at a time, and
// the others one by one.
Lines readInBulk(TtextReader& reader, std::size_t shorterThan) {
  Lines lines;
  std::string text, line;
  while (!reader.atEnd()) {
    // The spans are offsets into text, so both start empty in each round.
    text.clear();
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // The callback's false after the third line must stop the taking at once; the count returned
    // has to match the lines it was told of, or lines would be lost or read twice.
    const std::size_t taken =
        reader.takeBufferedLines(text, shorterThan, [&](std::size_t begin, std::size_t end) {
          spans.emplace_back(begin, end);
          return spans.size() < 3;
        });
    EXPECT_EQ(taken, spans.size());
    for (const auto& [begin, end] : spans) lines.push_back(text.substr(begin, end - begin));
    // When nothing could be taken, readLine must fetch the next line, since it can go past what
    // the buffer holds; without it the loop would never move on.
    if (taken > 0) continue;
    reader.readLine(line);
    lines.push_back(line);
  }
  return lines;
}

// Buffers of a byte on, and lines cut off at a few bytes, so that every line end falls at every
// place of a buffer.
void expectSameInBulk(std::string_view bytes, const Lines& expected) {
  for (std::size_t capacity : {1, 2, 3, 5, 8, 64}) {
    for (std::size_t shorterThan : {std::size_t{2}, std::size_t{4}, SIZE_MAX}) {
      TtextReader reader(memFileWith(bytes), capacity);
      EXPECT_EQ(readInBulk(reader, shorterThan), expected)
          << "capacity " << capacity << ", shorter than " << shorterThan;
    }
  }
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits.
struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class LineConventions : public testing::TestWithParam<LineCase> {};

// The table's expected lines are checked against single reads here and against bulk reads in the
// next test, so a failure tells which way broke.
TEST_P(LineConventions, ReadsTheseLines) {
  EXPECT_EQ(linesOf(GetParam().bytes), GetParam().lines);
}

TEST_P(LineConventions, ReadsTheSameLinesTakenInBulk) {
  expectSameInBulk(GetParam().bytes, GetParam().lines);
}

// Soups of line ends, Ctrl-Z and short lines, read both ways.
TEST(LineConventions, BulkAndSingleLinesAgreeOnAnyBytes) {
  // A fixed seed gives the same soups in each run, so a failure can be repeated.
  std::uint32_t state = 7;
  // The state wraps at 32 bits, and the shift keeps its upper half, because the low bits of such a
  // generator repeat after a few steps.
  const auto next = [&state] { return (state = state * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const std::size_t size = next() % 40;
    // The literal has seven characters with Ctrl-Z last, at index 6. A remainder by 6 never picks
    // it, so it turns up only in rounds 0, 8, 16 and so on; in all rounds it would cut most soups
    // short. CR and LF stand there twice, which makes them likelier than A or B.
    for (std::size_t i = 0; i < size; ++i)
      bytes += "AB\r\r\n\n\x1a"[next() % (round % 8 == 0 ? 7 : 6)];
    SCOPED_TRACE(testing::PrintToString(bytes));
    expectSameInBulk(bytes, linesOf(bytes));
  }
}

using namespace std::string_literals;

// A CR ends a line and takes at most one LF with it: "A\r\n\nB" gives "A" and "\nB". An LF without
// a CR before it is content, and Ctrl-Z ends the file wherever it stands. The literals are split
// after \x1a because a following A, B or C would be read as another hex digit, and the s suffix
// keeps the text from ending at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, LineConventions,
    testing::Values(
        LineCase{"EmptyFile", "", {}},
        LineCase{"FinalCrLfMakesNoEmptyLine", "A=1\r\nB=0\r\n", {"A=1", "B=0"}},
        LineCase{"NoFinalLineEnd", "A=1\r\nB=0", {"A=1", "B=0"}},
        LineCase{"TwoFinalCrLfMakeOneEmptyLine", "A\r\n\r\n", {"A", ""}},
        LineCase{"OnlyCrLf", "\r\n", {""}}, LineCase{"LoneCrEndsLines", "A\rB\r", {"A", "B"}},
        LineCase{"CrBeforeCrLf", "A\r\r\nB", {"A", "", "B"}},
        LineCase{"OnlyOneLfBelongsToTheCr", "A\r\n\nB", {"A", "\nB"}},
        LineCase{"LoneLfIsAnOrdinaryByte", "A=01\nB=10\n", {"A=01\nB=10\n"}},
        LineCase{"LfBeforeCrStaysInTheLine", "A\n\rB", {"A\n", "B"}},
        LineCase{"CtrlZMidLineEndsTheFile",
                 "AB\x1a"
                 "CD\r\nE",
                 {"AB"}},
        LineCase{"CtrlZAtTheStart",
                 "\x1a"
                 "A\r\n",
                 {}},
        LineCase{"CtrlZAfterCr",
                 "A\r\x1a"
                 "B",
                 {"A"}},
        LineCase{"CtrlZAfterCrLf",
                 "A\r\n\x1a"
                 "B",
                 {"A"}},
        LineCase{"OtherBytesPassThrough", "\0\t\xff\x80\x19\x1b\r\n"s, {"\0\t\xff\x80\x19\x1b"s}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader refills a fixed buffer; a line end split across two fills must read the same.
TEST(LineConventions, LineEndsAcrossBufferRefills) {
  constexpr std::size_t buffer = TtextReader::defaultCapacity;
  struct Tail {
    std::string bytes;
    Lines after;  // lines after the long one
  };
  const std::vector<Tail> tails = {{"\r\nB", {"B"}},
                                   {"\r\x1a"
                                    "B",
                                    {}},
                                   {"\r\rB", {"", "B"}},
                                   {"\r\n\x1a", {}}};
  // The lengths move the tail over the end of the buffer. With buffer - 2 the CR and the byte
  // after it just fit and the third byte comes with the next fill; with buffer - 1 the CR is the
  // last byte; with buffer the CR opens the next fill.
  for (std::size_t length = buffer - 2; length <= buffer + 1; ++length) {
    for (const Tail& tail : tails) {
      SCOPED_TRACE(testing::Message()
                   << "length " << length << ", tail " << testing::PrintToString(tail.bytes));
      std::string longLine(length, 'x');
      Lines expected = {longLine};
      expected.insert(expected.end(), tail.after.begin(), tail.after.end());
      EXPECT_EQ(linesOf(longLine + tail.bytes), expected);
    }
  }
}

// True needs at least one LF and no CR before the end or the first Ctrl-Z. So "A=01", which has no
// line end, is false, while "A=01\n\x1a\r" is true because its CR comes too late to count.
TEST(LineConventions, TellsAFileWhoseLinesEndInLfAlone) {
  const std::string longLine(200000, 'x');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"A=01\nB=10\n", true},
      {"\n", true},
      {longLine + "\n" + longLine, true},  // across reads
      {"", false},
      {"A=01\r\nB=10\r\n", false},
      {"A=01\nB=10\r", false},
      {"A=01\n" + longLine + "\r", false},  // the CR a read later
      {"A=01", false},
      {"A=01\x1a\n", false},  // after Ctrl-Z, nothing counts
      {"A=01\n\x1a\r", true},
  };
  for (const auto& [bytes, lfAlone] : cases) {
    TownedFile file(memFileWith(bytes));
    // The message shows just 20 bytes, as some cases run to hundreds of thousands.
    EXPECT_EQ(endsLinesInLfAlone(file.fd()), lfAlone) << bytes.substr(0, 20);
  }
  int pipeEnds[2];
  // The two bytes fit in the pipe, so the write doesn't wait for a reader. The same bytes in a
  // regular file would give true, so false here comes from the kind of file.
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "A\n", 2), 2);
  EXPECT_FALSE(endsLinesInLfAlone(pipeEnds[0]));  // not a regular file: not looked at
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// A file cut or rewritten while read fails the read with the error for a changed input, whether
// the change falls early or within the last read; one that grows is read to its size at opening.
TEST(TextReader, NoticesAFileThatChangesWhileRead) {
  std::string text;
  for (int i = 0; i < 40; ++i) text.append("S").append(std::to_string(i)).append("=0110100111\r\n");
  struct Tcase {
    Tchange change;
    unsigned read;  // the piece of 16 bytes before which the file changes
  };
  // The text is 10 lines of 15 bytes and 30 of 16, 630 in all, so last is (630 + 15) / 16 = 40, a
  // piece of 6 bytes. Read 41, the last case, would come after the whole text.
  const unsigned last = static_cast<unsigned>((text.size() + 15) / 16);
  const Tcase cases[] = {{Tchange::cutToHalf, 2},    {Tchange::cut200, 2}, {Tchange::cut200, last},
                         {Tchange::rewritten, last}, {Tchange::grown, 2},  {Tchange::grown, last},
                         {Tchange::grown, last + 1}};
  for (const Tcase& test : cases) {
    SCOPED_TRACE(testing::Message() << changeName(test.change) << " before read " << test.read);
    // The buffer of 16 bytes makes the reads small enough for a change to fall between two of
    // them.
    TtextReader file(memFileWith(text), 16, changeBeforeRead(test.read, test.change));
    std::string read, line;
    try {
      while (!file.atEnd()) {
        file.readLine(line);
        // readLine drops the line ends; putting CR LF back rebuilds the text exactly, as all its
        // lines end that way.
        read += line + "\r\n";
      }
      // Closing stays inside the try, so that a change reported only there counts as well.
      file.close();
      EXPECT_FALSE(failsTheRead(test.change)) << "read without a failure";
      // For a file that grew, this also shows that none of the added bytes were read.
      EXPECT_EQ(read, text);
    } catch (const EInOutError& error) {
      EXPECT_TRUE(failsTheRead(test.change));
      // The error number must be the one for a changed input, not just any read error.
      EXPECT_EQ(error.errnoValue, inputChangedError());
    }
  }
}

TEST(LineConventions, LinesHaveNoLengthLimit) {
  // 5 MiB and 3 bytes, so the line's end doesn't fall on a round buffer boundary.
  std::string longLine(5 * (1 << 20) + 3, '1');
  EXPECT_EQ(linesOf(longLine + "\r\nA=0"), (Lines{longLine, "A=0"}));
}

// Gives each test a new folder of its own and removes it with its content afterwards, so tests can
// use the same file names.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/bineval-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void makeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  void makeDir(const std::string& name) const { std::filesystem::create_directory(path(name)); }

 private:
  std::string dir_;
};

// The failure text that reading the whole file raises, or "" when it reads cleanly.
std::string readFailure(const std::string& fileName) {
  // Opening, reading and closing share one try because paths fail at different steps: a missing
  // file at the opening, a directory at the first read.
  try {
    TtextReader reader(fileName);
    readAllLines(reader);
    reader.close();
  } catch (const EInOutError& failure) {
    return failureText(failure.errnoValue);
  }
  return "";
}

std::string createFailure(const std::string& fileName) {
  try {
    TtextWriter writer = TtextWriter::create(fileName);
    writer.writeLine("A=1");
    // The short line may still wait in the writer's buffer, so a full disk may show no earlier
    // than here.
    writer.close();
  } catch (const EInOutError& failure) {
    return failureText(failure.errnoValue);
  }
  return "";
}

using FileFailures = TempDir;

TEST_F(FileFailures, ReadingRaisesTheReportText) {
  makeFile("plain", "A=1\r\n");
  makeDir("dir");
  EXPECT_EQ(readFailure(path("plain")), "");
  EXPECT_EQ(readFailure(path("missing")), "File not found");
  // A plain file used as a folder gives ENOTDIR, unlike the ENOENT of a missing name.
  EXPECT_EQ(readFailure(path("plain/below")), "Invalid filename");
  // 300 characters exceed the 255 that Linux file systems commonly allow for one name.
  EXPECT_EQ(readFailure(path(std::string(300, 'n'))), "Invalid filename");
  EXPECT_EQ(readFailure(path("dir")), "File access denied");  // opens, but cannot be read
}

TEST_F(FileFailures, CreatingRaisesTheReportText) {
  makeFile("plain", "");
  makeDir("dir");
  EXPECT_EQ(createFailure(path("new")), "");
  // A directory cannot be opened for writing even by root, so this holds whichever user runs the
  // tests.
  EXPECT_EQ(createFailure(path("dir")), "File access denied");
  EXPECT_EQ(createFailure(path("missing/below")), "File not found");
  EXPECT_EQ(createFailure(path("plain/below")), "Invalid filename");
  // Linux's /dev/full opens normally and fails each write with ENOSPC.
  EXPECT_EQ(createFailure("/dev/full"), "Disk full");
}

TEST_F(FileFailures, CreateEmptiesAnExistingFile) {
  makeFile("old", "a long old content\r\n");
  // Nothing is written, so the size of 0 checked below comes from the creation alone.
  TtextWriter::create(path("old")).close();
  EXPECT_TRUE(std::filesystem::exists(path("old")));
  EXPECT_EQ(std::filesystem::file_size(path("old")), 0u);
}

struct TextCase {
  int errnoValue;
  const char* text;
};

// Several error numbers share a text, and those without one are told by their number, here with
// Linux's values: EPIPE is 32 and ENETUNREACH 101.
TEST(FailureText, PlatformErrorsMapOntoTheReportTexts) {
  const TextCase cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Invalid filename"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {EISDIR, "File access denied"},
      {ENOSPC, "Disk full"},
      {EDQUOT, "Disk full"},
      {EBADF, "I/O error 9"},
      {EPIPE, "I/O error 32"},
      {EIO, "I/O error 5"},  // the same number as the code for access denied
      {ENETUNREACH, "I/O error 101"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(failureText(c.errnoValue), c.text) << c.errnoValue;
}

// The address has eight upper-case hex digits, filled up with zeros: 0xAB becomes 000000AB. The
// line end inside the report is a bare LF, the one that closes it CR LF.
TEST(FailureReport, IsByteExact) {
  EXPECT_EQ(failureReport("bineval", EInOutError{ENOENT, 0x1234ABCDu}),
            "Exception EInOutError in module bineval at 1234ABCD.\nFile not found.\r\n");
  EXPECT_EQ(failureReport("prog", EInOutError{EPIPE, 0xABu}),
            "Exception EInOutError in module prog at 000000AB.\nI/O error 32.\r\n");
}

TEST(TextWriter, WritesBytesUntouchedWithCrLfLineEnds) {
  TmemFile file;
  TtextWriter writer(file.fd());
  // Line-end bytes within the content are neither changed nor merged with the CR LF added after
  // them, so "\n\r" is followed by "\r\n" in the file.
  writer.writeLine("A=\0\xff\n\r"s);
  writer.write("B");
  // An empty line after write("B") just ends the line that "B" began.
  writer.writeLine("");
  writer.flush();
  EXPECT_EQ(file.bytes(), "A=\0\xff\n\r\r\nB\r\n"s);
}

TEST(TextWriter, KeepsOrderAcrossTheBufferCapacity) {
  TmemFile file;
  // With 8 bytes of buffer the 31 bytes below need several writes. "ab" is still waiting when the
  // 16 bytes arrive and has to go out before them.
  TtextWriter writer(file.fd(), true, nullptr, 8);
  writer.write("ab");
  writer.write("0123456789abcdef");  // larger than the buffer
  writer.write("cdefgh");
  writer.write("ij");  // does not fit behind "cdefgh"
  // reserve gives room to fill directly, and commit then tells how many of its bytes count; what
  // was written before must still come first.
  std::memcpy(writer.reserve(5), "KLMNO", 5);
  writer.commit(5);
  writer.flush();
  EXPECT_EQ(file.bytes(), "ab0123456789abcdefcdefghijKLMNO");
}

// Whatever a call leaves over must be sent again from where it stopped, with no byte lost or
// doubled. The lines of 12 and 42 bytes, line ends included, lie on either side of the buffer's
// 16.
TEST(TextWriter, CompletesShortAndInterruptedWrites) {
  for (TwriteCall call : {takesAtMost<1>, interruptedEveryOtherCall}) {
    TmemFile file;
    TtextWriter writer(file.fd(), true, call, 16);
    writer.writeLine("0123456789");
    writer.writeLine(std::string(40, 'z'));
    writer.flush();
    EXPECT_EQ(file.bytes(), "0123456789\r\n" + std::string(40, 'z') + "\r\n");
  }
}

TEST(TextWriter, FailedWritesRaiseAtTheFlush) {
  struct FailCase {
    TwriteCall call;
    int errnoValue;
  };
  // A write that takes nothing is the disk being full.
  for (FailCase c : {FailCase{failsAfter<0, 0>, ENOSPC}, FailCase{failsAfter<0, EPIPE>, EPIPE}}) {
    TmemFile file;
    TtextWriter writer(file.fd(), true, c.call);
    // Outside the try, since these 5 bytes should just wait in the buffer; a failure raised here
    // already would fail the test.
    writer.writeLine("A=1");
    try {
      writer.flush();
      // Reached when flush returns normally, which would mean that the failure was swallowed.
      ADD_FAILURE() << "no failure raised";
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.errnoValue, c.errnoValue);
    }
  }
}

TEST(TextWriter, UncheckedWriterIgnoresFailures) {
  TmemFile file;
  // The false makes the writer unchecked; the tests above pass true. The line's 34 bytes exceed
  // the buffer of 4, so the failing call can already come in writeLine, which must not throw
  // either.
  TtextWriter writer(file.fd(), false, failsAfter<0, EPIPE>, 4);
  writer.writeLine("long enough to bypass the buffer");
  EXPECT_NO_THROW(writer.flush());
}

}  // namespace

/*
 * Checks the conversion of files of bit signals into VCD waveform dumps, from the naming helpers
 * and the line reader up to the finished command. In-process tests get a dump from dumpOf, which
 * runs writeVcd into a temporary file, while the command tests start the built program through
 * runBin2vcd. Small dumps are compared as exact text. Larger ones go through decodeVcd, which
 * turns the text back into one string of values per bit, and are held against values that
 * readStreams takes from the same input files. The round trip tests also pass the dump through
 * vcd2fst and fst2vcd before decoding it, so they need both tools on the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binStreamsU.h"
#include "packedText.h"
#include "programRun.h"
#include "testFiles.h"
#include "textFilesU.h"
#include "vcdWriterU.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives the same empty text as an empty file, so a missing output shows
// up as a failed comparison and not as an error of its own.
std::string slurp(const fs::path& path) {
  return readFile(path).value_or("");
}

// ---- Reading ----

TEST(ReadSignalFile, ReadsEveryLineInFileOrder) {
  TscratchDir dir;
  // CR LF, a lone CR, a lone LF inside a line, an empty line, then a Ctrl-Z mid-line.
  writeFile(dir / "IFile.TXT",
            "A=01\r\nB=1\rC=1\n0 1\r\n\r\nD=10\x1A"
            "E=1\r\n");
  TbinStreamList reference = readStreams((dir / "IFile.TXT").string());
  // readStreams hands the records over last line first, so the list is turned round before it is
  // compared in file order.
  reference.reverse();

  TtextReader file((dir / "IFile.TXT").string());
  std::vector<TpackedLine> packed = readSignalFile(file, "IFile.TXT").signals;
  file.close();

  // Has to stop the test on a mismatch: the loop below steps through the reference without
  // checking for its end.
  ASSERT_EQ(packed.size(),
            static_cast<std::size_t>(std::distance(reference.begin(), reference.end())));
  auto expected = reference.begin();
  for (const TpackedLine& signal : packed) {
    EXPECT_EQ(signal.name, expected->name);
    // Both sides are brought to one character per position, as the two readers store their bits in
    // different forms.
    EXPECT_EQ(textOf(signal.bits), truthsOf(expected->bits));
    ++expected;
  }
}

// ---- Names ----

TEST(LegalName, KeepsIdentifierBytesAndSpellsOutTheRest) {
  // A byte other than a letter, digit or underscore becomes an underscore and two upper-case hex
  // digits, so the dot, 0x2E, gives _2E. A leading digit stays, and an empty name becomes a lone
  // underscore. The NUL case passes its length, since a plain literal would end at that byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", "A"},
      {"clk_2", "clk_2"},
      {"1x", "1x"},
      {"", "_"},
      {"a.b", "a_2Eb"},
      {"A[3]", "A_5B3_5D"},
      {"$end", "_24end"},
      {"T\tB", "T_09B"},
      {"\xC3\x84", "_C3_84"},
      {std::string("\0", 1), "_00"},
      {"\x7F\xFF", "_7F_FF"},
  };
  for (const auto& [name, legal] : cases) EXPECT_EQ(legalName(name), legal) << "'" << name << "'";
}

// A suffix is passed over when its result is already taken, whether by a count or by a literal
// claim. After A_2 and A, a further A finds A_2 in use and gets A_3. In the other direction, a
// literal A_2 that comes after two claims of A is itself a repeat and becomes A_2_2.
TEST(NameSet, FirstClaimKeepsTheNameLaterClaimsCountOn) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"A", "B", "A", "A"}, {"A", "B", "A_2", "A_3"}},
      {{"A", "A", "A_2"}, {"A", "A_2", "A_2_2"}},
      {{"A_2", "A", "A"}, {"A_2", "A", "A_3"}},
      {{"_", "_", "__2"}, {"_", "__2", "__2_2"}},
  };
  for (const auto& [claims, given] : cases) {
    TnameSet names;
    std::vector<std::string> got;
    for (const std::string& name : claims) got.push_back(names.claim(name));
    EXPECT_EQ(got, given);
  }
}

TEST(NameSet, ManyClaimsOfOneNameStayDistinct) {
  TnameSet names;
  std::set<std::string> seen;
  // The set drops repeats, so its size equals the number of claims only if no name was given
  // twice.
  for (int i = 0; i < 20000; ++i) seen.insert(names.claim("_"));
  EXPECT_EQ(seen.size(), 20000u);
}

TEST(ScopeName, IsTheLastPathPartWithoutItsLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IFile.TXT", "IFile"}, {"runs/7/OFile.TXT", "OFile"},
      {"a.b.c", "a.b"},       {".hidden", ".hidden"},
      {"plain", "plain"},     {"dir.d/x", "x"},
  };
  for (const auto& [path, scope] : cases) EXPECT_EQ(scopeName(path), scope) << path;
}

// Codes use the 94 printable characters from ! to ~, so indices 0 to 93 take one character and 94
// starts the codes of two. One and two characters together give 94 + 94 * 94 = 8930 codes, and
// three add 830584 more, which is why 100000 codes must fit in three.
TEST(IdentifierCode, GivesShortDistinctPrintableCodes) {
  EXPECT_EQ(identifierCode(0), "!");
  EXPECT_EQ(identifierCode(93), "~");
  EXPECT_EQ(identifierCode(94), "!!");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 100000; ++i) {
    std::string code = identifierCode(i);
    ASSERT_LE(code.size(), 3u);
    for (char c : code) ASSERT_TRUE(c >= '!' && c <= '~') << i;
    ASSERT_TRUE(seen.insert(code).second) << "code " << code << " handed out twice";
  }
}

// The number must be 1, 10 or 100 with the unit directly behind it in lower case. Spaces, leading
// zeros and a missing number are refused.
TEST(Timescale, AcceptsOnlyVcdUnits) {
  for (const char* unit : {"1ns", "10us", "100ps", "1s", "1fs", "100ms"})
    EXPECT_TRUE(isTimescale(unit)) << unit;
  for (const char* unit : {"", "ns", "2ns", "1000ns", "1 ns", "1NS", "01ns", "1ks", "1ns "})
    EXPECT_FALSE(isTimescale(unit)) << unit;
}

// Looser than legalName: brackets, dots, dollars and backslashes stay. White space must go because
// it separates VCD tokens, and a name that is exactly a keyword such as $end would close the
// declaration it stands in, so its dollar is spelt out. $endx is no keyword and stays.
TEST(ShownName, KeepsPrintableBytesAndSpellsOutTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sum[3]", "sum[3]"},   {"$abc$1$n2_", "$abc$1$n2_"},
      {"a.b", "a.b"},         {"", "_"},
      {"T\tB", "T_09B"},      {"a b", "a_20b"},
      {"\xC3\x84", "_C3_84"}, {"\x7F", "_7F"},
      {"$end", "_24end"},     {"$scope", "_24scope"},
      {"$endx", "$endx"},     {"\\esc", "\\esc"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shownName(name), shown) << "'" << name << "'";
}

// A name that starts with a dollar stays whole despite its dots, and so does one where a split
// would leave an empty part, as in .a or a..b. The parts are spelt like shown names one by one, so
// a.$end gives a and _24end.
TEST(NamePath, SplitsAtDotsUnlessTheNameIsAToolsOwn) {
  using Tpath = std::vector<std::string>;
  const std::vector<std::pair<std::string, Tpath>> cases = {
      {"alu.add.c[3]", {"alu", "add", "c[3]"}},
      {"bit[3].fa.sum", {"bit[3]", "fa", "sum"}},
      {"c[3]", {"c[3]"}},
      {"$auto$alumacc.cc:485$12", {"$auto$alumacc.cc:485$12"}},
      {".a", {".a"}},
      {"a.", {"a."}},
      {"a..b", {"a..b"}},
      {"a.$end", {"a", "_24end"}},
      {"x\ty.z", {"x_09y", "z"}},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(namePath(name), path) << name;
}

// ---- A small VCD reader, to check dumps by what they mean ----

struct Tdecoded {
  std::vector<std::string> wires;             // "scope.inner.name", in declaration order
  std::vector<std::string> vectors;           // "scope.base [msb:lsb]" of each vector declared
  std::map<std::string, std::string> values;  // per bit, "0"/"1" for times 0 to end - 1
  // Stays -1 for a dump without timestamps, and the value strings are then empty. The last
  // timestamp carries no position of its own: it marks where the final values stop.
  Tposition end = -1;                         // the last timestamp
  std::vector<std::string> faults;            // anything a well-formed dump would not hold
};

// Decodes a dump by what it means: a vector stands for its bits, "scope.base[i]" each, and a
// vector value shorter than its width is filled from the left with 0, as VCD has it.
Tdecoded decodeVcd(const std::string& text) {
  Tdecoded dump;
  std::istringstream in(text);
  std::vector<std::string> scopes;
  std::map<std::string, std::vector<std::string>> bitsOf;  // code -> its bits, msb first
  std::map<std::string, std::vector<std::pair<Tposition, char>>> changes;  // per bit
  // Holds the last value seen for a code, so that a change which changes nothing can be reported.
  std::map<std::string, std::string> current;                              // per code
  std::string token;
  // Starting below zero lets #0 pass as an increase and shows up any value that comes before the
  // first timestamp.
  Tposition time = -1;
  bool body = false;
  while (in >> token) {
    if (!body) {
      std::vector<std::string> words;
      // Collects the words of one declaration up to its $end. For "$var wire 2 ! a [1:0] $end"
      // they are wire, 2, !, a and [1:0], so the code is word 2, the name word 3 and a range, if
      // there is one, word 4.
      for (std::string word; in >> word && word != "$end";) words.push_back(word);
      if (token == "$scope") scopes.push_back(words.at(1));
      if (token == "$upscope") scopes.pop_back();
      if (token == "$var") {
        std::string prefix;
        for (const std::string& scope : scopes) prefix.append(scope).append(".");
        std::vector<std::string>& bits = bitsOf[words.at(2)];
        // Only a range that stands as a word of its own makes a vector. A scalar named c[3] has
        // its brackets inside word 3 and goes to the other branch.
        if (words.size() > 4 && words[4].starts_with('[')) {
          int msb = 0, lsb = 0;
          std::sscanf(words[4].c_str(), "[%d:%d]", &msb, &lsb);
          // The declared width must match the range: [4:3] covers 4 - 3 + 1 = 2 bits.
          if (std::stoi(words.at(1)) != msb - lsb + 1) dump.faults.push_back("width " + words[4]);
          dump.vectors.push_back(prefix + words[3] + " " + words[4]);
          // Runs from the most significant bit down, so that the index into bits is also the index
          // into the digits of a vector value.
          for (int i = msb; i >= lsb; --i)
            bits.push_back(prefix + words[3] + "[" + std::to_string(i) + "]");
        } else {
          bits.push_back(prefix + words.at(3));
        }
        dump.wires.insert(dump.wires.end(), bits.begin(), bits.end());
      }
      // The $end of $enddefinitions was already consumed by the word loop above, so the next token
      // belongs to the value changes.
      body = token == "$enddefinitions";
      continue;
    }
    // These only bracket the initial values, which are read like any other change at their
    // timestamp.
    if (token == "$dumpvars" || token == "$end") continue;
    if (token[0] == '#') {
      Tposition next = std::stoll(token.substr(1));
      if (next <= time) dump.faults.push_back("time " + token + " does not increase");
      time = next;
      continue;
    }
    // A scalar change is one token, with "1!" meaning value 1 for code !. A vector change such as
    // "b01 !" has its code in the next token, and its leading b cannot be mistaken for a scalar's
    // digit.
    std::string value = token.substr(0, 1), code = token.substr(1);
    if (token[0] == 'b') {
      value = token.substr(1);
      in >> code;
    }
    if (!bitsOf.count(code)) {
      dump.faults.push_back("unknown code " + code);
      continue;
    }
    const std::vector<std::string>& bits = bitsOf[code];
    // A value of 1 for a four-bit vector becomes 0001, which gives the missing leading digits to
    // the most significant bits.
    if (value.size() < bits.size()) value.insert(0, bits.size() - value.size(), '0');
    // Decoding goes on after a fault so that one run can report several; the loop below is bounded
    // by both sizes for the sake of a value that does not fit.
    if (value.size() != bits.size()) dump.faults.push_back("value " + token + " is too wide");
    if (time < 0) dump.faults.push_back("value before the first timestamp");
    if (current.count(code) && current[code] == value)
      dump.faults.push_back("no change: " + token + " at #" + std::to_string(time));
    current[code] = value;
    for (std::size_t i = 0; i < bits.size() && i < value.size(); ++i)
      changes[bits[i]].emplace_back(time, value[i]);
  }
  dump.end = time;
  for (const std::string& wire : dump.wires) {
    std::string values;
    // The changes of a wire lie in the order they were read, so a single pass over them serves all
    // times when the timestamps increase.
    auto change = changes[wire].begin();
    // A wire that has no value yet reads as x, which matches neither digit of an expected string.
    char value = 'x';
    // Carries each value forward until its next change. A wire set to 0 at #0 and to 1 at #2, in a
    // dump that ends at #4, gives 0011.
    for (Tposition t = 0; t < time; ++t) {
      while (change != changes[wire].end() && change->first <= t) value = (change++)->second;
      values += value;
    }
    dump.values[wire] = values;
  }
  return dump;
}

// What a dump of the given files must show for each wire: bineval's own reading of each record,
// padded with 0 to the longest one.
std::map<std::string, std::string> expectedValues(const std::vector<fs::path>& files,
                                                  const std::vector<std::string>& wires) {
  // Records are paired with wires by position alone, files first and lines within them. This holds
  // only for dumps that declare their wires in the order of the input lines, which nested scopes
  // and joined bus bits can break.
  std::vector<std::string> truths;
  std::size_t longest = 0;
  for (const fs::path& file : files) {
    TbinStreamList records = readStreams(file.string());
    records.reverse();
    for (const TbinStream& record : records) {
      truths.push_back(truthsOf(record.bits));
      longest = std::max(longest, record.bits.size());
    }
  }
  std::map<std::string, std::string> values;
  // The padding goes on the right, at the later times: a record 1 next to one of three positions
  // is expected as 100.
  for (std::size_t i = 0; i < truths.size() && i < wires.size(); ++i)
    values[wires[i]] = truths[i] + std::string(longest - truths[i].size(), '0');
  return values;
}

// Returns the text that writeVcd produces, taken through a real file descriptor. The defaults give
// a plain dump of every signal under its legal name.
std::string dumpOf(const std::vector<TsignalFile>& files, std::string_view timescale = "1ns",
                   const TdumpNaming& naming = {}) {
  // The temporary file has no name to clean up and disappears when it is closed.
  std::FILE* scratch = std::tmpfile();
  TtextWriter out(fileno(scratch), true, nullptr, 256);  // small, so the dump spans many flushes
  writeVcd(out, files, timescale, naming);
  // Brings out what the writer still holds in its buffer; without this the end of the dump would
  // be missing from the text.
  out.flush();
  // The writer used the descriptor below this stream, and both share one file offset, which now
  // stands at the end.
  std::rewind(scratch);
  std::string text;
  // The character is kept as an int because EOF must stay distinct from a byte of value 0xFF.
  for (int c; (c = std::fgetc(scratch)) != EOF;) text += static_cast<char>(c);
  std::fclose(scratch);
  return text;
}

// Builds a signal file without touching the disk. Lines come without their line ends, and one
// packer serves them all, since take() hands over the finished line before the next is fed.
TsignalFile packedFile(const std::string& scope, const std::vector<std::string>& lines) {
  TsignalFile file{scope, {}};
  TlinePacker packer;
  for (const std::string& line : lines) {
    packer.feed(line);
    file.signals.push_back(packer.take());
  }
  return file;
}

// At #0 every signal gets a value, afterwards only those that differ from the position before: at
// #1, B and T rise while A and S stay silent. The four positions end with a bare #4. Codes run on
// across files, so the second scope starts at the third code.
TEST(WriteVcd, WritesTheTracedRunExactly) {
  std::vector<TsignalFile> files = {packedFile("IFile", {"A=0011", "B=0101"}),
                                    packedFile("OFile", {"T=0111", "S=0010"})};
  EXPECT_EQ(dumpOf(files, "10us"),
            "$timescale 10us $end\n"
            "$scope module IFile $end\n$var wire 1 ! A $end\n$var wire 1 \" B $end\n"
            "$upscope $end\n"
            "$scope module OFile $end\n$var wire 1 # T $end\n$var wire 1 $ S $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n0!\n0\"\n0#\n0$\n$end\n"
            "#1\n1\"\n1#\n#2\n1!\n0\"\n1$\n#3\n1\"\n0$\n#4\n");
}

// Names are made unique within their scope only. The second IFile scope is renamed to IFile_2, and
// its signal A keeps its plain name.
TEST(WriteVcd, MakesNamesLegalAndUniquePerScope) {
  std::vector<TsignalFile> files = {packedFile("IFile", {"A=1", "A=0", "=1", "a.b=1"}),
                                    packedFile("IFile", {"A=1"})};
  Tdecoded dump = decodeVcd(dumpOf(files));
  EXPECT_EQ(dump.wires, (std::vector<std::string>{"IFile.A", "IFile.A_2", "IFile._", "IFile.a_2Eb",
                                                  "IFile_2.A"}));
}

// A scope lists its own wires before its inner scopes, and codes follow that order: b takes the
// first code although A comes first in the file. C and G share one original name, so the later one
// becomes y_2. The shorter F and G are padded with 0 to the two positions of the longest signal.
TEST(WriteVcd, ShowsOriginalNamesInNestedScopes) {
  std::vector<TsignalFile> files = {packedFile("IFile", {"A=01", "b=10"}),
                                    packedFile("OFile", {"C=11", "D=01", "E=10", "F=1", "G=0"})};
  TdumpNaming naming{true,
                     {{"A", "in.x"},
                      {"C", "top.u1.y"},
                      {"D", "top.u2.y"},
                      {"E", "top.u1.z"},
                      {"F", "$end"},
                      {"G", "top.u1.y"}},
                     std::nullopt};
  std::string dump = dumpOf(files, "1ns", naming);
  EXPECT_EQ(dump.substr(0, dump.find("#0\n")),
            "$timescale 1ns $end\n"
            "$scope module IFile $end\n$var wire 1 ! b $end\n"
            "$scope module in $end\n$var wire 1 \" x $end\n$upscope $end\n"
            "$upscope $end\n"
            "$scope module OFile $end\n$var wire 1 # _24end $end\n"
            "$scope module top $end\n"
            "$scope module u1 $end\n$var wire 1 $ y $end\n$var wire 1 % z $end\n"
            "$var wire 1 & y_2 $end\n$upscope $end\n"
            "$scope module u2 $end\n$var wire 1 ' y $end\n$upscope $end\n"
            "$upscope $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n");
  Tdecoded decoded = decodeVcd(dump);
  EXPECT_EQ(decoded.faults, std::vector<std::string>{});
  EXPECT_EQ(decoded.values, (std::map<std::string, std::string>{{"IFile.b", "10"},
                                                                {"IFile.in.x", "01"},
                                                                {"OFile._24end", "10"},
                                                                {"OFile.top.u1.y", "11"},
                                                                {"OFile.top.u1.z", "10"},
                                                                {"OFile.top.u1.y_2", "00"},
                                                                {"OFile.top.u2.y", "01"}}));
}

TEST(WriteVcd, DumpsOnlyTheListedSignalsByEitherName) {
  std::vector<TsignalFile> files = {packedFile("IFile", {"A=01", "b=10"}),
                                    packedFile("OFile", {"C=110", "LONG=00001"})};
  // A signal is found by its original name, as in.x is here, or by its own, as C is although it is
  // shown as out. LONG is not picked and so does not set the length: the dump ends after the three
  // positions of C, and A=01 reads 010.
  TdumpNaming byOriginal{true, {{"A", "in.x"}, {"C", "out"}}, TsignalPick({"in.x", "C"})};
  EXPECT_EQ(decodeVcd(dumpOf(files, "1ns", byOriginal)).values,
            (std::map<std::string, std::string>{{"IFile.in.x", "010"}, {"OFile.out", "110"}}));
  // With LONG picked, its five positions set the end of the dump.
  TdumpNaming byOwn{false, {}, TsignalPick({"b", "LONG"})};
  Tdecoded own = decodeVcd(dumpOf(files, "1ns", byOwn));
  EXPECT_EQ(own.wires, (std::vector<std::string>{"IFile.b", "OFile.LONG"}));
  EXPECT_EQ(own.end, 5);
  // A list that is present but empty picks nothing, unlike an absent one, which picks everything.
  // The file scopes are still declared, but without signals there are no timestamps.
  TdumpNaming none{false, {}, TsignalPick({})};
  EXPECT_EQ(dumpOf(files, "1ns", none),
            "$timescale 1ns $end\n$scope module IFile $end\n$upscope $end\n"
            "$scope module OFile $end\n$upscope $end\n$enddefinitions $end\n");
}

TEST(WriteVcd, DumpsBusBitsAsVectorsMostSignificantFirst) {
  // Bits out of order, a gap, a lone bit, a repeated index, and a scalar between them.
  std::vector<TsignalFile> files = {
      packedFile("IFile", {"a[1]=01", "x=1", "a[0]=11", "a[3]=10", "a[4]=00", "a[6]=1", "c[0]=1",
                           "c[0]=0", "c[1]=1", "d[01]=1"})};
  // Neighbouring indices join into one vector, placed where the first of its bits stands. With
  // a[1]=01 and a[0]=11, the vector reads 01 at #0 and 11 at #1, a[1] on the left. The lone a[6],
  // the second c[0] and d[01], whose index has a leading zero, remain scalars under their legal
  // names.
  EXPECT_EQ(dumpOf(files),
            "$timescale 1ns $end\n$scope module IFile $end\n"
            "$var wire 2 ! a [1:0] $end\n$var wire 1 \" x $end\n$var wire 2 # a [4:3] $end\n"
            "$var wire 1 $ a_5B6_5D $end\n$var wire 2 % c [1:0] $end\n"
            "$var wire 1 & c_5B0_5D $end\n$var wire 1 ' d_5B01_5D $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            "#0\n$dumpvars\nb01 !\n1\"\nb01 #\n1$\nb11 %\n0&\n1'\n$end\n"
            "#1\nb11 !\n0\"\nb00 #\n0$\nb00 %\n0'\n#2\n");

  // Under original names, a bus is one within its scope.
  // A wire already spelt like the vector sends it on to another name.
  files = {packedFile("OFile", {"A=1", "B=0", "C=1", "D=1", "E=0", "F=1", "G=0"})};
  // A, B and D share the scope u and form one bus of three bits, while C is a lone q[1] in the
  // outer scope and stays a scalar. E is a scalar literally named r[1:0], the spelling that F and
  // G would get as a vector, so their vector becomes r_2.
  TdumpNaming naming{true,
                     {{"A", "u.q[0]"},
                      {"B", "u.q[1]"},
                      {"C", "q[1]"},
                      {"D", "u.q[2]"},
                      {"E", "r[1:0]"},
                      {"F", "r[0]"},
                      {"G", "r[1]"}},
                     {}};
  Tdecoded dump = decodeVcd(dumpOf(files, "1ns", naming));
  EXPECT_EQ(dump.faults, std::vector<std::string>{});
  EXPECT_EQ(dump.vectors, (std::vector<std::string>{"OFile.r_2 [1:0]", "OFile.u.q [2:0]"}));
  EXPECT_EQ(dump.values, (std::map<std::string, std::string>{{"OFile.q[1]", "1"},
                                                             {"OFile.r[1:0]", "0"},
                                                             {"OFile.r_2[0]", "1"},
                                                             {"OFile.r_2[1]", "0"},
                                                             {"OFile.u.q[0]", "1"},
                                                             {"OFile.u.q[1]", "0"},
                                                             {"OFile.u.q[2]", "1"}}));
}

// None of these lines has a value, with or without the equals sign. The length of the dump is then
// zero, and it ends with its header, with no timestamp at all.
TEST(WriteVcd, WithoutPositionsDeclaresWiresAndNoValues) {
  std::string text = dumpOf({packedFile("N", {"x=", "", "y"})});
  EXPECT_TRUE(text.ends_with("$var wire 1 # y $end\n$upscope $end\n$enddefinitions $end\n"))
      << text;
}

TEST(WriteVcd, DecodesBackToEveryValueOfEverySignal) {
  TscratchDir dir;
  writeFile(dir / "IFile.TXT", variedSignalFile(11, 120));
  writeFile(dir / "OFile.TXT", variedSignalFile(12, 30));
  std::vector<TsignalFile> files;
  for (const char* name : {"IFile.TXT", "OFile.TXT"}) {
    TtextReader reader((dir / name).string());
    files.push_back(readSignalFile(reader, name));
  }
  Tdecoded dump = decodeVcd(dumpOf(files));
  EXPECT_EQ(dump.faults, std::vector<std::string>{});
  // Both files share one time axis, so the end is the length of the longest record in either of
  // them.
  EXPECT_EQ(dump.end, 4101);
  // The expected map takes its keys from the dump itself, so this compares values and their order,
  // not the names chosen.
  EXPECT_EQ(dump.values, expectedValues({dir / "IFile.TXT", dir / "OFile.TXT"}, dump.wires));
}

// ---- The command, run as a program ----

TprogramRun runBin2vcd(const std::vector<std::string>& args, Tstdout out = Tstdout::captured) {
  // The program runs in the current directory; out selects what its standard output is connected
  // to, so that write failures can be provoked.
  return runProgram({BIN2VCD_PATH, args, ".", out});
}

const fs::path tracedExample = fs::path(EXAMPLES_DIR) / "traced";

// Mistakes on the command line end with status 2 and the usage text on the same line as the
// message. Failures of files, tested further down, end with status 1 and without the usage text.
TEST(Bin2vcdCommand, UsageErrorsGiveOneLineAndStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no input file"},
      {{"--timescale", "2ns", "x"}, "bad timescale '2ns'"},
      {{"--timescale=1 ns", "x"}, "bad timescale '1 ns'"},
      // Each option is wired to the shared reader, which tests its spellings and errors.
      {{"x", "-o"}, "option -o needs a value"},
      {{"--timescale"}, "option --timescale needs a value"},
      {{"x", "--names"}, "option --names needs a value"},
      {{"--only"}, "option --only needs a value"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runBin2vcd(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "bin2vcd: " + message +
                  "; usage: bin2vcd [-o OUT.vcd] [--timescale 1ns] [--names NAMES] [--only LIST] "
                  "FILE...\n");
  }
}

TEST(Bin2vcdCommand, FileFailuresNameTheFileAndTheReason) {
  TscratchDir dir;
  std::string input = (tracedExample / "IFile.TXT").string();
  std::string missing = (dir / "none.TXT").string(), output = (dir / "out.vcd").string();
  struct Tcase {
    std::vector<std::string> args;
    Tstdout out;
    std::string message;
  };
  // The first case names a good input before the missing one, together with an output. All inputs
  // must be read before the output is opened, or the check after the loop would find a file there.
  const std::vector<Tcase> cases = {
      {{"-o", output, input, missing}, Tstdout::captured, missing + ": No such file or directory"},
      {{input, dir.path().string()}, Tstdout::captured, dir.path().string() + ": Is a directory"},
      {{"-o", (dir / "no" / "x.vcd").string(), input},
       Tstdout::captured,
       (dir / "no" / "x.vcd").string() + ": No such file or directory"},
      {{input}, Tstdout::devFull, "standard output: No space left on device"},
      {{input}, Tstdout::pipeWithoutReader, "standard output: Broken pipe"},
      {{"--help"}, Tstdout::pipeWithoutReader, "standard output: Broken pipe"},
      // A dump far larger than the pipe holds, its reader gone after a few bytes.
      {{(dir / "long.TXT").string()}, Tstdout::pipeClosedEarly, "standard output: Broken pipe"},
  };
  // The value alternates at every position, so each timestamp brings a change and the dump grows
  // with the length of the line. It has to be written before the loop runs the command on it.
  dir.write("long.TXT", "A=" + repeat("01", 100000) + "\r\n");
  for (const Tcase& test : cases) {
    TprogramRun run = runBin2vcd(test.args, test.out);
    EXPECT_EQ(run.status, 1) << test.message;
    EXPECT_EQ(run.err, "bin2vcd: " + test.message + "\n");
  }
  EXPECT_FALSE(fs::exists(output)) << "an unreadable input must not create the output";
}

TEST(Bin2vcdCommand, EveryOutputSpellingWritesTheSameDump) {
  TscratchDir dir;
  std::string input = (tracedExample / "IFile.TXT").string(),
              result = (tracedExample / "OFile.expected").string();
  // The dump on standard output is the reference for all four ways of naming an output file.
  TprogramRun reference = runBin2vcd({"--timescale", "10us", input, result});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_TRUE(reference.out.starts_with("$timescale 10us $end\n")) << reference.out;
  std::string out = (dir / "out.vcd").string();
  // The first element spells out its type because the type of the whole list is deduced from it;
  // the others are converted to match.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-o", out, "--timescale=10us", input, result},
        {"-o" + out, "--timescale", "10us", input, result},
        {"--timescale", "10us", "--output", out, input, result},
        {"--output=" + out, "--timescale", "10us", "--", input, result}}) {
    // Without this, a run that wrote nothing would pass on the file left by the run before.
    fs::remove(out);
    TprogramRun run = runBin2vcd(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(slurp(out), reference.out) << args[0];
  }
}

// The netlist example's inputs and results, under the names and scopes of its netlist.
const fs::path netlistExample = fs::path(EXAMPLES_DIR) / "adder4-netlist";

// Options come first and the input files last, so a caller can put further options in front. With
// portsOnly, the example's port list limits the dump to the signals it names.
std::vector<std::string> netlistDumpArgs(bool portsOnly) {
  std::vector<std::string> args = {"--names", (netlistExample / "names.TXT").string()};
  if (portsOnly) args.insert(args.end(), {"--only", (netlistExample / "ports.TXT").string()});
  args.insert(args.end(), {(netlistExample / "IFile.TXT").string(),
                           (netlistExample / "OFile.expected").string()});
  return args;
}

// What the netlist example's dump must show: every record of its files under "FILE.original",
// the original names split at their dots.
std::map<std::string, std::string> netlistValues(bool portsOnly) {
  // The original names can be used as keys without being split, since decodeVcd joins nested
  // scopes with dots again: bit[3] holding fa holding sum reads bit[3].fa.sum either way.
  std::unordered_map<std::string, std::string> originals =
      parseNameList(slurp(netlistExample / "names.TXT"));
  std::vector<std::string> portList = parseSignalList(slurp(netlistExample / "ports.TXT"));
  std::unordered_set<std::string> ports(portList.begin(), portList.end());
  std::map<std::string, std::string> values;
  for (const auto& [scope, file] :
       {std::pair<std::string, std::string>{"IFile", "IFile.TXT"}, {"OFile", "OFile.expected"}}) {
    TbinStreamList records = readStreams((netlistExample / file).string());
    // The order of the records does not matter here because they go into a map, so the list is not
    // reversed. The values are not padded either, which requires every record to be as long as the
    // dump.
    for (const TbinStream& record : records) {
      // The port list is matched against the short names of the records, before they are replaced
      // by the original ones.
      if (portsOnly && !ports.contains(record.name)) continue;
      std::string name = originals.contains(record.name) ? originals[record.name] : record.name;
      values[scope + "." + name] = truthsOf(record.bits);
    }
  }
  return values;
}

TEST(Bin2vcdCommand, ShowsTheNetlistExampleUnderItsOriginalNames) {
  for (bool portsOnly : {false, true}) {
    TprogramRun run = runBin2vcd(netlistDumpArgs(portsOnly));
    ASSERT_EQ(run.status, 0) << run.err;
    Tdecoded dump = decodeVcd(run.out);
    EXPECT_EQ(dump.faults, std::vector<std::string>{});
    EXPECT_EQ(dump.values, netlistValues(portsOnly));
    // An internal signal must vanish when only ports are asked for, while the port bit sum[3] is
    // there in both runs.
    EXPECT_EQ(dump.values.count("OFile.bit[3].fa.sum"), portsOnly ? 0u : 1u);
    EXPECT_EQ(dump.values.count("OFile.sum[3]"), 1u);
    // Counts single bits, as the decoder takes vectors apart. The map above would merge two wires
    // of the same name; this count would not.
    EXPECT_EQ(dump.wires.size(), portsOnly ? 14u : 48u);
  }
}

// The second line of the name list has a space where the tab belongs, hence the :2: in the
// message. Of the names to pick, Z and Q are both unknown to the input; the message names Q and
// counts Z as the one more. In each case nothing may reach standard output.
TEST(Bin2vcdCommand, ListFileFailuresNameTheFile) {
  TscratchDir dir;
  writeFile(dir / "names.TXT", "A\tx\nB y\n");
  writeFile(dir / "only.TXT", "A\nZ\nQ\n");
  std::string input = (tracedExample / "IFile.TXT").string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--names", (dir / "none").string(), input},
       (dir / "none").string() + ": No such file or directory"},
      {{"--only", dir.path().string(), input}, dir.path().string() + ": Is a directory"},
      {{"--names", (dir / "names.TXT").string(), input},
       (dir / "names.TXT").string() + ":2: no tab between the short and the original name"},
      {{"--only", (dir / "only.TXT").string(), input},
       (dir / "only.TXT").string() + ": no signal named 'Q' (nor do 1 more of its names)"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runBin2vcd(args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bin2vcd: " + message + "\n");
  }
}

// The answers themselves are the shared frame's; here only that they carry this program's texts.
TEST(Bin2vcdCommand, AnswersHelpAndVersion) {
  TprogramRun help = runBin2vcd({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: bin2vcd")) << help.out;
  // The version is a string literal from the build, joined with its neighbours when the test is
  // compiled.
  EXPECT_EQ(runBin2vcd({"--version"}).out, "bin2vcd " BINEVAL_VERSION "\n");
}

// ---- A real VCD reader: the gtkwave tools convert to FST and back ----

TEST(Bin2vcdRoundTrip, FstConversionKeepsEveryValueOfEverySignal) {
  std::optional<std::string> toFst = findOnPath("vcd2fst"), fromFst = findOnPath("fst2vcd");
  // FAIL leaves the test at once, so both paths hold a value where they are used below.
  if (!toFst || !fromFst)
    FAIL() << "vcd2fst or fst2vcd is missing: install the gtkwave package (tools/install-missing "
              "does)";
  TscratchDir dir;
  writeFile(dir / "IFile.TXT", variedSignalFile(21, 100));
  writeFile(dir / "Names.TXT", std::string("A[3]=1\r\na.b=01\r\n$end=1\r\n\xC3\x84=0\r\n") +
                                   "T\tB=1\r\n1x=01\r\nA=1\r\nA=0\r\nA_2=1\r\n\r\n\r\n");
  struct Tfixture {
    std::vector<fs::path> files;
    std::vector<std::string> someWires;  // wires the dump must hold under these names
  };
  // The names file covers the spellings most likely to trouble another reader. Its A, A and A_2
  // become A, A_2 and A_2_2, and its two empty lines become _ and __2.
  const std::vector<Tfixture> fixtures = {
      {{tracedExample / "IFile.TXT", tracedExample / "OFile.expected"}, {"IFile.A", "OFile.S"}},
      {{dir / "Names.TXT"},
       {"Names.A_5B3_5D", "Names.a_2Eb", "Names._24end", "Names._C3_84", "Names.T_09B", "Names.1x",
        "Names.A_2_2", "Names.__2"}},
      {{dir / "IFile.TXT"}, {"IFile.S99"}},
  };
  for (const Tfixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.files.front().string());
    std::vector<std::string> args = {"-o", (dir / "a.vcd").string()};
    for (const fs::path& file : fixture.files) args.push_back(file.string());
    TprogramRun run = runBin2vcd(args);
    ASSERT_EQ(run.status, 0) << run.err;
    TprogramRun toTool = runProgram({*toFst, {(dir / "a.vcd").string(), (dir / "a.fst").string()}});
    ASSERT_EQ(toTool.status, 0) << toTool.out << toTool.err;
    // fst2vcd writes its dump to standard output, from where it is captured and saved for
    // decoding.
    TprogramRun fromTool = runProgram({*fromFst, {(dir / "a.fst").string()}});
    ASSERT_EQ(fromTool.status, 0) << fromTool.err;
    writeFile(dir / "b.vcd", fromTool.out);

    Tdecoded ours = decodeVcd(slurp(dir / "a.vcd"));
    Tdecoded back = decodeVcd(slurp(dir / "b.vcd"));
    EXPECT_EQ(ours.faults, std::vector<std::string>{});
    EXPECT_EQ(back.wires.size(), ours.wires.size());
    for (const std::string& wire : fixture.someWires)
      EXPECT_EQ(back.values.count(wire), 1u) << wire << " missing after the round trip";
    EXPECT_EQ(back.end, ours.end);
    // Expected values are keyed by the wire names of the first dump, so a name altered on the way
    // fails here as much as a changed value does. The order in which the converted dump declares
    // its wires plays no part.
    EXPECT_EQ(back.values, expectedValues(fixture.files, ours.wires));
  }
}

TEST(Bin2vcdRoundTrip, OriginalNamesAndScopesSurviveFstConversion) {
  std::optional<std::string> toFst = findOnPath("vcd2fst"), fromFst = findOnPath("fst2vcd");
  ASSERT_TRUE(toFst && fromFst)
      << "vcd2fst or fst2vcd is missing: install the Debian package gtkwave";
  TscratchDir dir;
  std::vector<std::string> args = netlistDumpArgs(false);
  args.insert(args.begin(), {"-o", (dir / "a.vcd").string()});
  TprogramRun run = runBin2vcd(args);
  ASSERT_EQ(run.status, 0) << run.err;
  // Both tools run inside the scratch directory, which is why plain file names are enough here.
  TprogramRun convert = runProgram({*toFst, {"a.vcd", "a.fst"}, dir.path()});
  ASSERT_EQ(convert.status, 0) << convert.out << convert.err;
  TprogramRun back = runProgram({*fromFst, {"a.fst"}, dir.path()});
  ASSERT_EQ(back.status, 0) << back.err;
  Tdecoded decoded = decodeVcd(back.out);
  EXPECT_EQ(decoded.values, netlistValues(false));
  // The inputs step through all combinations of nine bits, four each for a and b and one more
  // added to the sum: 2 to the power of 9 is 512.
  EXPECT_EQ(decoded.end, 512);
  for (const char* vector : {"IFile.a [3:0]", "IFile.b [3:0]", "OFile.sum [3:0]"})
    EXPECT_NE(std::find(decoded.vectors.begin(), decoded.vectors.end(), vector),
              decoded.vectors.end())
        << vector;
  // The stimulus counts with a as the low part, so the viewer reads a, b and sum as numbers.
  auto number = [&](const std::string& base, Tposition time) {
    // Puts a four-bit number together from the most significant bit down, shifting once per bit:
    // the digits 1, 0, 1, 0 give 10.
    unsigned value = 0;
    for (int i = 3; i >= 0; --i)
      value = value << 1 | (decoded.values[base + "[" + std::to_string(i) + "]"][time] == '1');
    return value;
  };
  for (Tposition t = 0; t < 512; ++t) {
    ASSERT_EQ(number("IFile.a", t), t & 15) << t;
    ASSERT_EQ(number("IFile.b", t), (t >> 4) & 15) << t;
    // At t = 273, a and b are both 1 and the top bit adds 1, so the sum is 3. The mask drops the
    // carry out: at t = 31, 15 + 1 reads as 0.
    ASSERT_EQ(number("OFile.sum", t), ((t & 15) + ((t >> 4) & 15) + (t >> 8)) & 15) << t;
  }
}

}  // namespace

/*
 * Checks how a command line is read and how a companion's exceptions become a message and an exit
 * status. Tfixture holds a command whose callbacks log what they are given, and the reading tests
 * compare that log and the operands. The RunCompanion tests go through runTool, which catches both
 * output streams while the companion runs. Tests give arguments without the program name, since
 * both helpers put it in front.
 */
#include "commandLineU.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A command with one long-and-short option, one long-only option and one flag, the shapes every
// companion has; the values taken and the flags set land in `taken`.
struct Tfixture {
  std::vector<std::string> taken;
  // The callbacks hold `this`, so a copy of a fixture would still log into the `taken` of the
  // fixture it was copied from.
  Tcommand command{"tool",
                   "1.2.3",
                   "usage: tool [-o OUT] [--mode M] FILE...",
                   "  -o OUT     where to write\n",
                   {{"--output", "-o", [this](const std::string& v) { taken.push_back("o:" + v); }},
                    {"--mode", "", [this](const std::string& v) { taken.push_back("m:" + v); }}},
                   {{"--fast", [this] { taken.push_back("fast"); }}}};

  TcommandLine read(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so the program name is inserted first: a later
    // insertion could move the strings and leave argv dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    return readCommandLine(command, static_cast<int>(argv.size()), argv.data());
  }
};

TEST(ReadCommandLine, TakesEverySpellingOfAValueAndKeepsOperandsInOrder) {
  // Each row pairs the arguments with the log they should leave, and has "x" as its only operand.
  // "--output=" counts as a value that is empty, not as a missing one, and "--mode=m2" after the
  // operand is still read as an option.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--output", "a", "x"}, {"o:a"}},
      {{"--output=a", "x"}, {"o:a"}},
      {{"--output=", "x"}, {"o:"}},
      {{"-o", "a", "x"}, {"o:a"}},
      {{"-oa", "x"}, {"o:a"}},
      {{"-o", "-", "x"}, {"o:-"}},  // a value may look like an option
      {{"--mode", "m1", "x", "--mode=m2"}, {"m:m1", "m:m2"}},
      {{"--fast", "x", "--fast", "-o", "a"}, {"fast", "fast", "o:a"}},  // a flag takes no value
  };
  for (const auto& [args, values] : cases) {
    // A new fixture for each row starts with an empty log.
    Tfixture fixture;
    TcommandLine line = fixture.read(args);
    EXPECT_EQ(fixture.taken, values) << args.front();
    EXPECT_EQ(line.operands, std::vector<std::string>{"x"}) << args.front();
    EXPECT_FALSE(line.help || line.version);
  }
}

TEST(ReadCommandLine, DashAloneAndEverythingAfterDoubleDashAreOperands) {
  Tfixture fixture;
  // The first "--" is dropped and ends option reading, so "-o" needs no value here and "--help"
  // asks for nothing.
  TcommandLine line = fixture.read({"a", "-", "--", "-o", "--help", "b"});
  EXPECT_EQ(line.operands, (std::vector<std::string>{"a", "-", "-o", "--help", "b"}));
  EXPECT_TRUE(fixture.taken.empty());
}

TEST(ReadCommandLine, HelpAndVersionEndTheReading) {
  // The flag is true where help is expected and false where the version is. What follows the
  // deciding option is not judged: "--bogus" and an "-o" without its value raise no error here.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--help", "--bogus"}, true}, {{"-h"}, true}, {{"x", "--version", "-o"}, false}};
  for (const auto& [args, help] : cases) {
    Tfixture fixture;
    TcommandLine line = fixture.read(args);
    EXPECT_EQ(line.help, help) << args.front();
    EXPECT_EQ(line.version, !help) << args.front();
  }
}

TEST(ReadCommandLine, UnknownOptionsAndMissingValuesAreUsageErrors) {
  // Option names must match in full, so neither "--outputs" nor "--fastest" passes for a shorter
  // name. A flag given a value is unknown too, and the message quotes the whole argument, "=1"
  // included.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus", "x"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--outputs=a"}, "unknown option '--outputs=a'"},
      {{"--fast=1"}, "unknown option '--fast=1'"},
      {{"--fastest"}, "unknown option '--fastest'"},
      {{"x", "-o"}, "option -o needs a value"},
      {{"--output"}, "option --output needs a value"},
      {{"x", "--mode"}, "option --mode needs a value"},
  };
  for (const auto& [args, message] : cases) {
    Tfixture fixture;
    try {
      fixture.read(args);
      // Reached only when no exception was thrown; without it a row that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "no error for " << args.front();
    } catch (const TusageError& error) {
      EXPECT_EQ(error.message, message);
    }
  }
}

// What runCompanion writes to standard output and standard error, and the status it returns.
struct Tanswer {
  int status;
  std::string out, err;
};

Tanswer runTool(
    std::vector<std::string> args, const std::function<int()>& body = [] { return 0; }) {
  Tfixture fixture;
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  std::ostringstream out, err;
  // From here to the two calls that put the old buffers back, std::cout and std::cerr write into
  // local streams. The old buffers must return before this function does, or the global streams
  // would point at destroyed ones.
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  const int status = runCompanion(fixture.command, static_cast<int>(argv.size()), argv.data(),
                                  [&](const std::vector<std::string>&) { return body(); });
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return {status, out.str(), err.str()};
}

TEST(RunCompanion, AnswersHelpAndVersionWithoutRunning) {
  bool ran = false;
  // The comma expression sets `ran` and then yields 0 as the status, so a body that ran by mistake
  // shows up in `ran` and not in the status.
  const auto body = [&] { return ran = true, 0; };
  Tanswer help = runTool({"--help"}, body), version = runTool({"--version", "ignored"}, body);
  EXPECT_FALSE(ran);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "usage: tool [-o OUT] [--mode M] FILE...\n  -o OUT     where to write\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tool 1.2.3\n");
}

TEST(RunCompanion, TellsEachKindOfFailureOnOneLineWithItsStatus) {
  // A usage error gives status 2 and repeats the usage text on the same line; file, input and
  // memory failures give 1. A body that returns normally has its own value passed on, as the 3 in
  // the last row shows.
  const std::vector<std::pair<std::function<int()>, Tanswer>> cases = {
      {[]() -> int { throw TusageError{"no input file"}; },
       {2, "", "tool: no input file; usage: tool [-o OUT] [--mode M] FILE...\n"}},
      {[]() -> int {
         throw TfileError{"in.TXT", ENOENT};
       },
       {1, "", "tool: in.TXT: " + systemMessage(ENOENT) + "\n"}},
      {[]() -> int {
         throw TinputError{"n.blif", 7, "expected a name"};
       },
       {1, "", "tool: n.blif:7: expected a name\n"}},
      {[]() -> int {
         // Without a line number the message goes straight from the file name to the text, where
         // the row above has ":7" in between.
         throw TinputError{"n.blif", std::nullopt, "empty"};
       },
       {1, "", "tool: n.blif: empty\n"}},
      {[]() -> int { throw std::bad_alloc(); }, {1, "", "tool: out of memory\n"}},
      {[] { return 3; }, {3, "", ""}},
  };
  for (const auto& [body, expected] : cases) {
    // The operand "x" reads without error, so the outcome comes from the body.
    Tanswer got = runTool({"x"}, body);
    EXPECT_EQ(got.status, expected.status) << expected.err;
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
  }
  // Here the error arises while the arguments are read, and it is reported in the same form as one
  // thrown by a body.
  Tanswer usage = runTool({"--bogus"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "tool: unknown option '--bogus'; usage: tool [-o OUT] [--mode M] FILE...\n");
}

}  // namespace

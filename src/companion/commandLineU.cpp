/*
 * Takes a command-line program from its arguments to its exit status, and provides the whole-file
 * reads and writes that such a program needs. runCompanion copies the arguments and has
 * readCommandLine pass flags and option values to their callbacks; then it either answers a help
 * or version request or calls the body with the operands. Failures travel up as exceptions to
 * runCompanion, which turns them into a message on standard error and a status.
 */
#include "commandLineU.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <vector>

#include "platformU.h"

namespace {

// The value of `option` when `argv[i]` gives it, advancing `i` past a separate value; none when
// the argument is another one.
std::optional<std::string> valueOf(const Toption& option, int argc, char** argv, int& i) {
  const std::string_view arg = argv[i];
  // An empty name must be skipped: every argument starts with it, so the option would match them
  // all.
  for (std::string_view name : {option.name, option.shortName}) {
    if (name.empty() || !arg.starts_with(name)) continue;
    const std::string_view rest = arg.substr(name.size());
    const bool isLong = name.starts_with("--");
    if (rest.empty()) {
      if (i + 1 >= argc) throw TusageError{"option " + std::string(name) + " needs a value"};
      // The next argument is taken whatever it looks like: after a bare "-o", even "--help"
      // becomes the value.
      return argv[++i];
    }
    // For "--out", the argument "--out=" gives an empty value, while "--outer" passes both tests
    // below and goes on to the next name.
    if (isLong && rest.front() == '=') return std::string(rest.substr(1));
    if (!isLong) return std::string(rest);
  }
  return std::nullopt;
}

// A failed answer is told as any failed write: the stream leaves the write's error behind.
int answer(const Tcommand& command, const TcommandLine& line) {
  errno = 0;
  if (line.help) std::cout << command.usage << "\n" << command.help;
  if (line.version) std::cout << command.program << " " << command.version << "\n";
  if (std::cout.flush()) return 0;
  throw TfileError{"standard output", lastError()};
}

}  // namespace

TcommandLine readCommandLine(const Tcommand& command, int argc, char** argv) {
  TcommandLine line;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" or an empty argument is too short to be an option, so it counts as an operand.
    if (optionsEnd || arg.size() < 2 || arg.front() != '-') {
      line.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returning here leaves later arguments unchecked, but callbacks of earlier flags and
      // options have already run.
      line.help = true;
      return line;
    } else if (arg == "--version") {
      line.version = true;
      return line;
    } else if (auto flag = std::find_if(command.flags.begin(), command.flags.end(),
                                        [&](const Tflag& f) { return f.name == arg; });
               flag != command.flags.end()) {
      flag->set();
    } else {
      const Toption* taken = nullptr;
      // The first match wins, so order matters when one short name begins another. The search must
      // stop there, since valueOf may have moved `i` on to the value.
      for (const Toption& option : command.options)
        if (auto value = valueOf(option, argc, argv, i)) {
          option.take(*value);
          taken = &option;
          break;
        }
      if (!taken) throw TusageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  return line;
}

int runCompanion(const Tcommand& command, int argc, char** argv,
                 const std::function<int(const std::vector<std::string>& operands)>& body) {
  const std::string_view program = command.program;
  // A closed pipe or a full file then fails a write, told like any other, instead of ending the
  // program silently.
  prepareStandardDescriptors();
  try {
    std::vector<std::string> arguments = programArguments(argc, argv);
    // These pointers lead into the strings of `arguments`, which must neither change nor go away
    // while they are in use. The closing null is not counted in the size passed on.
    std::vector<char*> words;
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    TcommandLine line = readCommandLine(command, static_cast<int>(arguments.size()), words.data());
    if (line.help || line.version) return answer(command, line);
    return body(line.operands);
  } catch (const TusageError& error) {
    std::cerr << program << ": " << error.message << "; " << command.usage << "\n";
    return 2;
  } catch (const TfileError& error) {
    std::cerr << program << ": " << error.file << ": " << systemMessage(error.errnoValue) << "\n";
  } catch (const TinputError& error) {
    std::cerr << program << ": " << error.file;
    if (error.line) std::cerr << ":" << *error.line;
    std::cerr << ": " << error.message << "\n";
  } catch (const std::bad_alloc&) {
    // This handler has to come before the one for std::exception, a base class that would catch
    // the error first.
    std::cerr << program << ": out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
  }
  return command.failureStatus;
}

std::vector<char> readWholeFile(const std::string& path) {
  return onFile(path, [&] {
    TownedFile file(openForReading(path));
    const TfileStatus status = fileStatus(file.fd());
    if (status.directory) raiseInOutError(directoryError());
    // A regular file is read in one piece when it does not grow meanwhile.
    std::vector<char> bytes(status.regular ? static_cast<std::size_t>(status.size) + 1
                                           : std::size_t{1} << 20);
    std::size_t used = 0;
    for (;;) {
      // Room must be left before each read, because a read of zero bytes would look like the end.
      // A regular file of 100 bytes gets a buffer of 101, so after 100 bytes the last read still
      // has room to return 0 and nothing is doubled.
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const std::size_t n = readSome(file.fd(), bytes.data() + used, bytes.size() - used);
      if (n == 0) break;
      used += n;
    }
    file.close();
    bytes.resize(used);
    return bytes;
  });
}

std::vector<TpackedLine> readSignalLines(const std::string& path) {
  return onFile(path, [&] {
    TtextReader file(openForReading(path));
    if (fileStatus(file.descriptor()).directory) raiseInOutError(directoryError());
    std::vector<TpackedLine> lines;
    readPackedLines(file, SIZE_MAX,
                    [&lines](TpackedLine&& line) { lines.push_back(std::move(line)); });
    file.close();
    return lines;
  });
}

namespace {

// Writes through `out`, then flushes and closes it, every failure told under `name`.
void writeThrough(TtextWriter out, const std::string& name,
                  const std::function<void(TtextWriter&)>& write) {
  // Closing belongs inside onFile too, since buffered text may fail only when it is flushed.
  onFile(name, [&] {
    write(out);
    out.close();
  });
}

}  // namespace

void writeFileWith(const std::string& path, const std::function<void(TtextWriter&)>& write) {
  // Creation needs its own onFile: the argument is evaluated before writeThrough, and the onFile
  // within it, begins.
  writeThrough(onFile(path, [&] { return TtextWriter::create(path); }), path, write);
}

void writeStandardOutput(const std::function<void(TtextWriter&)>& write) {
  writeThrough(TtextWriter(standardOutput()), "standard output", write);
}

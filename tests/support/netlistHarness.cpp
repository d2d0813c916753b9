/*
 * Converts a netlist into strings instead of files on disk, and parses such text back into maps.
 * convertNetlist gives the conversion a callback, which uses written to run a file's writing step
 * on a fresh memory file and keep the bytes. signalsOf and originalsOf both split their text with
 * linesOf.
 */
#include "netlistHarness.h"

#include <stdexcept>
#include <vector>

#include "netConvertU.h"
#include "testFiles.h"

namespace {

template <class Write>
std::string written(Write&& write) {
  TmemFile file;
  TtextWriter out(file.fd());
  write(out);
  // The bytes are read while out still exists, so whatever it buffers has to reach the file first.
  out.flush();
  return file.bytes();
}

// The views point into text, which must outlive them. A closing end mark adds no empty last line,
// while an empty line in the middle is kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> linesOf(std::string_view text, std::string_view end) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find(end, at);
    if (stop == std::string_view::npos) stop = text.size();
    lines.push_back(text.substr(at, stop - at));
    at = stop + end.size();
  }
  return lines;
}

}  // namespace

Tconverted convertNetlist(std::string_view text, TnetFormat format,
                          const std::optional<Tstimulus>& stimulus, TreadOptions options) {
  TnetConversion conversion({text.begin(), text.end()}, format, options);
  Tconverted files;
  conversion.writeFiles(stimulus, [&](std::string_view name, const auto& write) {
    // Any name other than these three lands in ifile, so a further kind of output needs its own
    // case here.
    std::string& file = name == "DFile.TXT"   ? files.dfile
                        : name == "names.TXT" ? files.names
                        : name == "ports.TXT" ? files.ports
                                              : files.ifile;
    file = written(write);
  });
  return files;
}

// Counts the true inputs and decides from that count: for 1, 1, 0 it is 2, so AND and XOR give
// false, OR and XNOR true. With no inputs AND and NOR give true, while a buffer or inverter throws
// from at(0).
bool benchGateValue(TgateKind kind, const std::vector<bool>& inputs) {
  std::size_t ones = 0;
  for (bool value : inputs) ones += value;
  switch (kind) {
    case TgateKind::andGate:
      return ones == inputs.size();
    case TgateKind::nandGate:
      return ones != inputs.size();
    case TgateKind::orGate:
      return ones > 0;
    case TgateKind::norGate:
      return ones == 0;
    case TgateKind::xorGate:
      return ones % 2 == 1;
    case TgateKind::xnorGate:
      return ones % 2 == 0;
    case TgateKind::bufGate:
      return inputs.at(0);
    case TgateKind::notGate:
      return !inputs.at(0);
    case TgateKind::cover:
      break;
  }
  throw std::logic_error("a cover is not a .bench gate");
}

std::map<std::string, std::string> signalsOf(std::string_view file) {
  std::map<std::string, std::string> signals;
  for (std::string_view line : linesOf(file, "\r\n")) {
    // Splits at the first "=", so later ones stay in the value. A line without one gets an empty
    // value, and a repeated name keeps its last record.
    std::size_t equals = line.find('=');
    signals[std::string(line.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(line.substr(equals + 1));
  }
  return signals;
}

std::map<std::string, std::string> originalsOf(std::string_view names) {
  std::map<std::string, std::string> originals;
  for (std::string_view line : linesOf(names, "\n")) {
    std::size_t tab = line.find('\t');
    originals[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
  }
  return originals;
}

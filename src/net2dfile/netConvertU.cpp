/*
 * Prepares a netlist completely in the constructor, then hands each output file to a callback that
 * decides where it goes, so no path is known here.
 */
#include "netConvertU.h"

#include <utility>

#include "dfileWriterU.h"

// The order and the names are computed from netlist_, so it must stay declared before them in the
// class: members are initialized in declaration order.
TnetConversion::TnetConversion(std::vector<char> bytes, TnetFormat format, TreadOptions options)
    : netlist_(readNetlist(std::move(bytes), format, options)),
      order_(dependencyOrder(netlist_)),
      names_(shortNames(netlist_)) {}

void TnetConversion::writeFiles(const std::optional<Tstimulus>& stimulus,
                                const TwriteFile& writeFile) {
  // Takes names_ as changeable, because the parts of wide exclusive ors draw new names from it.
  writeFile("DFile.TXT",
            [&](TtextWriter& out) { writeDefinitions(out, netlist_, order_, names_); });
  writeFile("names.TXT", [&](TtextWriter& out) { writeNameList(out, netlist_, names_); });
  writeFile("ports.TXT", [&](TtextWriter& out) { writePortList(out, netlist_, names_); });
  if (!stimulus) return;
  // The constant source of a netlist without inputs is a signal of the file, not an input.
  std::string_view source = names_.constantSource ? names_.constantSource->view() : "";
  const std::vector<std::string_view> originals = sourceNames(netlist_);
  writeFile("IFile.TXT", [&](TtextWriter& out) {
    writeStimulus(out, inputNames(netlist_, names_), *stimulus, source, originals);
  });
}

// netConvertU: a netlist converted as net2dfile converts it: read, put in dependency order, its
// nets named, then written out as the definition file, the names list, the ports list and, when
// asked, the stimulus.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "netNamesU.h"
#include "netReadersU.h"
#include "netlistU.h"
#include "stimulusU.h"
#include "textFilesU.h"

// One file of a conversion: its name in the output directory, and what writes it.
using TwriteFile =
    std::function<void(std::string_view name, const std::function<void(TtextWriter&)>&)>;

class TnetConversion {
 public:
  // Reads, orders and names; throws TnetlistError as the readers and the ordering do.
  TnetConversion(std::vector<char> bytes, TnetFormat format, TreadOptions options = {});
  const Tnetlist& netlist() const { return netlist_; }

  // Hands `writeFile` every file, in order: DFile.TXT, names.TXT, ports.TXT, and with a stimulus
  // IFile.TXT.
  void writeFiles(const std::optional<Tstimulus>& stimulus, const TwriteFile& writeFile);

 private:
  Tnetlist netlist_;
  std::vector<TgateId> order_;
  TnetNames names_;
};

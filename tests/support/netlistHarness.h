// netlistHarness: converts netlists in memory the way net2dfile does, and reads its files and
// signal files back, for the converter's tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netReadersU.h"
#include "stimulusU.h"

struct Tconverted {
  std::string dfile, names, ports, ifile;
};

// Reads, orders, names and writes `text` as the program does; throws TnetlistError as the readers
// and the ordering do.
Tconverted convertNetlist(std::string_view text, TnetFormat format,
                          const std::optional<Tstimulus>& stimulus = std::nullopt,
                          TreadOptions options = {});

// What a .bench gate of `kind` gives for the values of its inputs.
bool benchGateValue(TgateKind kind, const std::vector<bool>& inputs);

// The records of a signal file of 'name=bits' lines ending in CR LF, by name.
std::map<std::string, std::string> signalsOf(std::string_view file);

// The original names of a names.TXT file, by short name.
std::map<std::string, std::string> originalsOf(std::string_view names);

// dfileWriterU: a named netlist written out for bineval: one definition per gate, the original
// names of the renamed nets, and the list of ports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "netNamesU.h"
#include "netlistU.h"
#include "textFilesU.h"

// An exclusive or of more inputs than this is computed in parts, each part a definition of its own
// over at most this many operands: the formula of n operands has about n * n of them, so a wide
// gate would otherwise grow without bound.
inline constexpr std::size_t maxParityOperands = 8;

// The name constants are built over: the first input, or else the first flip-flop's output, or
// else the added constant source; empty when there is none.
std::string_view constantSourceName(const Tnetlist& netlist, const TnetNames& names);

// The short names of the inputs, in declaration order, then of the flip-flops' outputs.
std::vector<std::string_view> inputNames(const Tnetlist& netlist, const TnetNames& names);

// DFile.TXT: 'short=expression' for each gate in `order`, CR LF line ends. Expressions use only
// "AND", "OR", "NOT( ... )" and "( ... )" with one space between lexemes; a constant is written
// over constantSourceName (X OR NOT( X ) for 1, X AND NOT( X ) for 0). The parts of a wide
// exclusive or come right before its own line, named from `names.more`.
void writeDefinitions(TtextWriter& out, const Tnetlist& netlist, const std::vector<TgateId>& order,
                      TnetNames& names);

// names.TXT: 'short<TAB>original' for each net whose short name is not its own, inputs first in
// declaration order, then the flip-flops' outputs, then gate outputs in file order; LF line ends.
void writeNameList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names);

// ports.TXT: the short name of each input, each flip-flop's output, each output, then each
// flip-flop's input, every net once; LF line ends.
void writePortList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names);

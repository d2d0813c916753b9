// dfileWriterU: a named netlist written out for bineval: one definition per gate, the original
// names of the renamed nets, and the list of ports.
#pragma once

#include <string>
#include <vector>

#include "netNamesU.h"
#include "netlistU.h"
#include "textFilesU.h"

// Appends the expression that computes `gate` from the short names of its inputs, using only
// "AND", "OR", "NOT( ... )" and "( ... )" with one space between lexemes. A constant is written
// over `constantSource` (X OR NOT( X ) for 1, X AND NOT( X ) for 0). Exclusive ors of n inputs take
// about n * n operands.
void appendExpression(std::string& text, const Tnetlist& netlist, const Tgate& gate,
                      const TnetNames& names, std::string_view constantSource);

// The name constants are built over: the first input, or else the added constant source; empty
// when there is neither.
std::string_view constantSourceName(const Tnetlist& netlist, const TnetNames& names);

// The short names of the inputs, in declaration order.
std::vector<std::string_view> inputNames(const Tnetlist& netlist, const TnetNames& names);

// DFile.TXT: 'short=expression' for each gate in `order`, CR LF line ends.
void writeDefinitions(TtextWriter& out, const Tnetlist& netlist, const std::vector<TgateId>& order,
                      const TnetNames& names);

// names.TXT: 'short<TAB>original' for each net whose short name is not its own, inputs first in
// declaration order, then gate outputs in file order; LF line ends.
void writeNameList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names);

// ports.TXT: the short name of each input, then of each output, every net once; LF line ends.
void writePortList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names);

// netReadersU: the readers of BLIF and .bench netlists, and the choice between the two formats by
// file name or content.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "netlistU.h"

enum class TnetFormat { blif, bench };

// How a reader takes a netlist. With `scan`, the full-scan view: every flip-flop (a BLIF .latch,
// a .bench DFF) is cut into a pseudo primary input (its output) and a pseudo primary output (its
// input); without it, a flip-flop is refused.
struct TreadOptions {
  bool scan = false;
};

// The format of a netlist file: by its extension (.blif or .bench, in any case), and otherwise by
// its first line that holds more than a comment: BLIF when that line starts with ".", .bench when
// it opens as a .bench statement does. Nothing for a file that is neither: a Verilog file (.v or
// .sv), or one whose first statement fits neither format.
std::optional<TnetFormat> netlistFormat(std::string_view path, std::string_view bytes);

// Why a file that netlistFormat takes for neither format is refused, with the Yosys command that
// turns a Verilog design into BLIF.
std::string notANetlistReason(std::string_view path);

// Read a whole file of one flat combinational model. Lines end at LF; CR, tab, FF and VT count as
// spaces, and "#" starts a comment. Each throws TnetlistError at the first line that is wrong,
// names the construct when it is one they refuse, and at the end for a net never driven.
//
// BLIF: .model, .inputs, .outputs, .names with single-output covers of on-set or off-set rows,
// "\" at a line end continuing the line, .end; .attr, .param and .cname are skipped. With scan,
// ".latch input output [type control] [init]" too (type, control and init are ignored), and
// .clock is skipped.
Tnetlist readBlif(std::vector<char> bytes, TreadOptions options = {});
// .bench: INPUT(net), OUTPUT(net) and net = GATE(nets), with AND, NAND, OR, NOR, XOR, XNOR of one
// input or more, NOT and BUF (or BUFF) of one, keywords and gate names in any case. With scan,
// net = DFF(net) too.
Tnetlist readBench(std::vector<char> bytes, TreadOptions options = {});

Tnetlist readNetlist(std::vector<char> bytes, TnetFormat format, TreadOptions options = {});

/*
 * Decides whether a file is BLIF or .bench and turns its bytes into a Tnetlist. A TnetlistBuilder
 * takes the bytes over, and the readers work on string views into its source, so the builder has
 * to live as long as any token. Both formats get their lines from TlineScanner, which drops
 * comments first. The BLIF reader keeps state between statements, such as the cover that rows
 * belong to, while each .bench line is parsed on its own. Errors go through the builder's fail
 * with a line number, and finish() yields the netlist once all lines are in.
 */
#include "netReadersU.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "textFilesU.h"

namespace {

// LF is absent because lines are already split at it. CR is included, so files with CRLF ends read
// the same. Unlike std::isspace, this depends on no locale and takes negative char values.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameWordAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Physical lines of a file, each without its line end and without its comment.
class TlineScanner {
 public:
  explicit TlineScanner(std::string_view text) : lines_(text) {}
  bool next(std::string_view& line) {
    if (!lines_.next(line)) return false;
    // Without a "#", find gives npos and the whole line stays. Cutting here, before tokens are
    // made, lets a "\" followed by a comment still count as the end of its line.
    line = line.substr(0, line.find('#'));
    return true;
  }
  std::uint64_t number() const { return lines_.number(); }

 private:
  TlfLines lines_;
};

// Adds to `tokens` without clearing it, which is how nextStatement joins continued lines. No token
// spans two lines: "ab\" followed by "cd" gives "ab" and "cd".
void appendTokens(std::string_view line, std::vector<std::string_view>& tokens) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
}

// ---- BLIF ----

class TblifReader {
 public:
  TblifReader(std::vector<char> bytes, TreadOptions options)
      : builder_(std::move(bytes)), lines_(builder_.source()), options_(options) {}

  // nextStatement returns true only with at least one token, and no token is empty, so looking at
  // the front of the first one is valid.
  Tnetlist read() {
    while (nextStatement()) {
      if (tokens_[0].front() == '.')
        directive();
      else
        row();
    }
    return builder_.finish();
  }

 private:
  [[noreturn]] void fail(std::string message) { builder_.fail(line_, std::move(message)); }

  // The tokens of the next statement that has any: one line, or several joined by a "\" at the end
  // of each but the last. Its line is the first one.
  bool nextStatement() {
    // The views from the previous statement go first; whatever must last between statements is
    // kept in the other fields.
    tokens_.clear();
    std::string_view line;
    bool continued = false;
    while (lines_.next(line)) {
      // Only the first physical line of a joined statement sets the number, so an error in a later
      // part is reported at the statement's start.
      if (!continued) line_ = lines_.number();
      appendTokens(line, tokens_);
      // ".inputs a \" followed by "b c" becomes the four tokens .inputs, a, b, c. A "\" standing
      // alone disappears, while one stuck to a word loses just that character. A blank line after
      // a continued one ends the statement.
      continued = !tokens_.empty() && tokens_.back().back() == '\\';
      if (continued) {
        tokens_.back().remove_suffix(1);
        if (tokens_.back().empty()) tokens_.pop_back();
        continue;
      }
      if (!tokens_.empty()) return true;
    }
    // A file that stops right after a "\" still delivers what was gathered; the call after that
    // finds no lines and returns false.
    return !tokens_.empty();
  }

  void directive() {
    std::string_view word = tokens_[0];
    // Any directive ends the rows of the cover before it, even one that is otherwise skipped, such
    // as .attr. Only .names opens a cover again, further down.
    coverOpen_ = false;
    if (ended_) {
      if (word == ".model") fail("a second .model: only a netlist of one flat model can be read");
      fail(quotedName(word) + " after .end");
    }
    if (word == ".model") {
      // A model's contents before it make an unnamed first model.
      if (modelSeen_ || builder_.gateCount() > 0 || sawPorts_)
        fail("a second .model: only a netlist of one flat model can be read");
      modelSeen_ = true;
    } else if (word == ".inputs" || word == ".outputs") {
      sawPorts_ = true;
      for (std::size_t i = 1; i < tokens_.size(); ++i) {
        if (word == ".inputs")
          builder_.addInput(tokens_[i], line_);
        else
          builder_.addOutput(tokens_[i], line_);
      }
    } else if (word == ".names") {
      if (tokens_.size() < 2) fail(".names without an output net");
      // The output is the last token but opens the gate, and the tokens between are its inputs in
      // order. ".names a b y" has 4 tokens, hence 2 inputs; ".names y" has none, and its rows then
      // consist of the output value alone.
      builder_.beginGate(TgateKind::cover, tokens_.back(), line_);
      for (std::size_t i = 1; i + 1 < tokens_.size(); ++i) builder_.addGateInput(tokens_[i], line_);
      coverOpen_ = true;
      coverInputs_ = tokens_.size() - 2;
      coverRows_ = 0;
    } else if (word == ".end") {
      ended_ = true;
    } else if (options_.scan && word == ".latch") {
      // The scan cases must stand ahead of the refusal below, which names the same words. .mlatch
      // has no scan case and is refused in both modes.
      latch();
    } else if (options_.scan && word == ".clock") {
      // A clock is nothing to the full-scan view.
    } else if (word == ".latch" || word == ".mlatch" || word == ".clock") {
      fail(quotedName(word) +
           " makes the netlist sequential: only combinational netlists can be read");
    } else if (word == ".subckt" || word == ".gate" || word == ".search") {
      fail(quotedName(word) +
           " uses another model or a library cell: only flat netlists of .names "
           "covers can be read");
    } else if (word == ".exdc") {
      fail("'.exdc' (external don't-cares) cannot be read");
    } else if (word != ".attr" && word != ".param" && word != ".cname") {
      fail("unknown construct " + quotedName(word));
    }
  }

  // .latch input output [type control] [init]
  void latch() {
    static constexpr std::string_view shape = "expected .latch input output [type control] [init]";
    auto isType = [](std::string_view word) {
      return word == "fe" || word == "re" || word == "ah" || word == "al" || word == "as";
    };
    auto isInit = [](std::string_view word) {
      return word.size() == 1 && word[0] >= '0' && word[0] <= '3';
    };
    const std::size_t n = tokens_.size();
    // The token count includes ".latch" itself: "d q" makes 3, "d q 2" makes 4, "d q re clk" makes
    // 5 and "d q re clk 2" makes 6. A type without a control, as in "d q re", is refused. Type,
    // control and init are checked for form only and not passed on.
    bool fits = n == 3 || (n == 4 && isInit(tokens_[3])) || (n == 5 && isType(tokens_[3])) ||
                (n == 6 && isType(tokens_[3]) && isInit(tokens_[5]));
    if (!fits) fail(std::string(shape));
    builder_.addFlipFlop(tokens_[1], tokens_[2], line_);
  }

  // Checks one row against the .names that opened the cover before the builder sees it: first the
  // number of fields, then the width and characters of the input plane, then the output value.
  void row() {
    if (ended_) fail(quotedName(tokens_[0]) + " after .end");
    if (!coverOpen_) fail("cover row outside a .names");
    std::size_t fields = coverInputs_ == 0 ? 1 : 2;
    if (tokens_.size() != fields)
      fail("bad cover row: " + std::to_string(tokens_.size()) +
           " fields where a row of this cover has " + std::to_string(fields));
    // In a cover without inputs the first token is the output value, so the plane has to be given
    // as empty.
    std::string_view plane = coverInputs_ == 0 ? std::string_view() : tokens_[0];
    std::string_view value = tokens_.back();
    if (plane.size() != coverInputs_)
      fail("bad cover row: input plane " + quotedName(plane) + " is not " +
           std::to_string(coverInputs_) + " columns wide");
    for (char c : plane)
      if (c != '0' && c != '1' && c != '-')
        fail("bad cover row: " + quotedName(std::string_view(&c, 1)) +
             " in the input plane, where only 0, 1 and - may stand");
    if (value != "0" && value != "1")
      fail("bad cover row: output value " + quotedName(value) + " is neither 0 nor 1");
    bool offSet = value == "0";
    // The first row fixes whether the cover lists its on-set or its off-set, and the later ones
    // must agree. The test of coverRows_ keeps the previous cover's polarity from counting against
    // a new one.
    if (coverRows_ > 0 && offSet != coverOffSet_)
      fail(std::string("bad cover row: output ") + value.front() + " after rows with output " +
           (coverOffSet_ ? '0' : '1') + ", but a cover lists its on-set or its off-set");
    coverOffSet_ = offSet;
    ++coverRows_;
    builder_.addRow(plane, offSet);
  }

  // Has to be declared before lines_: members are constructed in this order, and lines_ is built
  // on the builder's source().
  TnetlistBuilder builder_;
  TlineScanner lines_;
  TreadOptions options_;
  std::vector<std::string_view> tokens_;
  std::uint64_t line_ = 0;
  bool modelSeen_ = false, ended_ = false, sawPorts_ = false;
  bool coverOpen_ = false, coverOffSet_ = false;
  std::size_t coverInputs_ = 0, coverRows_ = 0;
};

// ---- .bench ----

bool isBenchNameByte(char c) {
  // Everything but spaces and the four punctuation marks belongs to a name, so "a[3]" and "x.y"
  // are single names. "#" needs no mention, as the scanner has already cut it off.
  return !isSpace(c) && c != '(' && c != ')' && c != ',' && c != '=';
}

struct TgateWord {
  std::string_view word;
  TgateKind kind;
};

// The words are distinct, so a lookup matches one entry at most. DFF is left out because it
// becomes a flip-flop, not a gate.
constexpr std::array<TgateWord, 9> benchGates = {{{"AND", TgateKind::andGate},
                                                  {"NAND", TgateKind::nandGate},
                                                  {"OR", TgateKind::orGate},
                                                  {"NOR", TgateKind::norGate},
                                                  {"XOR", TgateKind::xorGate},
                                                  {"XNOR", TgateKind::xnorGate},
                                                  {"BUF", TgateKind::bufGate},
                                                  {"BUFF", TgateKind::bufGate},
                                                  {"NOT", TgateKind::notGate}}};

constexpr std::string_view benchSyntax = "expected INPUT(net), OUTPUT(net) or net = GATE(nets)";

// One line of a .bench file, taken apart from left to right.
class TbenchLine {
 public:
  // Keeps a view of the text and a reference to the builder, so both must outlive the object. Each
  // reading method skips spaces first, which makes them optional between any two parts.
  TbenchLine(std::string_view text, std::uint64_t line, TnetlistBuilder& builder)
      : text_(text), line_(line), builder_(builder) {}

  [[noreturn]] void fail(std::string_view message) { builder_.fail(line_, std::string(message)); }
  bool atEnd() {
    skipSpace();
    return at_ == text_.size();
  }
  // On a mismatch nothing but spaces is passed over, so a caller may try one character and then
  // another at the same place.
  bool take(char c) {
    skipSpace();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void expect(char c) {
    if (!take(c)) fail(benchSyntax);
  }
  // Never returns an empty view: where no name stands, it fails. That is why "AND(a,)" is a syntax
  // error.
  std::string_view name() {
    skipSpace();
    std::size_t start = at_;
    while (at_ < text_.size() && isBenchNameByte(text_[at_])) ++at_;
    if (at_ == start) fail(benchSyntax);
    return text_.substr(start, at_ - start);
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::uint64_t line_;
  TnetlistBuilder& builder_;
  std::size_t at_ = 0;
};

// net = DFF(net), the rest of the line after "DFF(".
void readBenchFlipFlop(TbenchLine& line, std::string_view output, std::uint64_t number,
                       TnetlistBuilder& builder) {
  // All inputs are collected first, so that the message can say how many there were; "DFF()" is
  // reported as 0.
  std::vector<std::string_view> inputs;
  if (!line.take(')')) {
    do inputs.push_back(line.name());
    while (line.take(','));
    line.expect(')');
  }
  if (!line.atEnd()) line.fail(benchSyntax);
  if (inputs.size() != 1) line.fail("DFF takes one input, not " + std::to_string(inputs.size()));
  builder.addFlipFlop(inputs.front(), output, number);
}

void readBenchLine(TbenchLine& line, std::uint64_t number, TnetlistBuilder& builder,
                   TreadOptions options) {
  // What this name is depends on the next character: a keyword before "(", the output net before
  // "=". A net may therefore be called INPUT, as in "INPUT = AND(a, b)".
  std::string_view first = line.name();
  if (line.take('(')) {
    std::string_view net = line.name();
    line.expect(')');
    if (!line.atEnd()) line.fail(benchSyntax);
    if (sameWordAnyCase(first, "INPUT"))
      builder.addInput(net, number);
    else if (sameWordAnyCase(first, "OUTPUT"))
      builder.addOutput(net, number);
    else
      line.fail("unknown declaration " + quotedName(first));
    return;
  }
  line.expect('=');
  std::string_view gate = line.name();
  line.expect('(');
  const TgateWord* known = nullptr;
  for (const TgateWord& candidate : benchGates)
    if (sameWordAnyCase(gate, candidate.word)) known = &candidate;
  if (!known) {
    if (options.scan && sameWordAnyCase(gate, "DFF"))
      return readBenchFlipFlop(line, first, number, builder);
    if (sameWordAnyCase(gate, "DFF"))
      line.fail("DFF makes the netlist sequential: only combinational netlists can be read");
    line.fail("unknown gate " + quotedName(gate));
  }
  // The gate is opened before its inputs have been read or counted. An error further on leaves by
  // exception, so a half-filled gate never reaches finish().
  builder.beginGate(known->kind, first, number);
  std::size_t inputs = 0;
  if (!line.take(')')) {
    do {
      builder.addGateInput(line.name(), number);
      ++inputs;
    } while (line.take(','));
    line.expect(')');
  }
  if (!line.atEnd()) line.fail(benchSyntax);
  bool single = known->kind == TgateKind::bufGate || known->kind == TgateKind::notGate;
  // The message uses the table's spelling rather than the file's: "buff(a, b)" gives "BUF takes
  // one input, not 2". "NOT()" is caught by the first check and "AND()" by the second.
  std::string shown(known->word == "BUFF" ? "BUF" : known->word);
  if (single && inputs != 1) line.fail(shown + " takes one input, not " + std::to_string(inputs));
  if (inputs == 0) line.fail(shown + " needs at least one input");
}

}  // namespace

namespace {

// Whether a line opens the way a .bench statement does: INPUT( or OUTPUT( in any case, or
// "name = GATE(".
bool opensLikeBench(std::string_view line) {
  // Only the opening is tested, and nothing throws. "y = FOO(" passes, so that the reader can
  // report the unknown gate with its line number.
  std::size_t at = 0;
  auto space = [&] {
    while (at < line.size() && isSpace(line[at])) ++at;
  };
  auto name = [&] {
    space();
    std::size_t start = at;
    while (at < line.size() && isBenchNameByte(line[at])) ++at;
    return line.substr(start, at - start);
  };
  auto next = [&](char c) {
    space();
    // Moves on only when the character matches; the increment cannot yield 0, so it does not alter
    // the result.
    return at < line.size() && line[at] == c && ++at;
  };
  std::string_view first = name();
  if (first.empty()) return false;
  if (next('(')) return sameWordAnyCase(first, "INPUT") || sameWordAnyCase(first, "OUTPUT");
  return next('=') && !name().empty() && next('(');
}

}  // namespace

std::optional<TnetFormat> netlistFormat(std::string_view path, std::string_view bytes) {
  // Without a "/", npos + 1 wraps to 0 and the whole path is the base. The dot is sought in the
  // base alone, so "runs.blif/adder" counts as having no extension.
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = base.substr(dot + 1);
    if (sameWordAnyCase(extension, "blif")) return TnetFormat::blif;
    if (sameWordAnyCase(extension, "bench")) return TnetFormat::bench;
    // Refused by name, whatever the content. Any other extension, or none, leaves the choice to
    // the content below.
    if (sameWordAnyCase(extension, "v") || sameWordAnyCase(extension, "sv")) return std::nullopt;
  }
  TlineScanner lines(bytes);
  for (std::string_view line; lines.next(line);) {
    std::size_t first = 0;
    while (first < line.size() && isSpace(line[first])) ++first;
    // Blank and comment-only lines decide nothing; the first line with anything else on it settles
    // the format, and no later line is looked at.
    if (first == line.size()) continue;
    if (line[first] == '.') return TnetFormat::blif;
    if (opensLikeBench(line)) return TnetFormat::bench;
    return std::nullopt;
  }
  return TnetFormat::bench;  // nothing but comments: an empty netlist
}

Tnetlist readBlif(std::vector<char> bytes, TreadOptions options) {
  return TblifReader(std::move(bytes), options).read();
}

Tnetlist readBench(std::vector<char> bytes, TreadOptions options) {
  TnetlistBuilder builder(std::move(bytes));
  TlineScanner lines(builder.source());
  for (std::string_view text; lines.next(text);) {
    TbenchLine line(text, lines.number(), builder);
    // A blank line is skipped here because readBenchLine demands a name at once. Nothing is
    // carried from one line to the next, so a statement cannot be split over two.
    if (!line.atEnd()) readBenchLine(line, lines.number(), builder, options);
  }
  return builder.finish();
}

Tnetlist readNetlist(std::vector<char> bytes, TnetFormat format, TreadOptions options) {
  return format == TnetFormat::blif ? readBlif(std::move(bytes), options)
                                    : readBench(std::move(bytes), options);
}

std::string notANetlistReason(std::string_view path) {
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  // Without a dot, min turns npos into the full length and keeps the whole name. "src/alu.v" gives
  // "alu" and so "alu.blif", while ".v" leaves nothing and falls back to "design".
  std::string blif(base.substr(0, std::min(base.find_last_of('.'), base.size())));
  return "neither BLIF nor .bench; for a Verilog design, have Yosys write BLIF: yosys -p "
         "'synth -flatten -top TOP; write_blif " +
         (blif.empty() ? std::string("design") : blif) + ".blif' " + std::string(base);
}

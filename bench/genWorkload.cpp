// genWorkload: writes a seeded benchmark workload, IFile.TXT and DFile.TXT, into a directory.
// The same arguments always give the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns the command line into checked parameters, then writes the input signals and after them the
// definitions, random AND/OR/NOT trees over inputs, earlier definitions and planted missing names.
// Both writers draw from one shared generator, so adding, dropping or reordering a single draw
// changes every later random choice in both files. Text collects in a block buffer that goes to
// the file when full and at close. Bad arguments and failed system calls end the process with
// status 2.
const char* const usageText =
    "usage: genWorkload --seed N --inputs I --positions P --defs D --leaves MIN:MAX\n"
    "                   [--chain] [--missing K] OUTDIR\n"
    "  --chain      each definition uses the one before it, so the definitions form one chain\n"
    "  --missing K  K names per definition that exist nowhere: the first is in front of an OR,\n"
    "               so it is reached at every position; the others take random leaf places\n";

struct Tparams {
  std::uint64_t seed = 1;
  std::int64_t inputs = 0, positions = 0, defs = 0;
  // The leaf limits count the random tree only; the missing name in front of the OR comes on top
  // of them.
  int minLeaves = 0, maxLeaves = 0, missing = 0;
  bool chain = false;
  std::string outDir;
};

// splitmix64: tiny, fast, and good enough to make workloads.
struct Trandom {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must be at least 1, as a remainder by 0 is undefined; the argument checks keep the callers'
  // ranges nonempty.
  std::uint64_t below(std::uint64_t n) { return next() % n; }  // the bias is irrelevant here
  bool chance(unsigned percent) { return below(100) < percent; }
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "genWorkload: %s\n", message.c_str());
  std::exit(2);
}

// Buffered output through write(), in large blocks so that hundreds of megabytes take seconds.
class Toutput {
 public:
  explicit Toutput(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) die(path + ": " + std::strerror(errno));
    buffer_.reserve(blockBytes);
  }
  // Text longer than a block is still taken whole: the buffer grows past its reserve and the next
  // drain writes it all.
  void put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > blockBytes) drain();
    buffer_.append(bytes);
  }
  // Room for `count` bytes (count <= blockBytes), to be filled at once.
  char* room(std::size_t count) {
    if (buffer_.size() + count > blockBytes) drain();
    std::size_t at = buffer_.size();
    // The bytes count as used before the caller fills them, and the pointer is good only until the
    // next put, room or close.
    buffer_.resize(at + count);
    return buffer_.data() + at;
  }
  // Must be called at the end, since no destructor writes out what is still buffered.
  void close() {
    drain();
    if (::close(fd_) != 0) die(path_ + ": " + std::strerror(errno));
  }

 private:
  static constexpr std::size_t blockBytes = 4 << 20;
  void drain() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      // A write may take only part of the bytes, so the loop goes on from where it stopped; an
      // interrupted call is simply repeated.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die(path_ + ": " + std::strerror(errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }
  std::string path_;
  int fd_;
  std::string buffer_;
};

// A letter and the index in base 36: at most 5 bytes, so that a leaf keeps the whole name.
std::string signalName(char prefix, std::int64_t index) {
  static constexpr char digitBytes[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string digits;
  do {
    digits.insert(digits.begin(), digitBytes[index % 36]);
    index /= 36;
  } while (index > 0);
  return prefix + digits;
}

// Indexes below 36^4 = 1679616 need at most four digits, which with the letter keeps the name
// within five bytes.
constexpr std::int64_t mostNames = 36LL * 36 * 36 * 36;

// Each byte of a random word becomes 8 bit characters.
std::array<std::array<char, 8>, 256> bitCharTable() {
  // The lowest bit comes first in the text: byte 5 has bits 0 and 2 set and becomes "10100000".
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned bit = 0; bit < 8; ++bit) table[byte][bit] = (byte >> bit) & 1 ? '1' : '0';
  return table;
}

void writeInputs(const Tparams& params, Trandom& random) {
  static const auto table = bitCharTable();
  Toutput out(params.outDir + "/IFile.TXT");
  for (std::int64_t i = 0; i < params.inputs; ++i) {
    out.put(signalName('I', i) + "=");
    for (std::int64_t done = 0; done < params.positions;) {
      // Pieces of at most 65536 characters stay far below the block size that room() allows.
      std::int64_t count = std::min<std::int64_t>(params.positions - done, 1 << 16);
      char* p = out.room(static_cast<std::size_t>(count));
      std::int64_t k = 0;
      for (; k + 64 <= count; k += 64) {
        std::uint64_t word = random.next();
        for (int b = 0; b < 8; ++b, word >>= 8)
          std::memcpy(p + k + 8 * b, table[word & 255].data(), 8);
      }
      // Only the last piece can have a rest, as 65536 is a multiple of 64. With 100 positions, one
      // word gives 64 characters and 36 single draws give the others.
      for (; k < count; ++k) p[k] = random.chance(50) ? '1' : '0';
      done += count;
    }
    out.put("\r\n");
  }
  out.close();
}

// One expression's text and its loosest operator, which decides where parentheses are needed.
enum class Tkind { primary, andChain, orChain };
struct Texpr {
  std::string text;
  Tkind kind;
};

struct Tdefiner {
  const Tparams& params;
  Trandom& random;
  std::int64_t index = 0;  // the definition being written
  // Runs on across definitions, so a missing name comes back only after mostNames others.
  std::int64_t nextMissing = 0;

  std::string inputLeaf() {
    return signalName('I', static_cast<std::int64_t>(random.below(params.inputs)));
  }

  // Leaves mostly name inputs; the rest name earlier definitions, so that lookups meet a growing
  // environment. In a chain the earlier definitions are the last few.
  std::string leaf() {
    // The first definition has nothing earlier to name, so it takes an input without drawing the
    // chance.
    if (index == 0 || random.chance(75)) return inputLeaf();
    std::int64_t span = params.chain ? std::min<std::int64_t>(index, 8) : index;
    // Counts back from the previous definition: at index 20 in a chain the span is 8 and the
    // result lies between 19 and 12.
    return signalName('D', index - 1 - static_cast<std::int64_t>(random.below(span)));
  }

  std::string missingLeaf() { return signalName('Q', nextMissing++ % mostNames); }

  static std::string group(const char* opener, const std::string& text) {
    return std::string(opener) + " " + text + " )";
  }

  // A random tree over the leaves in `names`, written so that the parser builds that tree.
  Texpr expression(const std::vector<std::string>& names, std::size_t from, std::size_t count) {
    Texpr result;
    if (count == 1) {
      result = {names[from], Tkind::primary};
    } else {
      // Between 1 and count - 1, so neither side is ever empty and the recursion ends at single
      // leaves.
      std::size_t leftCount = 1 + random.below(count - 1);
      // Left and right are separate statements because the order of their draws must be fixed.
      Texpr left = expression(names, from, leftCount);
      Texpr right = expression(names, from + leftCount, count - leftCount);
      bool isAnd = random.chance(50);
      // AND binds tighter than OR and both group to the left: parentheses keep the tree's shape.
      if (isAnd && left.kind == Tkind::orChain) left = {group("(", left.text), Tkind::primary};
      // The right side needs parentheses even under the same operator: a AND (b AND c) without
      // them would be read as (a AND b) AND c.
      if (isAnd ? right.kind != Tkind::primary : right.kind == Tkind::orChain)
        right = {group("(", right.text), Tkind::primary};
      result = {left.text + (isAnd ? " AND " : " OR ") + right.text,
                isAnd ? Tkind::andChain : Tkind::orChain};
    }
    if (random.chance(20)) return {group("NOT(", result.text), Tkind::primary};
    // These parentheses are redundant and leave the tree as it is.
    if (result.kind != Tkind::primary && random.chance(10))
      return {group("(", result.text), Tkind::primary};
    return result;
  }

  std::string line() {
    // Both limits are included: 3:5 draws below(3) and gives 3, 4 or 5 leaves.
    auto leaves = static_cast<std::size_t>(
        params.minLeaves + static_cast<int>(random.below(params.maxLeaves - params.minLeaves + 1)));
    std::vector<std::string> names(leaves);
    for (auto& name : names) name = leaf();
    // Distinct places for the link to the previous definition and the planted missing names.
    std::vector<std::size_t> places(leaves);
    for (std::size_t k = 0; k < leaves; ++k) places[k] = k;
    // A Fisher-Yates shuffle; places then holds each leaf position once, so taking them in order
    // never overwrites a planted name.
    for (std::size_t k = leaves; k > 1; --k) std::swap(places[k - 1], places[random.below(k)]);
    std::size_t used = 0;
    // Leaves are drawn at random, so the link is set explicitly to make sure that the chain has no
    // gap.
    if (params.chain && index > 0) names[places[used++]] = signalName('D', index - 1);
    // Starts at 1 because the first missing name goes in front of the OR. With --missing 3 the
    // first definition gets Q0 and Q1 in its leaves and Q2 in front.
    for (int k = 1; k < params.missing; ++k) names[places[used++]] = missingLeaf();
    std::string text = signalName('D', index) + "=";
    if (params.missing > 0) text += missingLeaf() + " OR ";
    text += expression(names, 0, leaves).text;
    // Moves on only when the text is complete, so that a definition can name earlier ones but not
    // itself.
    ++index;
    return text;
  }
};

void writeDefinitions(const Tparams& params, Trandom& random) {
  Toutput out(params.outDir + "/DFile.TXT");
  Tdefiner definer{params, random};
  for (std::int64_t d = 0; d < params.defs; ++d) {
    out.put(definer.line());
    out.put("\r\n");
  }
  out.close();
}

std::int64_t number(const char* text, const char* option) {
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0)
    die(std::string("bad number for ") + option + ": " + text);
  return value;
}

Tparams parseArguments(int argc, char** argv) {
  Tparams params;
  bool haveLeaves = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances the loop's own index, so the value is not read again as an argument. Whatever
    // follows is taken, even another option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--seed") {
      params.seed = static_cast<std::uint64_t>(number(value(), "--seed"));
    } else if (arg == "--inputs") {
      params.inputs = number(value(), "--inputs");
    } else if (arg == "--positions") {
      params.positions = number(value(), "--positions");
    } else if (arg == "--defs") {
      params.defs = number(value(), "--defs");
    } else if (arg == "--missing") {
      params.missing = static_cast<int>(number(value(), "--missing"));
    } else if (arg == "--chain") {
      params.chain = true;
    } else if (arg == "--leaves") {
      const char* text = value();
      if (std::sscanf(text, "%d:%d", &params.minLeaves, &params.maxLeaves) != 2)
        die(std::string("bad --leaves, want MIN:MAX: ") + text);
      haveLeaves = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usageText, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      die("unknown option " + std::string(arg) + "\n" + usageText);
    } else if (params.outDir.empty()) {
      params.outDir = std::string(arg);
    } else {
      die("more than one OUTDIR");
    }
  }
  // The checks wait until all arguments are read, so options may come in any order.
  if (params.outDir.empty()) die(std::string("no OUTDIR\n") + usageText);
  if (params.inputs < 1 || params.inputs > mostNames) die("--inputs must be 1 to 1679616");
  if (params.defs > mostNames) die("--defs must be at most 1679616");
  if (params.defs > 0 && !haveLeaves) die("--leaves is needed");
  if (haveLeaves && (params.minLeaves < 1 || params.maxLeaves < params.minLeaves))
    die("--leaves wants 1 <= MIN <= MAX");
  // line() takes a separate leaf for each planted name without checking for room. With --missing 3
  // and --chain that is 2 + 1, so MIN must be at least 3.
  if (params.defs > 0 &&
      std::max(params.missing - 1, 0) + (params.chain ? 1 : 0) > params.minLeaves)
    die("--leaves MIN is too small for the chain link and the missing names placed in leaves");
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are checked before any file is opened, so a bad command line leaves existing
  // workload files untouched.
  Tparams params = parseArguments(argc, argv);
  Trandom random{params.seed};
  writeInputs(params, random);
  writeDefinitions(params, random);
  return 0;
}

// vcdWriterU: the export of signal files as a Value Change Dump: names made legal and unique, or
// shown as their original names in nested scopes, bus bits as vectors, initial values, then only
// the changes, time by time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binStreamsU.h"
#include "packedStreamsU.h"
#include "signalListsU.h"
#include "textFilesU.h"

// One signal file as a VCD scope.
struct TsignalFile {
  std::string scope;                 // as derived from the file name, before it is made legal
  std::vector<TpackedLine> signals;  // every line, in file order, names as read
};

// Reads every line of a signal file, in file order, each with its whole name and bits.
TsignalFile readSignalFile(TtextReader& file, std::string_view path);

// The scope name for a file path: its last component without the last extension.
std::string scopeName(std::string_view path);

// A name that VCD readers take as one plain identifier: letters, digits and "_" stay, every other
// byte becomes "_" and two upper-case hex digits, and the empty name becomes "_".
std::string legalName(std::string_view name);

// Hands out names unique within one scope: the first claim of a name gets it as it is, later
// claims get "_2", "_3", ... appended, the first such name not yet handed out.
class TnameSet {
 public:
  std::string claim(const std::string& name);

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::uint64_t> nextSuffix_;
};

// The identifier code of the signal numbered `index` from 0: short strings of the printable
// bytes "!" to "~", distinct for distinct indexes.
std::string identifierCode(std::size_t index);

// Whether `unit` is a VCD time unit: 1, 10 or 100 followed by s, ms, us, ns, ps or fs.
bool isTimescale(std::string_view unit);

// What the dump shows of the signals. With `useOriginals`, every signal stands under its original
// name (its own when `originals` has none for it), shown by shownName in the scopes of namePath.
// With `only`, just the signals that it picks by their own or original name are dumped.
struct TdumpNaming {
  bool useOriginals = false;
  std::unordered_map<std::string, std::string> originals;  // by the name the signal files hold
  std::optional<TsignalPick> only;
};

// An original name as a dump can carry it: bytes from "!" to "~" stay as they are, every other
// byte becomes "_" and two upper-case hex digits, the empty name becomes "_", and a name that is
// a VCD keyword such as $end gets its "$" as "_24".
std::string shownName(std::string_view name);

// The scopes and the wire that an original name is shown under: its parts between dots, so that
// "alu.add.c[3]" is wire "c[3]" in scope "add" in scope "alu". A name that starts with "$" (one a
// tool made up) or that a split would leave with an empty part stays whole.
std::vector<std::string> namePath(std::string_view original);

// The names of `naming.only` that no signal of `files` answers to, by its own name or the one
// it is shown under; sorted.
std::vector<std::string> unmatchedNames(const std::vector<TsignalFile>& files,
                                        const TdumpNaming& naming);

// Writes the whole dump: one scope per file, position p at time p - 1, every signal 0 past its
// end, and a last timestamp at the longest length of the signals dumped. A record is a 1-bit
// wire, except that the records of a scope named base[i] (by the name they are shown under) whose
// indices run without a gap form one vector "base [msb:lsb]", its values written most
// significant bit first; a gap starts another vector, and a run of one bit stays a wire.
void writeVcd(TtextWriter& out, const std::vector<TsignalFile>& files, std::string_view timescale,
              const TdumpNaming& naming = {});

/*
 * Turns "name=bits" lines into text records and back, and looks up one signal's bit by position.
 * Reading puts each record at the front of the list, so a lookup, which stops at the first match,
 * sees the latest record of a name, and writing emits the last one added first.
 */
#include "binStreamsU.h"

#include <algorithm>

TstreamLine splitStreamLine(std::string_view line) {
  TstreamLine halves;
  // Without "=", find gives npos, which min cuts to the line's length: the whole line becomes the
  // name and the bits stay empty.
  std::size_t equals = std::min(line.find('='), line.size());
  for (char c : line.substr(0, equals))
    if (c != ' ') halves.name += c;
  // Later "=" bytes stay in the bits: "a b=1 0=1" gives "ab" and "10=1".
  if (equals < line.size())
    for (char c : line.substr(equals + 1))
      if (c != ' ') halves.bits += c;
  return halves;
}

void addStream(TbinStreamList& list, std::string_view name, std::string_view bits) {
  list.push_front(TbinStream{std::string(name), std::string(bits)});
}

std::string keyName(TnameKey key) {
  std::string name(static_cast<std::size_t>(key & 255), '\0');
  // The low byte holds the length and byte i + 1 holds character i: 0x424102 gives "AB".
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(key >> (8 * (i + 1)));
  return name;
}

std::string notFoundReport(std::string_view name) {
  std::string line = "  ERROR: ";
  return line.append(name).append(" not found!\r\n");
}

bool streamBit(const TbinStreamList& list, std::string_view name, Tposition position,
               TtextWriter& console) {
  for (const TbinStream& record : list) {
    if (record.name != name) continue;
    auto length = static_cast<Tposition>(record.bits.size());
    // A position outside the matching record is false, without a report or a look at older records
    // of that name.
    return position >= 1 && position <= length &&
           isTrueBit(record.bits[static_cast<std::size_t>(position - 1)]);
  }
  console.write(notFoundReport(name));
  return false;
}

Tposition longestStream(const TbinStreamList& list) {
  std::size_t longest = 0;
  for (const TbinStream& record : list) longest = std::max(longest, record.bits.size());
  return static_cast<Tposition>(longest);
}

TbinStreamList readStreams(TtextReader& file) {
  TbinStreamList list;
  std::string line;
  while (!file.atEnd()) {
    file.readLine(line);
    TstreamLine halves = splitStreamLine(line);
    addStream(list, halves.name, halves.bits);
  }
  return list;
}

TbinStreamList readStreams(const std::string& fileName) {
  TtextReader file(fileName);
  TbinStreamList list = readStreams(file);
  file.close();
  return list;
}

void writeStreams(TtextWriter& file, const TbinStreamList& list) {
  for (const TbinStream& record : list) {
    file.write(record.name);
    file.write("=");
    file.writeLine(record.bits);
  }
}

void writeStreams(const std::string& fileName, const TbinStreamList& list) {
  TtextWriter file = TtextWriter::create(fileName);
  writeStreams(file, list);
  file.close();
}

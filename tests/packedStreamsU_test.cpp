/*
 * Compares the packed reader with the text reader on the same bytes, taking the text reader's
 * records as the truth. expectSameAsTextReader gives each reader its own in-memory file and
 * matches the records by name, with both sides' bits turned into strings of 0 and 1. It is fed
 * random small files and lines longer than a read buffer; a last test checks that packed bits are
 * written back as the right text.
 */
#include "packedStreamsU.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "memFiles.h"

namespace {

std::string textOf(const TpackedBits& bits) {
  std::string text;
  for (Tposition p = 1; p <= bits.length; ++p) text += bits.bit(p) ? '1' : '0';
  return text;
}

std::string truthsOf(std::string_view bytes) {
  std::string text;
  for (char c : bytes) text += isTrueBit(c) ? '1' : '0';
  return text;
}

// The packed reader must see exactly the records that the text reader makes.
void expectSameAsTextReader(const std::string& file) {
  TtextReader textFile(memFileWith(file)), packedFile(memFileWith(file));
  TbinStreamList text = readStreams(textFile);
  TpackedInputs packed = readPackedStreams(packedFile);
  EXPECT_EQ(packed.longest, longestStream(text));
  std::size_t reachable = 0;
  for (const TbinStream& record : text) {
    // Names over 5 bytes get no packed record, yet their bits still count towards longest.
    if (record.name.size() > 5) continue;
    auto found = std::find_if(packed.records.begin(), packed.records.end(),
                              [&](const auto& r) { return r.name == record.name; });
    ASSERT_NE(found, packed.records.end()) << record.name;
    // The text list holds the last line first, so the first record with this name is the one that
    // the packed reader keeps.
    if (&record != &*std::find_if(text.begin(), text.end(),
                                  [&](const TbinStream& r) { return r.name == record.name; }))
      continue;  // shadowed by a later line
    ++reachable;
    EXPECT_EQ(textOf(found->bits), truthsOf(record.bits)) << record.name;
  }
  // Rules out extra packed records that the loop did not look up.
  EXPECT_EQ(packed.records.size(), reachable);
}

TEST(PackedStreams, ReadsWhatTheTextReaderReads) {
  std::mt19937_64 random(42);
  const std::string bytes = "0110101=  \r\n\x1a\0\xff\x80\t9-AB";
  for (int i = 0; i < 500; ++i) {
    std::string file;
    std::size_t length = std::uniform_int_distribution<std::size_t>(0, 600)(random);
    for (std::size_t b = 0; b < length; ++b) {
      std::size_t k = random() % (bytes.size() + 20);
      // Mostly bits, with every odd byte now and then.
      file += k < bytes.size() && (k != 12 || random() % 8 == 0) ? bytes[k] : "01"[random() % 2];
    }
    ASSERT_NO_FATAL_FAILURE(expectSameAsTextReader(file)) << "file " << i;
  }
}

TEST(PackedStreams, ReadsLinesLongerThanTheReadBuffer) {
  std::string longBits(3 << 20, '1');
  for (std::size_t i = 0; i < longBits.size(); i += 7) longBits[i] = i % 3 ? '0' : ' ';
  // A CR LF split across two reads must still be one line end.
  std::string file = "A=" + std::string(TtextReader::defaultCapacity - 3, '1') +
                     "\r\nB=" + longBits + "\r\nCC=1\r";
  expectSameAsTextReader(file);
  expectSameAsTextReader("LONGNAME=" + longBits + "\r\n");
}

TEST(PackedStreams, WritesBitsAsText) {
  std::mt19937_64 random(3);
  for (std::size_t length : {0, 1, 63, 64, 65, 200, 70000}) {
    std::string expected;
    TpackedBits bits;
    for (std::size_t i = 0; i < length; ++i) expected += "01"[random() % 2];
    bits.appendTruths(expected);
    TmemFile file;
    // A buffer of 4096 bytes makes the 70000 bits span several flushes.
    TtextWriter out(file.fd(), true, nullptr, 4096);
    writeBitText(out, bits);
    out.flush();
    EXPECT_EQ(file.bytes(), expected) << length;
  }
}

}  // namespace

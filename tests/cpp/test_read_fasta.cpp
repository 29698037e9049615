/*
 * Tests the FASTA parser on in-memory text and the file reader on regular files, a named pipe and
 * failing paths. parse_fasta is checked against a table of texts that covers line endings,
 * trimming, blank lines, byte-order marks and Unicode white space. read_fasta is checked through a
 * temporary-directory fixture whose write helper creates a file and returns its path. Every result
 * is copied into owned Record values, so a whole list can be compared with expected records in one
 * EXPECT_EQ.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "utils/read_fasta.hpp"

namespace kavrel {
namespace {

// Owned header and sequence pair; the defaulted == lets vectors of records be compared element by
// element.
struct Record {
  std::string header;
  std::string sequence;

  friend bool operator==(const Record&, const Record&) = default;
};
using Records = std::vector<Record>;

// Rebuilds each parsed record as two std::string values, in the parser's order, so results compare
// by value against a Records list.
Records copy(const FastaRecords& records) {
  Records out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.push_back({std::string(records[i].header), std::string(records[i].sequence)});
  }
  return out;
}

// The name is printed when a case fails, because every case in the table runs inside one loop.
struct ParseCase {
  const char* name;
  std::string text;
  Records expected;
};

TEST(ParseFasta, FollowsLineAndTrimmingRules) {
  const std::vector<ParseCase> cases = {
      {"continuation lines joined", ">a\nMKT\nAYI\n>b\nQQ", {{"a", "MKTAYI"}, {"b", "QQ"}}},
      {"CRLF line ends", ">a\r\nMKT\r\nAYI\r\n>b\r\nQQ\r\n", {{"a", "MKTAYI"}, {"b", "QQ"}}},
      {"line before first header dropped", "MKT\n>a\nQQ\n", {{"a", "QQ"}}},
      // Records land far below where they were read: each must move whole.
      {"records after a dropped preamble",
       "preamble line one\n  preamble two  \n\t>a b \n  MK\t\n\n>c\r\n QQ \r\nR\n",
       {{"a b", "MK"}, {"c", "QQR"}}},
      {"trimmed at both ends only", "  >a  \n  MK T  \n", {{"a", "MK T"}}},
      {"header not trimmed after '>'", "> a\n", {{" a", ""}}},
      {"empty header", ">\nMK\n", {{"", "MK"}}},
      {"only the first '>' is removed", ">>x\n", {{">x", ""}}},
      {"blank lines skipped", ">a\n\n   \n\t\nMK\n", {{"a", "MK"}}},
      {"no comment syntax before header", ";x\n>a\nMK\n", {{"a", "MK"}}},
      {"no comment syntax after header", ">a\n;x\nMK\n", {{"a", ";xMK"}}},
      {"same header twice stays two records", ">a\nM\n>a\nK\n", {{"a", "M"}, {"a", "K"}}},
      {"empty text", "", {}},
      {"white space only", " \n\t\r\n\v\f\n", {}},
      {"lone carriage return inside a line kept", ">a\nM\rK\n", {{"a", "M\rK"}}},
      {"case and letters untouched", ">a\nmk*X-\n", {{"a", "mk*X-"}}},
      // U+00A0, U+3000, U+2009, U+0085, U+1680, U+205F, U+2028 are White_Space.
      {"unicode white space trimmed",
       "\xC2\xA0>h\xE3\x80\x80\n\xE2\x80\x89MK\xC2\x85\n\xE1\x9A\x80QQ\xE2\x81\x9F\xE2\x80\xA8\n",
       {{"h", "MKQQ"}}},
      // A leading byte-order mark would otherwise hide the first header.
      {"leading byte-order mark skipped", "\xEF\xBB\xBF>a\nMK\n>b\nQ\n", {{"a", "MK"}, {"b", "Q"}}},
      {"only one byte-order mark skipped", "\xEF\xBB\xBF\xEF\xBB\xBF>a\nMK\n", {}},
      {"byte-order mark after leading space kept", " \xEF\xBB\xBF>a\nMK\n", {}},
      {"inner unicode white space kept", ">a\nM\xE2\x80\x80K\n", {{"a", "M\xE2\x80\x80K"}}},
      // U+200B and U+FEFF look blank but are not White_Space; U+00E9 shares
      // no bytes with a space.
      {"other code points not trimmed", ">a\n\xE2\x80\x8BMK\xEF\xBB\xBF\n\xC3\xA9\n",
       {{"a", "\xE2\x80\x8BMK\xEF\xBB\xBF\xC3\xA9"}}},
  };
  // EXPECT rather than ASSERT, so one failing case does not stop the rest of the table.
  for (const ParseCase& c : cases) {
    EXPECT_EQ(copy(parse_fasta(c.text)), c.expected) << c.name;
  }
}

class ReadFasta : public testing::TempDirTest {
 protected:
  // Returns the path it wrote, so the call can be passed straight to read_fasta.
  std::string write(const std::string& name, const std::string& content) {
    write_file(path(name), content);
    return path(name);
  }
};

TEST_F(ReadFasta, ReadsRecordsFromFile) {
  // The file mixes CRLF and LF endings and has no final newline; the header keeps its '|'
  // characters whole.
  const auto records = read_fasta(write("x.fasta", ">sp|P1|one\r\nMKT\r\nAYI\r\n>two\nQQ"));
  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(copy(*records), (Records{{"sp|P1|one", "MKTAYI"}, {"two", "QQ"}}));
  // An empty file gives a successful result with no records, not an error.
  const auto empty = read_fasta(write("empty.fasta", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// 2000 records of five 60-letter lines each. Headers contain a space, which survives because only
// the ends of a line are trimmed.
TEST_F(ReadFasta, LargeFileReadWhole) {
  std::string text;
  Records expected;
  for (int r = 0; r < 2000; ++r) {
    expected.push_back({"record " + std::to_string(r), ""});
    text += ">record " + std::to_string(r) + "\n";
    for (int line = 0; line < 5; ++line) {
      const std::string letters(60, static_cast<char>('A' + (r + line) % 26));
      text += letters + "\n";
      expected.back().sequence += letters;
    }
  }
  const auto records = read_fasta(write("large.fasta", text));
  ASSERT_TRUE(records);
  EXPECT_EQ(copy(*records), expected);
}

// A pipe reports no size, so the buffer starts at one byte and must grow
// until the writer closes its end.
TEST_F(ReadFasta, ReadsAFileWithoutASizeWhole) {
  const std::string path = (dir_ / "pipe.fasta").string();
  // The test cannot go on unless the FIFO is created with mode 0600 in the fixture's directory.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string text;
  Records expected;
  // Sequences grow from 70 to 369 letters, so record r's sequence is 70 + r letters long.
  for (int r = 0; r < 300; ++r) {
    const std::string header = std::string("r").append(std::to_string(r));
    const std::string letters(static_cast<std::size_t>(70 + r), static_cast<char>('A' + r % 26));
    text.append(">").append(header).append("\n").append(letters).append("\n");
    expected.push_back({header, letters});
  }
  // Opening a FIFO blocks until both ends are open, so the writer thread and read_fasta meet here.
  // The temporary stream closes at the end of the statement, and the reader then sees end of file.
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << text; });
  const auto records = read_fasta(path);
  // The join comes before the checks, so the thread has finished even when an assertion returns
  // early.
  writer.join();
  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(copy(*records), expected);
}

TEST_F(ReadFasta, ReportsFailuresWithTheirTexts) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The last path is built with an explicit length of 14. This keeps the embedded NUL; without the
  // length the string would stop at "bad".
  const std::vector<Case> cases = {
      {(dir_ / "missing.fasta").string(), "No such file or directory (os error 2)"},
      {dir_.string(), "Is a directory (os error 21)"},
      {write("bad.fasta", ">a\nMK\xFF\n"), "stream did not contain valid UTF-8"},
      {write("cut.fasta", ">a\nMK\xE2\x82"), "stream did not contain valid UTF-8"},
      {std::string("bad\0name.fasta", 14), "file name contained an unexpected NUL byte"},
  };
  // ASSERT_FALSE stops the test before error() is read from a result that holds records.
  for (const Case& c : cases) {
    const auto records = read_fasta(c.path);
    ASSERT_FALSE(records) << c.path;
    EXPECT_EQ(records.error().message, c.message);
  }
}

}  // namespace
}  // namespace kavrel

// FASTA reader: a file read whole into (header, sequence) records.
//
// The reader neither validates sequence letters nor changes their case, and
// knows no comment syntax. Records are returned in file order, never merged
// or removed; nothing outlives the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kavrel {

inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

struct FastaRecord {
  std::string header;    // text after the first '>' of the trimmed header line
  std::string sequence;  // the trimmed lines up to the next header, joined

  friend bool operator==(const FastaRecord&, const FastaRecord&) = default;
};

/// Records of UTF-8 FASTA text. One byte-order mark at the very start is
/// skipped. Lines end at "\n" (a "\r" before it goes
/// with it); each line is trimmed of Unicode White_Space at both ends and
/// skipped when empty. A line starting with '>' opens a record; any other
/// line is appended to the last record's sequence, or dropped when no header
/// came before it.
std::vector<FastaRecord> parse_fasta(std::string_view text);

/// Reads the file at `path` whole and parses it. Errors: an operating-system
/// failure as "<description> (os error N)", kInvalidUtf8 for text that is not
/// UTF-8, kNulInPath for a path holding a NUL character.
Result<std::vector<FastaRecord>> read_fasta(std::string_view path);

}  // namespace kavrel

// FASTA reader: a file read whole into (header, sequence) records.
//
// FastaRecords owns one buffer holding every record compacted in file order:
// each header directly followed by its joined sequence, nothing between
// records. The views it hands out stay valid as long as the object; nothing
// else refers to the buffer. The reader neither validates sequence letters
// nor changes their case, and knows no comment syntax. Records are never
// merged or removed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace kavrel {

inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

struct FastaRecordView {
  std::string_view header;    // text after the first '>' of the trimmed header line
  std::string_view sequence;  // the trimmed lines up to the next header, joined

  friend bool operator==(const FastaRecordView&, const FastaRecordView&) = default;
};

class FastaRecords {
 public:
  std::size_t size() const noexcept { return header_ends_.size(); }
  bool empty() const noexcept { return header_ends_.empty(); }

  /// Record i (below size()), as views into the owned buffer.
  FastaRecordView operator[](std::size_t i) const noexcept {
    const std::string_view text = text_;
    return {text.substr(starts_[i], header_ends_[i] - starts_[i]),
            text.substr(header_ends_[i], starts_[i + 1] - header_ends_[i])};
  }

 private:
  friend FastaRecords parse_fasta(std::string text);

  std::string text_;
  // Record i's header is text_[starts_[i], header_ends_[i]) and its sequence
  // runs from there to starts_[i + 1]; starts_ has one entry more than
  // header_ends_, the end of the last record.
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> header_ends_;
};

/// Records of UTF-8 FASTA text, compacted within `text` itself (no copy of
/// the letters). One byte-order mark at the very start is skipped. Lines end
/// at "\n" (a "\r" before it goes with it); each line is trimmed of Unicode
/// White_Space at both ends and skipped when empty. A line starting with '>'
/// opens a record; any other line is appended to the last record's
/// sequence, or dropped when no header came before it.
FastaRecords parse_fasta(std::string text);

/// Reads the file at `path` whole and parses it. Errors: an operating-system
/// failure as "<description> (os error N)", kInvalidUtf8 for text that is not
/// UTF-8, kNulInPath for a path holding a NUL character.
Result<FastaRecords> read_fasta(std::string_view path);

}  // namespace kavrel

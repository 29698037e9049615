// Unicode-aware helpers for text that reaches error messages: trimming by
// the White_Space property and quoting a line as a debug string.
//
// Both take text that is already known to be valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

/// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

/// `text` in double quotes with a backslash before each '"' and '\\', the
/// escapes \t \r \n \0, and \u{hex} (lowercase) for every other character
/// that is not printable (control, format, private-use, unassigned,
/// separator other than the ASCII space).
std::string quote_debug(std::string_view text);

}  // namespace kavrel

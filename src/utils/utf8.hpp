// UTF-8 validation for text read from files.
#pragma once

#include <string_view>

namespace kavrel {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kavrel

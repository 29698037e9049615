// Substitution matrices the kernels can use.
//
// BundledMatrix numbers the library's built-in BLOSUM and PAM tables exactly
// as the Python ScoringMatrix enumeration does. A looked-up matrix is one of
// the library's static tables: it lives for the whole process, every kernel
// and every copy of a kernel shares it by pointer, and nothing releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/result.hpp"

struct parasail_matrix;

namespace kavrel {

enum class BundledMatrix : std::uint8_t {
  Blosum30, Blosum35, Blosum40, Blosum45, Blosum50, Blosum55, Blosum60, Blosum62,
  Blosum65, Blosum70, Blosum75, Blosum80, Blosum85, Blosum90, Blosum95, Blosum100,
  Pam10, Pam20, Pam30, Pam40, Pam50, Pam60, Pam70, Pam80, Pam90, Pam100,
  Pam110, Pam120, Pam130, Pam140, Pam150, Pam160, Pam170, Pam180, Pam190, Pam200,
  Pam210, Pam220, Pam230, Pam240, Pam250, Pam260, Pam270, Pam280, Pam290, Pam300,
  Pam310, Pam320, Pam330, Pam340, Pam350, Pam360, Pam370, Pam380, Pam390, Pam400,
  Pam410, Pam420, Pam430, Pam440, Pam450, Pam460, Pam470, Pam480, Pam490, Pam500,
};

inline constexpr std::size_t kBundledMatrixCount = 66;

/// The library's name of the matrix: the enumerator's name in lower case
/// ("blosum62", "pam250").
std::string_view to_parasail_name(BundledMatrix matrix);

/// Looks the matrix up among the library's built-in tables. Fails, naming the
/// matrix in double quotes, when the library has no table of that name (it
/// has none for "blosum95").
Result<const parasail_matrix*> lookup_matrix(BundledMatrix matrix);

}  // namespace kavrel

// Substitution matrices the kernels can use.
//
// BundledMatrix numbers the BLOSUM and PAM tables exactly as the Python
// ScoringMatrix enumeration does; both, and the library's names of the
// tables, come from the one list below. The library ships every table but
// BLOSUM95, which is made from the project's own copy (blosum95.hpp). Either
// way a matrix lives for the whole process, every kernel and every copy of a
// kernel shares it by pointer, and nothing releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "utils/enum_list.hpp"
#include "utils/result.hpp"

struct parasail_matrix;

namespace kavrel {

#define KAVREL_BUNDLED_MATRICES(X)                                                           \
  X(Blosum30) X(Blosum35) X(Blosum40) X(Blosum45) X(Blosum50) X(Blosum55) X(Blosum60)        \
  X(Blosum62) X(Blosum65) X(Blosum70) X(Blosum75) X(Blosum80) X(Blosum85) X(Blosum90)        \
  X(Blosum95) X(Blosum100)                                                                   \
  X(Pam10) X(Pam20) X(Pam30) X(Pam40) X(Pam50) X(Pam60) X(Pam70) X(Pam80) X(Pam90) X(Pam100) \
  X(Pam110) X(Pam120) X(Pam130) X(Pam140) X(Pam150) X(Pam160) X(Pam170) X(Pam180) X(Pam190)  \
  X(Pam200) X(Pam210) X(Pam220) X(Pam230) X(Pam240) X(Pam250) X(Pam260) X(Pam270) X(Pam280)  \
  X(Pam290) X(Pam300) X(Pam310) X(Pam320) X(Pam330) X(Pam340) X(Pam350) X(Pam360) X(Pam370)  \
  X(Pam380) X(Pam390) X(Pam400) X(Pam410) X(Pam420) X(Pam430) X(Pam440) X(Pam450) X(Pam460)  \
  X(Pam470) X(Pam480) X(Pam490) X(Pam500)

enum class BundledMatrix : std::uint8_t { KAVREL_BUNDLED_MATRICES(KAVREL_ENUMERATOR) };

#define KAVREL_MATRIX_NAME(name) #name,
/// The members' names ("Blosum30", ...), in value order.
inline constexpr std::string_view kBundledMatrixNames[] = {
    KAVREL_BUNDLED_MATRICES(KAVREL_MATRIX_NAME)};
#undef KAVREL_MATRIX_NAME

inline constexpr std::size_t kBundledMatrixCount = std::size(kBundledMatrixNames);

/// The library's name of the matrix: the enumerator's name in lower case
/// ("blosum62", "pam250").
std::string_view to_parasail_name(BundledMatrix matrix);

/// The library matrix of `matrix`: BLOSUM95 as blosum95_matrix() makes it,
/// any other from the library's built-in tables. Fails, naming the matrix in
/// double quotes, when the library has no table of that name.
Result<const parasail_matrix*> lookup_matrix(BundledMatrix matrix);

}  // namespace kavrel

#include "kernels/proteins/parasail/blosum95.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <parasail.h>

namespace kavrel {
namespace {

// The library's alphabet of its BLOSUM tables without the final '*': the
// matrix it creates from an alphabet has one row and column more, for every
// byte outside the alphabet, and that row and column serve as '*', which is
// how the built-in tables score such bytes.
constexpr std::string_view kLetters = "ARNDCQEGHILKMFPSTWYVBZX";
constexpr std::size_t kSize = kLetters.size() + 1;

// Rows and columns in the order of kLetters, then '*'.
constexpr std::array<std::array<std::int8_t, kSize>, kSize> kBlosum95{{
    //A  R  N  D  C  Q  E  G  H  I  L  K  M  F  P  S  T  W  Y  V  B  Z  X  *
    { 5,-2,-2,-3,-1,-1,-1,-1,-3,-2,-2,-1,-2,-3,-1, 1, 0,-4,-3,-1,-3,-1,-1,-6},  // A
    {-2, 7,-1,-3,-5, 0,-1,-4,-1,-4,-3, 2,-2,-4,-3,-2,-2,-4,-3,-4,-2,-1,-2,-6},  // R
    {-2,-1, 7, 1,-4, 0,-1,-1, 0,-4,-5, 0,-3,-4,-3, 0,-1,-5,-3,-4, 4,-1,-2,-6},  // N
    {-3,-3, 1, 7,-5,-1, 1,-2,-2,-5,-5,-2,-5,-5,-3,-1,-2,-6,-5,-5, 4, 0,-2,-6},  // D
    {-1,-5,-4,-5, 9,-4,-6,-5,-5,-2,-3,-5,-3,-3,-5,-2,-2,-4,-4,-2,-4,-5,-3,-6},  // C
    {-1, 0, 0,-1,-4, 7, 2,-3, 1,-4,-3, 1,-1,-4,-2,-1,-1,-3,-3,-3,-1, 4,-1,-6},  // Q
    {-1,-1,-1, 1,-6, 2, 6,-3,-1,-4,-4, 0,-3,-5,-2,-1,-2,-5,-4,-3, 0, 4,-2,-6},  // E
    {-1,-4,-1,-2,-5,-3,-3, 6,-3,-6,-5,-3,-4,-5,-4,-1,-3,-5,-5,-5,-2,-3,-3,-6},  // G
    {-3,-1, 0,-2,-5, 1,-1,-3, 9,-4,-4,-1,-3,-2,-3,-2,-2,-3, 1,-4,-1, 0,-2,-6},  // H
    {-2,-4,-4,-5,-2,-4,-4,-6,-4, 5, 1,-4, 1,-1,-4,-3,-2,-4,-2, 3,-5,-4,-2,-6},  // I
    {-2,-3,-5,-5,-3,-3,-4,-5,-4, 1, 5,-3, 2, 0,-4,-3,-2,-3,-2, 0,-5,-4,-2,-6},  // L
    {-1, 2, 0,-2,-5, 1, 0,-3,-1,-4,-3, 6,-2,-4,-2,-1,-1,-5,-3,-3,-1, 0,-1,-6},  // K
    {-2,-2,-3,-5,-3,-1,-3,-4,-3, 1, 2,-2, 7,-1,-3,-3,-1,-2,-3, 0,-4,-2,-2,-6},  // M
    {-3,-4,-4,-5,-3,-4,-5,-5,-2,-1, 0,-4,-1, 7,-5,-3,-3, 0, 3,-2,-5,-4,-2,-6},  // F
    {-1,-3,-3,-3,-5,-2,-2,-4,-3,-4,-4,-2,-3,-5, 8,-2,-2,-5,-5,-4,-3,-2,-3,-6},  // P
    { 1,-2, 0,-1,-2,-1,-1,-1,-2,-3,-3,-1,-3,-3,-2, 5, 1,-4,-3,-3,-1,-1,-1,-6},  // S
    { 0,-2,-1,-2,-2,-1,-2,-3,-2,-2,-2,-1,-1,-3,-2, 1, 6,-4,-3,-1,-1,-2,-1,-6},  // T
    {-4,-4,-5,-6,-4,-3,-5,-5,-3,-4,-3,-5,-2, 0,-5,-4,-4,11, 2,-3,-6,-4,-4,-6},  // W
    {-3,-3,-3,-5,-4,-3,-4,-5, 1,-2,-2,-3,-3, 3,-5,-3,-3, 2, 8,-3,-4,-4,-2,-6},  // Y
    {-1,-4,-4,-5,-2,-3,-3,-5,-4, 3, 0,-3, 0,-2,-4,-3,-1,-3,-3, 5,-5,-3,-2,-6},  // V
    {-3,-2, 4, 4,-4,-1, 0,-2,-1,-5,-5,-1,-4,-5,-3,-1,-1,-6,-4,-5, 4, 0,-2,-6},  // B
    {-1,-1,-1, 0,-5, 4, 4,-3, 0,-4,-4, 0,-2,-4,-2,-1,-2,-4,-4,-3, 0, 4,-1,-6},  // Z
    {-1,-2,-2,-2,-3,-1,-2,-3,-2,-2,-2,-1,-2,-2,-3,-1,-1,-4,-2,-2,-2,-1,-2,-6},  // X
    {-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6,-6, 1},  // *
}};

parasail_matrix* make_blosum95() {
  parasail_matrix* matrix = parasail_matrix_create(kLetters.data(), 0, 0);
  if (matrix == nullptr) return nullptr;
  for (std::size_t row = 0; row < kSize; ++row) {
    for (std::size_t column = 0; column < kSize; ++column) {
      parasail_matrix_set_value(matrix, static_cast<int>(row), static_cast<int>(column),
                                kBlosum95[row][column]);
    }
  }
  // A created matrix carries an empty name; the built-in ones carry theirs.
  matrix->name = "blosum95";
  return matrix;
}

}  // namespace

Result<const parasail_matrix*> blosum95_matrix() {
  // Made once and never freed, like the library's own tables: kernels hold
  // it by pointer, and worker threads may still align while the process
  // exits.
  static const parasail_matrix* const matrix = make_blosum95();
  if (matrix == nullptr) return fail("the library could not create the BLOSUM95 matrix");
  return matrix;
}

}  // namespace kavrel

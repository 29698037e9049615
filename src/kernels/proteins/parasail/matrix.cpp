/*
 * Maps a BundledMatrix to a library substitution matrix. The lower-case names are built at compile
 * time from the shared member list. lookup_matrix returns the project's own BLOSUM95, or asks the
 * library for any other table by that name.
 */
#include "kernels/proteins/parasail/matrix.hpp"

#include <array>
#include <string>

#include <parasail.h>

#include "kernels/proteins/parasail/blosum95.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

// The library names its tables in lower case ("blosum62"); they are made
// from the member names when the program is compiled.
struct LibraryName {
  std::array<char, 16> text{};
  std::size_t size = 0;
};

// Lowercases ASCII A to Z only, so "Blosum62" becomes "blosum62". The text holds no terminating
// NUL, so readers take its length from size.
constexpr auto kLibraryNames = [] {
  std::array<LibraryName, kBundledMatrixCount> names{};
  for (std::size_t i = 0; i < kBundledMatrixCount; ++i) {
    for (const char c : kBundledMatrixNames[i]) {
      names[i].text[names[i].size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return names;
}();

}  // namespace

std::string_view to_parasail_name(BundledMatrix matrix) {
  const auto index = static_cast<std::size_t>(matrix);
  // A value cast from a byte past the last member faults here instead of reading beyond the table.
  if (index >= kLibraryNames.size()) {
    fault("BundledMatrix index " + std::to_string(index) + " out of range (0 to " +
          std::to_string(kBundledMatrixCount - 1) + ")");
  }
  return {kLibraryNames[index].text.data(), kLibraryNames[index].size};
}

Result<const parasail_matrix*> lookup_matrix(BundledMatrix matrix) {
  // Tested first because the library has no table named "blosum95".
  if (matrix == BundledMatrix::Blosum95) return blosum95_matrix();
  // Copied into a std::string to get the NUL-terminated name that parasail_matrix_lookup takes.
  const std::string name(to_parasail_name(matrix));
  const parasail_matrix_t* found = parasail_matrix_lookup(name.c_str());
  if (found == nullptr) {
    return fail("matrix lookup failed: the library has no built-in matrix named \"" + name + "\"");
  }
  return found;
}

}  // namespace kavrel

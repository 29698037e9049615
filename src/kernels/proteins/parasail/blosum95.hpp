// BLOSUM95, the one BLOSUM table of the matrix list that the alignment
// library does not ship.
//
// The numbers are those of blosum95.txt beside this file, which records
// where they come from; a test checks the library matrix made here against
// that file entry by entry.
#pragma once

#include "utils/result.hpp"

struct parasail_matrix;

namespace kavrel {

/// The library matrix holding BLOSUM95, made through the library's matrix
/// creation calls on first use and then shared like a built-in table: it
/// has the same alphabet, the same letter mapping (lower case as upper case,
/// any other byte as '*') and lives until the process ends. Fails only when
/// the library cannot allocate it.
Result<const parasail_matrix*> blosum95_matrix();

}  // namespace kavrel

#include "kernels/proteins/parasail/matrix.hpp"

#include <array>
#include <string>

#include <parasail.h>

#include "utils/fault.hpp"

namespace kavrel {
namespace {

// Held without terminators; lookup_matrix adds one for the library call.
constexpr std::array<std::string_view, kBundledMatrixCount> kNames = {
    "blosum30", "blosum35", "blosum40", "blosum45", "blosum50", "blosum55", "blosum60",
    "blosum62", "blosum65", "blosum70", "blosum75", "blosum80", "blosum85", "blosum90",
    "blosum95", "blosum100",
    "pam10",  "pam20",  "pam30",  "pam40",  "pam50",  "pam60",  "pam70",  "pam80",
    "pam90",  "pam100", "pam110", "pam120", "pam130", "pam140", "pam150", "pam160",
    "pam170", "pam180", "pam190", "pam200", "pam210", "pam220", "pam230", "pam240",
    "pam250", "pam260", "pam270", "pam280", "pam290", "pam300", "pam310", "pam320",
    "pam330", "pam340", "pam350", "pam360", "pam370", "pam380", "pam390", "pam400",
    "pam410", "pam420", "pam430", "pam440", "pam450", "pam460", "pam470", "pam480",
    "pam490", "pam500",
};

}  // namespace

std::string_view to_parasail_name(BundledMatrix matrix) {
  const auto index = static_cast<std::size_t>(matrix);
  if (index >= kNames.size()) {
    fault("BundledMatrix index " + std::to_string(index) + " out of range (0 to 65)");
  }
  return kNames[index];
}

Result<const parasail_matrix*> lookup_matrix(BundledMatrix matrix) {
  const std::string name(to_parasail_name(matrix));
  const parasail_matrix_t* found = parasail_matrix_lookup(name.c_str());
  if (found == nullptr) {
    return fail("matrix lookup failed: the library has no built-in matrix named \"" + name + "\"");
  }
  return found;
}

}  // namespace kavrel

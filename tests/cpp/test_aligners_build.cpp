// Construction of the protein kernels: defaults, the order of the checks with
// their messages, function names, and matrix lookup, with the BLOSUM95 table
// that the library lacks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <parasail.h>

#include "kernels/proteins/parasail/aligner_config.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using V = VectorizationStrategy;
using W = DatatypeWidth;

// Asks parasail itself for the function under this name, so the tests compare the kernel's stored
// pointer with the library's own entry; an unknown name gives nullptr.
AlignmentFunction* library_function(const std::string& name) {
  return parasail_lookup_function(name.c_str());
}

// The fault message of `build`, or nullopt when it succeeds.
template <class Build>
std::optional<std::string> fault_of(Build build) {
  // Only Fault is caught: any other exception leaves the test, and a build that returns normally
  // yields nullopt, so a case that expects a message fails when its check is missing.
  try {
    build();
  } catch (const Fault& f) {
    return f.message();
  }
  return std::nullopt;
}

// Pins what both builders give when no option is set: function, matrix, gap penalties and modes.
TEST(AlignerBuild, Defaults) {
  const GlobalAligner global = GlobalAlignerBuilder().build();
  EXPECT_EQ(global.aligner().function(), library_function("nw_stats_scan_sat"));
  EXPECT_EQ(global.aligner().matrix_name(), "blosum62");
  EXPECT_EQ(global.aligner().gap_open(), 11);
  EXPECT_EQ(global.aligner().gap_extend(), 1);
  EXPECT_EQ(global.identity_mode(), GlobalIdentityMode::MaxLength);

  const LocalAligner local = LocalAlignerBuilder().build();
  EXPECT_EQ(local.aligner().function(), library_function("sw_stats_striped_sat"));
  EXPECT_EQ(local.aligner().matrix_name(), "blosum62");
  EXPECT_EQ(local.aligner().gap_open(), 11);
  EXPECT_EQ(local.aligner().gap_extend(), 1);
  // min_coverage is a float; 0.8f widened to double is not exactly 0.8, so the expected value is
  // written as that double to allow an exact comparison.
  EXPECT_EQ(static_cast<double>(local.min_coverage()), 0.800000011920929);
  EXPECT_EQ(local.cov_mode(), CoverageMode::BothQueryTarget);
  EXPECT_EQ(local.identity_mode(), LocalIdentityMode::AlignmentLength);
}

// The mode picks the prefix (Global nw, Local sw), the strategy the middle word and the width the
// suffix: Short 8, Half 16, Full 32, Long 64, Sat sat.
TEST(AlignerBuild, FunctionNamesFromOptions) {
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Scan, W::Sat), "nw_stats_scan_sat");
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Diag, W::Half), "nw_stats_diag_16");
  EXPECT_EQ(function_name(AlignmentMode::Local, V::Scan, W::Long), "sw_stats_scan_64");
  EXPECT_EQ(function_name(AlignmentMode::Local, V::Striped, W::Short), "sw_stats_striped_8");
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Striped, W::Full), "nw_stats_striped_32");

  // Every combination names a library function, and the kernel calls exactly
  // the one it looked up; local Diag is served by the striped function.
  for (AlignmentMode mode : {AlignmentMode::Global, AlignmentMode::Local}) {
    // The nested loops cover 2 modes × 3 strategies × 5 widths = 30 combinations.
    for (V v : {V::Striped, V::Scan, V::Diag}) {
      for (W w : {W::Short, W::Half, W::Full, W::Long, W::Sat}) {
        const std::string formed = function_name(mode, v, w);
        const std::string looked_up = library_function_name(mode, v, w);
        // The formed name must exist in the library even for local Diag, whose kernel still uses
        // another function.
        EXPECT_NE(library_function(formed), nullptr) << formed;
        // For local Diag the looked-up name is the striped one of the same width, e.g. Diag with
        // Half gives sw_stats_striped_16 rather than sw_stats_diag_16.
        if (mode == AlignmentMode::Local && v == V::Diag) {
          EXPECT_EQ(looked_up, function_name(mode, V::Striped, w));
        } else {
          EXPECT_EQ(looked_up, formed);
        }
        // A real kernel is built for each combination, so the check covers the pointer the kernel
        // holds, not only the two naming functions.
        const AlignmentFunction* used =
            mode == AlignmentMode::Global
                ? make_global_aligner(11, 1, BundledMatrix::Blosum62,
                                      GlobalIdentityMode::MaxLength, v, w)
                      .aligner()
                      .function()
                : make_local_aligner(11, 1, 0.8f, CoverageMode::BothQueryTarget,
                                     BundledMatrix::Blosum62, LocalIdentityMode::AlignmentLength,
                                     v, w)
                      .aligner()
                      .function();
        // The kernel must call exactly the function that library_function_name resolves to.
        EXPECT_EQ(used, library_function(looked_up)) << looked_up;
      }
    }
  }
}

// One row of the check table: the gap penalties and coverage given to the makers and the exact
// message expected.
struct CheckCase {
  std::int32_t gap_open;
  std::int32_t gap_extend;
  float min_coverage;
  const char* fault;  // nullptr: accepted
};

// Checks run gap open, then gap extend, then coverage, and only the first failing one is reported:
// {-1, 0, NaN} breaks all three but reports the gap open message.
TEST(AlignerBuild, ChecksRunInOrderWithTheirMessages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The next float above 1.0f tests the inclusive upper bound at its very edge, while 1.0f itself
  // is accepted.
  const float just_above_one = std::nextafter(1.0f, 2.0f);  // 1.0000001192092896
  const char* open = "Gap open must be greater than zero";
  const char* extend = "Gap extend must be greater than zero";
  const char* coverage = "min_coverage must be between 0 and 1";
  // Coverage accepts 0, -0.0 and 1 and refuses anything outside [0, 1] or NaN; gap penalties must
  // be at least 1.
  const CheckCase cases[] = {
      {0, 1, 0.8f, open},
      {-1, 1, 2.0f, open},
      {-1, 0, nan, open},
      {1, 0, 2.0f, extend},
      {11, -5, 0.8f, extend},
      {1, 1, 0.8f, nullptr},
      {11, 1, 0.0f, nullptr},
      {11, 1, -0.0f, nullptr},
      {11, 1, 1.0f, nullptr},
      {11, 1, just_above_one, coverage},
      {11, 1, -0.1f, coverage},
      {11, 1, nan, coverage},
  };
  for (const CheckCase& c : cases) {
    // The kernel is built and dropped; only whether the build faults and its message matter.
    const auto local = fault_of([&] {
      make_local_aligner(c.gap_open, c.gap_extend, c.min_coverage, CoverageMode::BothQueryTarget,
                         BundledMatrix::Blosum62, LocalIdentityMode::AlignmentLength, V::Striped,
                         W::Sat);
    });
    EXPECT_EQ(local, c.fault ? std::optional<std::string>(c.fault) : std::nullopt)
        << "local " << c.gap_open << " " << c.gap_extend << " " << c.min_coverage;

    // The global kernel has no coverage: only the gap checks apply.
    const char* global_fault = c.fault == coverage ? nullptr : c.fault;
    // The global kernel is built with Scan where the local one uses Striped, so both paths of the
    // checks run.
    const auto global = fault_of([&] {
      make_global_aligner(c.gap_open, c.gap_extend, BundledMatrix::Blosum62,
                          GlobalIdentityMode::MaxLength, V::Scan, W::Sat);
    });
    // Rows that fault only on coverage must build a global kernel without a fault.
    EXPECT_EQ(global, global_fault ? std::optional<std::string>(global_fault) : std::nullopt)
        << "global " << c.gap_open << " " << c.gap_extend;
  }
}

// Maps each bundled matrix to the name the library uses and checks that the kernel holds the very
// table found under that name.
TEST(AlignerBuild, MatrixNamesAndLookup) {
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum30), "blosum30");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum62), "blosum62");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum95), "blosum95");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum100), "blosum100");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Pam250), "pam250");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Pam500), "pam500");
  // From index 16 on the PAM series runs in steps of ten: i = 16 gives pam10, i = 17 gives pam20.
  for (std::size_t i = 16; i < kBundledMatrixCount; ++i) {
    EXPECT_EQ(to_parasail_name(static_cast<BundledMatrix>(i)), "pam" + std::to_string(10 * (i - 15)));
  }

  // Every matrix the library has is found under its name and shared, never
  // copied: the kernel holds the library's own table. BLOSUM95, which the
  // library lacks, is made once and shared the same way.
  for (std::size_t i = 0; i < kBundledMatrixCount; ++i) {
    const auto matrix = static_cast<BundledMatrix>(i);
    const std::string name(to_parasail_name(matrix));
    const GlobalAligner kernel = make_global_aligner(11, 1, matrix, GlobalIdentityMode::MaxLength,
                                                     V::Scan, W::Sat);
    // BLOSUM95 comes from the project's own lookup_matrix; every other matrix from the library;
    // equal pointers show the table is shared and not copied.
    const parasail_matrix* expected = matrix == BundledMatrix::Blosum95
                                          ? *lookup_matrix(matrix)
                                          : parasail_matrix_lookup(name.c_str());
    // ASSERT stops the test at the first name the library does not know, instead of comparing
    // against null.
    ASSERT_NE(expected, nullptr) << name;
    EXPECT_EQ(kernel.aligner().matrix(), expected) << name;
    EXPECT_EQ(kernel.aligner().matrix_name(), name);
  }
}

// The scores of blosum95.txt, the project's record of the table: its letters
// and, per row, the letter and the scores against every column.
struct ScoreFile {
  // The column letters, concatenated in header order.
  std::string letters;
  // One row per letter, in header order, each with one score per column.
  std::vector<std::vector<int>> scores;
};

// Blank and '#' lines are skipped; the first other line is the header, each later line a row.
// Failed EXPECTs are recorded but reading goes on, and a file that cannot be opened gives an empty
// result.
ScoreFile read_score_file(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  ScoreFile file;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (file.letters.empty()) {
      for (std::string letter; fields >> letter;) file.letters += letter;
      continue;
    }
    std::string letter;
    fields >> letter;
    EXPECT_EQ(letter.size(), 1u) << line;
    // file.scores.size() is the index of the row about to be added, so row r must start with
    // header letter r.
    EXPECT_EQ(letter[0], file.letters[file.scores.size()]) << line;
    std::vector<int>& row = file.scores.emplace_back();
    // Scores are read until the stream fails, and the row length is then checked against the
    // header.
    for (int score; fields >> score;) row.push_back(score);
    EXPECT_EQ(row.size(), file.letters.size()) << line;
  }
  return file;
}

TEST(AlignerBuild, Blosum95HoldsTheScoresOfItsRecord) {
  const ScoreFile file =
      read_score_file(std::string(KAVREL_SOURCE_DIR) + "/src/kernels/proteins/parasail/blosum95.txt");
  // 24 symbols: the 20 amino acids, then B, Z, X and '*'.
  ASSERT_EQ(file.letters, "ARNDCQEGHILKMFPSTWYVBZX*");
  ASSERT_EQ(file.scores.size(), file.letters.size());

  const Result<const parasail_matrix*> made = lookup_matrix(BundledMatrix::Blosum95);
  ASSERT_TRUE(made.has_value());
  const parasail_matrix& m = **made;
  // Reads as the library does: mapper turns a byte into an index, and matrix is a flat size × size
  // table in row-major order.
  const auto score = [&m](unsigned char row, unsigned char column) {
    return m.matrix[m.mapper[row] * m.size + m.mapper[column]];
  };
  // The extremes start from the first entry rather than from int limits, so they come out as
  // values actually in the file.
  int highest = file.scores[0][0];
  int lowest = highest;
  for (std::size_t r = 0; r < file.letters.size(); ++r) {
    for (std::size_t c = 0; c < file.letters.size(); ++c) {
      const auto row = static_cast<unsigned char>(file.letters[r]);
      const auto column = static_cast<unsigned char>(file.letters[c]);
      const int expected = file.scores[r][c];
      EXPECT_EQ(score(row, column), expected) << file.letters[r] << file.letters[c];
      // Lower case scores as upper case, as in the built-in tables.
      EXPECT_EQ(score(static_cast<unsigned char>(std::tolower(row)),
                      static_cast<unsigned char>(std::tolower(column))),
                expected)
          << file.letters[r] << file.letters[c];
      // Tracks the file's extremes, which the table's max and min fields must equal.
      highest = std::max(highest, expected);
      lowest = std::min(lowest, expected);
    }
  }
  // The library's saturation checks read the extremes.
  EXPECT_EQ(m.max, highest);
  EXPECT_EQ(m.min, lowest);
  // Compared with the library's type constant: each symbol scores against each other one through
  // the square table, not a profile.
  EXPECT_EQ(m.type, PARASAIL_MATRIX_TYPE_SQUARE);

  // Same shape and same mapping of every byte as the library's own BLOSUM
  // tables: a byte outside the alphabet scores as '*' in both.
  const parasail_matrix& builtin = *parasail_matrix_lookup("blosum90");
  // blosum90 serves as the library's reference table for size, alphabet and byte mapping.
  EXPECT_EQ(m.size, builtin.size);
  EXPECT_EQ(std::string_view(m.alphabet), std::string_view(builtin.alphabet));
  // All 256 byte values are compared, including those outside the alphabet.
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(m.mapper[byte], builtin.mapper[byte]) << byte;
  // 'J' is not in the alphabet, so it is mapped like '*' and scores the same against 'W'.
  EXPECT_EQ(score('J', 'W'), score('*', 'W'));
}

}  // namespace
}  // namespace kavrel

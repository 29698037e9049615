#include "kernels/proteins/parasail/parasail_aligner.hpp"

#include <cstring>
#include <expected>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <parasail.h>

#include "utils/fault.hpp"

namespace kavrel {

static_assert(std::is_same_v<AlignmentFunction, parasail_function_t>,
              "AlignmentFunction must match the library's function type");

namespace {

/// The library takes signed 32-bit lengths: pass the low 32 bits of the count.
int low_32_bits(std::size_t size) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(size));
}

Result<void> check_no_nul(std::string_view sequence) {
  const void* nul = std::memchr(sequence.data(), '\0', sequence.size());
  if (nul == nullptr) return {};
  const auto position = static_cast<std::size_t>(static_cast<const char*>(nul) - sequence.data());
  std::string text = "sequence holds a NUL byte at position " + std::to_string(position) + ": [";
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<unsigned char>(sequence[i]));
  }
  text += ']';
  return fail(std::move(text));
}

Result<std::int32_t> read_statistic(const parasail_result_t* result, const char* what,
                                    int (*get)(const parasail_result_t*)) {
  if (result == nullptr || !parasail_result_is_stats(result)) {
    return fail(std::string("the alignment result holds no statistics (reading the ") + what + ")");
  }
  return get(result);
}

std::string saturation_message(DatatypeWidth width) {
  switch (width) {
    case DatatypeWidth::Short:
    case DatatypeWidth::Half:
      return "Alignment score saturated the " + std::to_string(static_cast<int>(width)) +
             "-bit datatype width; use DatatypeWidth.Sat, which retries at wider widths";
    case DatatypeWidth::Sat:
      return "Alignment score saturated even at 32 bits, the widest width that DatatypeWidth.Sat "
             "retries; use DatatypeWidth.Long";
    default:
      return "Alignment score saturated the " + std::to_string(static_cast<int>(width)) +
             "-bit datatype width";
  }
}

/// The fault text for empty sequences. The kernel does not know where its
/// two sequences came from, so it names them by their place in the call:
/// the first is a (ref_sample of the Python call), the second b.
std::string empty_sequence_message(bool a_empty, bool b_empty) {
  if (a_empty && b_empty) return "Failed to align: both sequences are empty";
  return std::string("Failed to align: the ") + (a_empty ? "first" : "second") +
         " sequence is empty";
}

/// Faults with the runtime's text for reading an expected that holds an
/// error, at the caller's location.
[[noreturn]] void unexpected_error(const Error& error,
                                   std::source_location where = std::source_location::current()) {
  fault(std::string(std::bad_expected_access<Error>(error).what()) + ": " + error.message, where);
}

}  // namespace

void AlignmentResult::Free::operator()(parasail_result* result) const noexcept {
  parasail_result_free(result);
}

bool AlignmentResult::saturated() const noexcept {
  return result_ != nullptr && parasail_result_is_saturated(result_.get()) != 0;
}

Result<std::int32_t> AlignmentResult::matches() const {
  return read_statistic(result_.get(), "matches", &parasail_result_get_matches);
}

Result<std::int32_t> AlignmentResult::length() const {
  return read_statistic(result_.get(), "length", &parasail_result_get_length);
}

std::string_view ParasailAligner::matrix_name() const noexcept { return matrix_->name; }

Result<AlignmentResult> ParasailAligner::align(std::string_view query,
                                               std::string_view reference) const {
  if (auto checked = check_no_nul(reference); !checked) return forward_error(checked);
  if (auto checked = check_no_nul(query); !checked) return forward_error(checked);

  // Both NUL-terminated copies live in one buffer per thread ("reference\0query\0").
  // It only grows, so a thread's steady-state calls allocate nothing here;
  // the library never calls back into this function, so reuse is safe.
  thread_local std::string buffer;
  buffer.assign(reference);
  buffer.push_back('\0');
  buffer.append(query);
  buffer.push_back('\0');
  const char* reference_copy = buffer.data();
  const char* query_copy = reference_copy + reference.size() + 1;

  return AlignmentResult(function_(query_copy, low_32_bits(query.size()), reference_copy,
                                   low_32_bits(reference.size()), gap_open_, gap_extend_,
                                   matrix_));
}

AlignmentStatistics align_statistics(const ParasailAligner& aligner, std::string_view a,
                                     std::string_view b) {
  Result<AlignmentResult> result = aligner.align(b, a);
  if (!result) {
    fault("Failed to align, there must be a configuration problem: " + result.error().message);
  }
  // The library refuses an empty sequence with a diagnostic line and no
  // result; say which one it was.
  if (a.empty() || b.empty()) fault(empty_sequence_message(a.empty(), b.empty()));
  // A saturated result carries zeros or no statistics at all: report the
  // width instead of a meaningless distance or a missing-statistics error.
  if (result->saturated()) fault(saturation_message(aligner.width()));
  const Result<std::int32_t> matches = result->matches();
  if (!matches) unexpected_error(matches.error());
  const Result<std::int32_t> length = result->length();
  if (!length) unexpected_error(length.error());
  return {*matches, *length};
}

}  // namespace kavrel

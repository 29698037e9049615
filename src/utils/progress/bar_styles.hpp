// The package's two progress-bar styles and the count formatter they use.
//
// The long operations create a bar here, hand the core search a
// ProgressBar* that worker threads advance, and finish the bar on success or
// drop it on failure or interruption (it then stays where the work stopped). The key
// writers are pure functions of the bar's state and the values captured at
// creation, so the text of each field can be checked on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/progress/progress_bar.hpp"
#include "utils/progress/render.hpp"
#include "utils/progress/style.hpp"

namespace kavrel::progress {

inline constexpr std::string_view kLinearTemplate =
    "{spinner:.green} {msg} {bar:40.cyan/white.dim} {si_pos}/{si_len} ETA {eta} "
    "{elapsed_fmt:.white.dim}";
inline constexpr std::string_view kLogfactoTemplate =
    "{spinner:.green} {msg} {bar:40.cyan/white.dim} {pos}/{len} ETA {log_eta} "
    "{elapsed_fmt:.white.dim}";
// Filled, head, empty: the head cell looks like a filled one.
inline constexpr std::string_view kProgressChars = "━━─";
inline constexpr std::chrono::milliseconds kLinearTick{80};
inline constexpr std::chrono::milliseconds kLogfactoTick{100};

/// A bar whose remaining time assumes the work is spread evenly over `total`.
std::unique_ptr<ProgressBar> linear_progress_bar(std::uint64_t total, std::string_view msg);

/// A bar whose remaining time assumes that the work of p steps grows like
/// ln(p!), as inserting into a growing index does.
std::unique_ptr<ProgressBar> logfacto_progress_bar(std::uint64_t total,
                                                             std::string_view msg);

/// The styles behind the two bars, with their custom keys.
Style linear_style(std::uint64_t total);
Style logfacto_style(std::uint64_t total);

/// A count shortened to thousands, millions or billions with one decimal
/// ("999", "1.5k", "1000.0k", "2.0M", "1.0B").
std::string si_num(std::uint64_t n);

/// Key writers of the templates.
std::string si_pos(const BarState& state);
std::string si_len(std::uint64_t total);
/// "[HH:MM:SS]" of whole seconds elapsed.
std::string elapsed_fmt(std::chrono::nanoseconds elapsed);
/// Stirling's approximation of ln(total!), 0 for a total below 2.
double log_factorial(std::uint64_t total);
/// Remaining time under the ln(p!) work model, given L = log_factorial(total).
std::string log_eta(std::uint64_t position, std::chrono::nanoseconds elapsed, double log_total);

}  // namespace kavrel::progress

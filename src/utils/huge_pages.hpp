// Asks the kernel to back a large table with transparent huge pages.
//
// Filling a fresh table of hundreds of megabytes otherwise costs one page
// fault per 4 KiB; with 2 MiB pages the faults (and TLB misses of random
// access) drop by a factor of 512. Only a hint: nothing changes when the
// system refuses it or the table is too small to hold a whole huge page.
#pragma once

#include <cstddef>

namespace kavrel {

/// Advises huge pages for the 2 MiB-aligned interior of [data, data + bytes).
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace kavrel

// Tests that deliberately request an allocation no machine can make.
//
// Under AddressSanitizer, operator new aborts on such a request instead of
// throwing std::bad_alloc, so these tests skip in the sanitizer build
// (scripts/test --sanitize). Put the macro first in the test body.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_IF_HUGE_ALLOCATIONS_ABORT() \
  GTEST_SKIP() << "AddressSanitizer aborts on a huge allocation instead of throwing"
#else
#define SKIP_IF_HUGE_ALLOCATIONS_ABORT() static_cast<void>(0)
#endif

// Tests that deliberately request an allocation no machine can make.
//
// Under AddressSanitizer and ThreadSanitizer, operator new aborts on such a
// request instead of throwing std::bad_alloc, so these tests skip in those
// builds (scripts/test --sanitize, scripts/tsan). Put the macro first in the
// test body.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_IF_HUGE_ALLOCATIONS_ABORT() \
  GTEST_SKIP() << "the sanitizer aborts on a huge allocation instead of throwing"
#else
#define SKIP_IF_HUGE_ALLOCATIONS_ABORT() static_cast<void>(0)
#endif

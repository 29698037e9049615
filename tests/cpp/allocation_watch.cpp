#include "allocation_watch.hpp"

#include <cstdlib>
#include <new>

namespace {

// The watch of this thread, if any.
thread_local std::size_t* t_largest = nullptr;

}  // namespace

namespace kavrel::testing {

LargestAllocation::LargestAllocation() noexcept : previous_(t_largest) { t_largest = &largest_; }

LargestAllocation::~LargestAllocation() { t_largest = previous_; }

}  // namespace kavrel::testing

// The replaceable allocation functions: malloc and free, plus the record.
// The nothrow and array forms of the library call these.
void* operator new(std::size_t size) {
  if (t_largest != nullptr && size > *t_largest) *t_largest = size;
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

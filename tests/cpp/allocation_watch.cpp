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
// Every unaligned form is replaced, so that no allocation made by one
// runtime (a sanitizer's, say) is freed by the other.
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

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

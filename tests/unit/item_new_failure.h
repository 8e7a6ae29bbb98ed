// Replaces the global operator new of one test program so that a test can
// make the n-th allocation from now throw std::bad_alloc, as growing a
// std::vector does when memory runs out. Include from exactly one source
// file of a test program.
#ifndef LEGENDKIT_TESTS_UNIT_ITEM_NEW_FAILURE_H
#define LEGENDKIT_TESTS_UNIT_ITEM_NEW_FAILURE_H

#include <cstdlib>
#include <new>

// The replacement operator new takes its memory from malloc, so freeing it
// in operator delete is right; GCC cannot see that the two belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace newfailure {

inline int countdown = 0;  // 0: nothing armed
inline int calls = 0;      // operator new calls since the last arm()

// Makes the n-th operator new call from now fail, once.
inline void arm(int n) {
  countdown = n;
  calls = 0;
}
inline void disarm() { countdown = 0; }

}  // namespace newfailure

namespace newfailure {
// One allocation: null when it is the armed one or malloc fails.
inline void* take(std::size_t size) {
  ++calls;
  if (countdown > 0 && --countdown == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace newfailure

// Every form the standard library uses, so that new and delete match.
void* operator new(std::size_t size) {
  if (void* p = newfailure::take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = newfailure::take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return newfailure::take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return newfailure::take(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // LEGENDKIT_TESTS_UNIT_ITEM_NEW_FAILURE_H

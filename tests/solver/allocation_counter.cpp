// Replacement operator new/delete that count, plus counting of malloc and
// friends: by interposing the C allocator (forwarding to glibc's own entry
// points) in a plain build, and through the sanitizer allocator hooks when
// AddressSanitizer owns malloc.
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIX_TEST_ASAN 1
#endif
#endif

namespace {
// Constant-initialised, so the counter is ready before any dynamic initialiser runs and
// allocations made by other static constructors find it usable.
std::atomic<std::int64_t> g_allocations{0};

// Relaxed order is enough: the increment itself is atomic, and no other data is published through
// the counter.
void count_one() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

#if defined(TAVRIX_TEST_ASAN)

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));

namespace {
// Every allocation, operator new included, reaches the sanitizer's malloc.
void on_malloc(const volatile void*, std::size_t) { count_one(); }
// The runtime takes the two hooks as a pair; releases are not counted, so this one does nothing.
void on_free(const volatile void*) {}
// The value is never read; the initialiser runs for its side effect. It is a dynamic initialiser,
// so this build counts only from the moment it has run.
[[maybe_unused]] const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

void* raw_allocate(std::size_t size) { return std::malloc(size); }
void* raw_allocate_aligned(std::size_t alignment, std::size_t size) {
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
// Empty because raw_allocate and raw_allocate_aligned reach the sanitizer's malloc, where
// on_malloc counts them; counting here too would make one operator new count as two.
void count_new() {}
}  // namespace

#else

extern "C" {
// Calling these names instead of std::malloc keeps the definitions below from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
  count_one();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  count_one();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  // One count per call, even when the block is resized in place.
  count_one();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count_one();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  count_one();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  count_one();
  void* p = __libc_memalign(alignment, size);
  // Errors are reported through the return value, and *out stays untouched on failure.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept { __libc_free(p); }
}  // extern "C"

namespace {
// Bypasses the counting malloc above, which is why count_new does the counting in this build; each
// operator new still adds exactly one.
void* raw_allocate(std::size_t size) { return __libc_malloc(size); }
void* raw_allocate_aligned(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
void count_new() { count_one(); }
}  // namespace

#endif

namespace {

// Counts once, before the loop, so retries after a new handler has run do not add to the total.
void* allocate(std::size_t size) {
  count_new();
  // malloc(0) may return null, which the loop below would take for exhaustion, while operator new
  // must give a non-null pointer.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = raw_allocate(size)) return p;
    // Read again on every round, since a handler may install another or remove itself. The loop
    // ends with memory, with bad_alloc once no handler is left, or with an exception from the
    // handler.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  count_new();
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = raw_allocate_aligned(static_cast<std::size_t>(alignment), size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The nothrow forms run the full throwing path, handler calls included, and turn any exception
// into a null result.
template <class F>
void* no_throw(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

namespace tavrix_test {
std::int64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace tavrix_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return no_throw([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return no_throw([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return no_throw([&] { return allocate_aligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return no_throw([&] { return allocate_aligned(size, alignment); });
}

// Every form of delete can end in std::free because both raw allocators, the aligned one included,
// return blocks that free accepts; size and alignment are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

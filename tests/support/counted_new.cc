#include "counted_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Blocks carry their size ahead of them, in a header that keeps the block aligned as
// malloc's own are.
constexpr std::size_t header = alignof(std::max_align_t);

// Not inlined: where the compiler sees both a small block's allocation and this, it takes the
// header for a step outside the block.
[[gnu::noinline]] void* counted_new(std::size_t n) noexcept {
  auto* p = static_cast<unsigned char*>(std::malloc(n + header));
  if (p == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::size_t now = live += n;
  std::size_t was = peak.load();
  while (now > was && !peak.compare_exchange_weak(was, now)) {
  }
  return p + header;
}

[[gnu::noinline]] void counted_delete(void* q) noexcept {
  if (q == nullptr) return;
  unsigned char* p = static_cast<unsigned char*>(q) - header;
  live -= *reinterpret_cast<std::size_t*>(p);
  std::free(p);
}

}  // namespace

std::size_t restart_peak() {
  const std::size_t now = live.load();
  peak = now;
  return now;
}

std::size_t allocated_peak() {
  return peak.load();
}

void* operator new(std::size_t n) {
  void* p = counted_new(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = counted_new(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n);
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}

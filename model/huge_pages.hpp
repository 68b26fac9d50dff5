#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorix::detail {

// Asks the kernel to back the whole 2 MiB pages inside a buffer that is about to be
// filled with transparent huge pages: one page fault per 2 MiB instead of one per
// 4 KiB, which is most of the cost of filling a fresh buffer. Only a hint: contents,
// and the memory the buffer holds once filled, stay the same.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Room for n elements, to be filled: reserved, with the hint above.
template <class T>
void reserve_to_fill(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

}  // namespace quorix::detail

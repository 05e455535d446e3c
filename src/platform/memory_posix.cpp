/*
 * Shrinks the buffer to the whole huge pages inside it and hints only those.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quorvel::platform {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  // From 1 MiB, 3 MiB of data cover one page (2 to 4), 2 MiB none.
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorvel::platform

#include "platform/memory.hpp"

namespace quorvel::platform {

// Windows backs memory with large pages only when it is allocated so, by a user holding the right
// to lock pages; there is no hint for memory already reserved, so this asks nothing.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace quorvel::platform

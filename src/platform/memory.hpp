#pragma once
// Memory hints for large buffers.

#include <cstddef>

namespace quorvel::platform {

// Asks the system to back the whole 2 MiB pages inside [data, data + size) with huge pages, before
// they are first written. A large buffer filled once then costs a few hundred page faults instead
// of one per 4 KiB. Only a hint: it changes no content and may be ignored.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace quorvel::platform

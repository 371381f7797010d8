#pragma once
// The process's address space, where it is bounded (ulimit -v). Under a bound every mapping counts
// against it whole, whether or not its pages are ever used: thread stacks, what the allocator keeps
// mapped, the database files the readers map. Past the bound a mapping fails, and with it a thread's
// start or an allocation (a thread the GUI library cannot start leaves the window thread waiting for
// it for good), so the program maps there only what fits: no range for the large blocks
// (core/base/mapped_blocks.h), and the readers' maps of the database sized to the room left
// (core/records/trades_list_readers.h).

#include <cstddef>
#include <optional>

namespace tarvolen::core {

// The bound on the process's address space, in bytes; none where it is unbounded.
std::optional<std::size_t> AddressSpaceBound() noexcept;

// The room the bound leaves now: the bound less what the process has mapped (0 past it); none where
// the address space is unbounded.
std::optional<std::size_t> AddressSpaceLeft() noexcept;

}  // namespace tarvolen::core

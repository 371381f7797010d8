#pragma once
// The process's address space, where it is bounded (ulimit -v). Under a bound every mapping counts
// against it whole, whether or not its pages are ever used: thread stacks, what the allocator keeps
// mapped, the database files the readers map. Past the bound a mapping fails, and with it a thread's
// start or an allocation (a thread the GUI library cannot start leaves the window thread waiting for
// it for good), so the program maps there only what it uses: no range for the large blocks and an
// allocator that gives back the address space it no longer uses (core/base/mapped_blocks.h),
// thread stacks of kBoundedThreadStackBytes, and the readers' maps of the database sized to the room
// left (core/records/trades_list_readers.h). The allocator's settings and the thread stacks follow
// the bound the program started under (they are chosen before the allocator's first call and
// before any thread starts); the range and the readers' maps follow the bound when they map.

#include <cstddef>
#include <optional>

namespace tarvolen::core {

// The most a thread's stack takes where the address space is bounded (or the stack's own limit,
// ulimit -s, where that is lower): the C library's own default where the stack is unbounded. The
// program's threads use a few tens of kilobytes of theirs, while with the default of eight megabytes
// (ulimit -s) the forty-odd threads of a practice run held a third of a gigabyte of address space.
inline constexpr std::size_t kBoundedThreadStackBytes = std::size_t{2} << 20;

// The bound on the process's address space, in bytes; none where it is unbounded.
std::optional<std::size_t> AddressSpaceBound() noexcept;

// The room the bound leaves now: the bound less what the process has mapped (0 past it); none where
// the address space is unbounded.
std::optional<std::size_t> AddressSpaceLeft() noexcept;

}  // namespace tarvolen::core

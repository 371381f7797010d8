#pragma once
// The composing of the trades list: each row as read turned into the list's 33 columns, with the
// texts the window shows (the race start and the placing in local time, the runner, the strategy,
// the status letter) and the matched figures, or those the live bets request.

#include <atomic>
#include <cstdint>

#include "core/records/trades_list.h"
#include "core/records/trades_rows.h"

namespace tarvolen::core::records::tradesread {

// Rows composed in one run at least; the most threads that compose at once, and the runs for
// each (each thread takes the next run left, so that one on a busy processor does fewer).
constexpr int64_t kRowsPerRun = 2048;
constexpr int kMostRunThreads = 8;
constexpr int kRunsPerThread = 4;

// Composes the rows from `begin` to `end` into `sink`; returns the sum of their profits. With
// `abandon` raised, it stops within a few thousand rows by throwing TradesReadAbandoned.
double compose(const Placed* begin, const Placed* end, TradesRowSink& sink,
               const std::atomic<bool>* abandon = nullptr);

}  // namespace tarvolen::core::records::tradesread

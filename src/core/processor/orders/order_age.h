#pragma once
// The age rule of the order jobs that put a bet on the market: a placeOrders or
// replaceOrders job queued longer ago than kMaxOrderAge is not sent, whoever
// queued it (a copy made by the System Monitor's Retry keeps
// the original's time stamp, so it can never send a bet decided on old prices).

#include "core/processor/processor.h"

namespace tarvolen::core::processor::orders {

// True when the job is too old to send; its note then says why, and a replaceOrders job's bet is
// given back to the engine (which decides its price again). The caller closes the job "SKIP".
bool SkipStaleOrderJob(JobContext& job);

}  // namespace tarvolen::core::processor::orders

// cancelOrders, replaceOrders and updateOrders: changes to bets already on the exchange.

#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

JobOutcome cancelOrders(JobContext&) { return JobOutcome::open(); }
JobOutcome replaceOrders(JobContext&) { return JobOutcome::open(); }
JobOutcome updateOrders(JobContext&) { return JobOutcome::open(); }

}  // namespace tarvolen::core::processor::orders

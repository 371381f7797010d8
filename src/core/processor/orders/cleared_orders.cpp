// listClearedOrders: the settled outcome of one bet, through the chain of cleared statuses.

#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

JobOutcome listClearedOrders(JobContext&) { return JobOutcome::open(); }

}  // namespace tarvolen::core::processor::orders

#pragma once
// The queue readers' own writes (the start stamp, the closing and the
// bookkeeping) are short and many: one per job and step. Each one asking
// SQLite for the writer lock on its own would leave hundreds of reader threads
// polling one file lock, and pay one commit each. WriteInTurn queues the work
// instead: one waiting thread takes everything queued, runs each piece in its
// own savepoint inside one transaction on its connection, and commits once
// (group commit). The caller returns after the commit that holds its work.
// Handlers' own writes do not go through here.

#include <functional>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

// Runs `work` in a write transaction, possibly on another reader's connection
// (so `work` must use only the connection it is given), and returns once it is
// committed. An exception from `work` undoes only that work and is rethrown
// here; a failed commit is rethrown to every caller of the batch.
void WriteInTurn(db::Connection& own, const std::function<void(db::Connection&)>& work);

}  // namespace tarvolen::core::processor

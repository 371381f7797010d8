#include "core/records/trades_list_readers.h"

#include <algorithm>
#include <string>

#include "core/base/address_space.h"
#include "core/db/connection.h"
#include "core/records/trades_compose.h"

namespace tarvolen::core::records {

TradesListReaders::TradesListReaders(std::string file, int count)
    : file_(std::move(file)),
      connections_(size_t(count > 0 ? count : UsableProcessors(kMostReaders))),
      // A long read can wait: its threads run below the windows' and the trading's, which would
      // otherwise wait behind as many busy threads as there are processors on a busy machine.
      workers_(std::max(int(connections_.size()), UsableProcessors(tradesread::kMostRunThreads)),
               /*below=*/true) {}

TradesListReaders::~TradesListReaders() = default;

int64_t TradesListReaders::MapBytesEach(std::optional<std::size_t> left, int readers) {
    if (!left) return kReaderMapBytes;
    constexpr int64_t kMiB = int64_t{1} << 20;
    const int64_t each = int64_t(*left / std::size_t(kMapShareOfRoom)) / std::max(readers, 1);
    return std::min(each / kMiB * kMiB, kReaderMapBytes);
}

void TradesListReaders::run(int tasks, const std::function<void(int, db::Connection&)>& work) {
    const int64_t mapBytes = MapBytesEach(AddressSpaceLeft(), count());
    // Thread t reads through reader t, opened at its first task.
    workers_.atOnce(
        tasks,
        [&](int k, int t) {
            auto& conn = connections_[size_t(t)];
            if (!conn)
                conn = db::Connection::open(file_, {.cacheSizeKiB = kReaderCacheKiB, .oneThread = true});
            // Pages are read straight from a mapping of the file: every commit elsewhere empties a
            // connection's page cache, and a read through it also costs more for every page it looks
            // at. The mapping is made for each task and goes with it: for as long as it stays, every
            // page it touched, and those about them, count in the process's resident memory, once for
            // each reader (a year's read of a large archive mapped well over a gigabyte). So does the
            // page cache, which holds the pages of the write-ahead log read (a busy day's log is
            // long): it is emptied with the task as well, as the readers are kept idle between
            // searches.
            conn->execute("PRAGMA mmap_size = " + std::to_string(mapBytes));
            struct Unmapped {
                db::Connection& conn;
                ~Unmapped() {
                    try {
                        conn.execute("PRAGMA mmap_size = 0");
                        conn.execute("PRAGMA shrink_memory");
                    } catch (...) {
                        // The mapping stays until the next task or the reader's end.
                    }
                }
            } unmapped{*conn};
            work(k, *conn);
        },
        count());
}

}  // namespace tarvolen::core::records

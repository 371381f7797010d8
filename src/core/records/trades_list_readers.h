#pragma once
// The trades list's readers: connections of their own to the database file that read a long list
// in slices at once, with the threads that read and compose it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/processors.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

// Connections of their own to the database file, each used by one thread at a time, that read a
// long list in slices of its day range at once (the calling thread reads one slice and waits for
// the others). Each opens at its first read, and maps the file for each slice it reads; they and
// their page caches go with the object (a window keeps a search's for a search that follows soon,
// and makes a tick's for its whole read only).
class TradesListReaders {
  public:
    // `count` readers; 0: one per processor this process may use, at most eight.
    explicit TradesListReaders(std::string file, int count = 0);
    ~TradesListReaders();
    TradesListReaders(const TradesListReaders&) = delete;
    TradesListReaders& operator=(const TradesListReaders&) = delete;

    // A long range is read in this many slices for each reader. More than one lets a reader on a
    // busy processor read fewer, but with eight readers a year read slower in sixteen or
    // thirty-two slices than in eight (each slice starts a statement of its own, and the slices'
    // rows are merged). A range of many more trades than the list uses is read in more slices.
    static constexpr int kSlicesPerReader = 1;

    int count() const { return int(connections_.size()); }
    const std::string& file() const { return file_; }
    // Runs work(k, reader) for k from 0 to tasks - 1, on as many readers at once as there are
    // (each on a thread of its own), each reader taking the next task left; returns when all are
    // done, rethrowing the first failure.
    void run(int tasks, const std::function<void(int k, db::Connection& reader)>& work);
    // The threads that read, and compose the rows read in runs at once (as many as processors,
    // at most eight): the same threads at every read, running below the process's other threads
    // (RunBelowOthers). The calling thread takes a share of the work at its own priority.
    Workers& workers() { return workers_; }

    // The most of the database file each of `readers` maps for a task: kReaderMapBytes where the
    // address space is unbounded (`left` none); where it is bounded, the readers together map at most
    // a kMapShareOfRoom-th of the room `left` to it (core/base/address_space.h), so that the search's
    // rows, the threads and the libraries still find theirs. A file beyond a map is read through the
    // page cache.
    static int64_t MapBytesEach(std::optional<std::size_t> left, int readers);
    static constexpr int64_t kReaderMapBytes = int64_t{2} << 30;
    static constexpr int kMapShareOfRoom = 4;

  private:
    static constexpr int kMostReaders = 8;
    // The page cache holds only what the mapping does not: pages of the write-ahead log, and those
    // beyond the most a mapping takes.
    static constexpr int kReaderCacheKiB = 4 * 1024;
    std::string file_;
    std::vector<std::unique_ptr<db::Connection>> connections_;
    Workers workers_;
};

}  // namespace tarvolen::core::records

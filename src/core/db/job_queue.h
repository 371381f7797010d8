#pragma once
// The one writer of job rows (tbl_SysRetrieve2). Only the fields that are set
// are written, so every other column keeps its default; the routing trigger then
// hands the job, after the commit, to the queue its priority, queue and
// parameters2 pick.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvolen::core::db {

class Connection;

// A column that has a default (the numbers and the time stamps): left unset,
// the default applies; set, the value or NULL is written.
template <class T>
class JobColumn {
  public:
    JobColumn() = default;
    template <class U>
    requires std::constructible_from<T, U&&> JobColumn(U&& value)
        : set_(true), value_(T(std::forward<U>(value))) {}
    // NULL, not the default.
    static JobColumn null() { return orNull(std::nullopt); }
    // The value, or NULL when there is none.
    static JobColumn orNull(std::optional<T> value) {
        JobColumn c;
        c.set_ = true;
        c.value_ = std::move(value);
        return c;
    }
    bool isSet() const { return set_; }
    const std::optional<T>& value() const { return value_; }

  private:
    bool set_ = false;
    std::optional<T> value_;
};
using JobNumber = JobColumn<int64_t>;
using JobTime = JobColumn<std::string>;  // local time 'YYYY-MM-DD HH:MM:SS.fff'

struct NewJob {
    std::string process;
    // Texts have no default: an absent one is NULL.
    std::optional<std::string> parameters, parameters2, parameters3, note;
    JobNumber priority;     // default 0 (0 with parameters2 "focus": the focus queue)
    JobNumber queue;        // default 0: routing picks the queue
    JobNumber maxAttempts;  // default 1
    JobNumber attempts;     // default 0 (a retry carries the attempts made)
    JobTime dateStart;      // not before; default now (by SQLite's clock); NULL: no wait
    JobTime datestamp;      // when it was queued; default now (by SQLite's clock)
};

// Inserts the job; returns its ID.
int64_t QueueJob(Connection& db, const NewJob& job);

// A text as a job field: an empty text stays absent (NULL).
std::optional<std::string> TextOrAbsent(std::string text);

}  // namespace tarvolen::core::db

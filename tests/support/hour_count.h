#pragma once
// The hour's transactions as record cleaning leaves them: `counted` placements and moves of the
// hour of `clock`, up to the newest job row there is now (the rows queued later are added to it).

#include <cstdint>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/engine/throttle.h"

namespace tarvolen::test {

inline void SetHourCounted(core::db::Connection& db, const core::Clock& clock, int64_t counted) {
    // Fixtures made by the installation script alone lack the mark's keys (an upgrade step adds them).
    db.exec(
        "INSERT OR IGNORE INTO tbl_SysCfg (Codice, Category, ValueNum, Isnumeric) VALUES "
        "('transactions_hour', "
        "'SYSTEM', 0, 0), ('transactions_job', 'SYSTEM', NULL, 1)");
    db.execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'transactions'", counted);
    db.execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'transactions_hour'",
               core::engine::HourStartText(clock));
    db.execute(
        "UPDATE tbl_SysCfg SET ValueNum = (SELECT ifnull(max(ID), 0) FROM tbl_SysRetrieve2) WHERE Codice = "
        "'transactions_job'");
}

}  // namespace tarvolen::test

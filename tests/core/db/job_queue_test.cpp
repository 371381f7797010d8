// The one job writer: what it leaves to the column defaults and what it writes.
#include "core/db/job_queue.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using core::db::JobNumber;
using core::db::JobTime;
using core::db::NewJob;
using core::db::QueueJob;

// The first job sets only process and parameters, so every other column keeps its table default.
// The second job sets every field, including an explicit null priority and an explicit null
// DateStart, and these must be stored as NULL rather than replaced by the defaults.
TEST(JobQueue, UnsetFieldsKeepTheirDefaultsAndSetOnesAreWrittenEvenAsNull) {
    FreshDatabase fresh;
    auto db = fresh.open();
    const int64_t plain = QueueJob(*db, {.process = "t_plain", .parameters = ""});
    const int64_t full = QueueJob(*db, {.process = "t_full",
                                        .parameters = "p1",
                                        .parameters2 = "p2",
                                        .parameters3 = "p3",
                                        .note = "n",
                                        .priority = JobNumber::null(),
                                        .queue = 15,
                                        .maxAttempts = 3,
                                        .attempts = 2,
                                        .dateStart = JobTime::null(),
                                        .datestamp = "2030-01-02 03:04:05.006"});
    // QueueJob returns the new row's ID. The later insert must get the larger ID, and that ID must
    // be the table's maximum.
    EXPECT_GT(full, plain);
    EXPECT_EQ(db->queryInt("SELECT max(ID) FROM tbl_SysRetrieve2"), full);

    // Texts, priority, queue, attempts allowed and made, whether DateStart and Datestamp hold a time.
    auto row = [&](int64_t id) {
        return db->queryText(
            "SELECT process || '|' || parameters || '|' || ifnull(parameters2, '-') || '|' || "
            "ifnull(parameters3, '-') || '|' || ifnull(note, '-') || '|' || ifnull(priority, 'NULL') || '|' "
            "|| "
            "ifnull(queue, 'NULL') || '|' || MaxAttempts || '|' || attempts || '|' || (DateStart IS NOT "
            "NULL) || "
            "'|' || (Datestamp IS NOT NULL) FROM tbl_SysRetrieve2 WHERE ID = ?",
            id);
    };
    // The plain job's fields, in order: the empty parameters stay empty text. Parameters2,
    // parameters3 and note are NULL, shown as '-'. Priority and queue are 0, MaxAttempts is 1 and
    // attempts is 0. DateStart and Datestamp both hold a time. The full job differs in that its
    // DateStart is NULL.
    EXPECT_EQ(row(plain), "t_plain||-|-|-|0|0|1|0|1|1");
    EXPECT_EQ(row(full), "t_full|p1|p2|p3|n|NULL|15|3|2|0|1");
    EXPECT_EQ(db->queryText("SELECT Datestamp FROM tbl_SysRetrieve2 WHERE ID = ?", full),
              "2030-01-02 03:04:05.006");
    // TextOrAbsent maps empty text to absent and keeps any other text as given.
    EXPECT_EQ(core::db::TextOrAbsent(""), std::nullopt);
    EXPECT_EQ(core::db::TextOrAbsent("x"), "x");
}

}  // namespace
}  // namespace tarvolen::test

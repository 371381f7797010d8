// The job writer: what is queued while it waits for SQLite's lock goes into
// one commit, and a piece that fails costs only itself.

#include "core/processor/group_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace tarvolen::test {
namespace {

namespace db = core::db;
namespace proc = core::processor;

class GroupWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = (dir.path() / "jobs.db").string();
        other = db::Connection::open(path, {.create = true});
        other->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
        writer = std::make_unique<proc::JobWriter>(db::Connection::open(path, {.oneThread = true}));
    }

    std::vector<int64_t> ids() {
        std::vector<int64_t> r;
        auto st = other->prepare("SELECT id FROM t ORDER BY id");
        while (st.step()) r.push_back(st.getInt64(0));
        return r;
    }

    // Posts an insert of `id` (or, when `fail`, an insert that breaks the NOT NULL rule).
    void post(int64_t id, bool fail = false) {
        writer->post(
            [id, fail](db::Connection& c) {
                if (fail) {
                    c.execute("INSERT INTO t (id, v) VALUES (?, NULL)", id);
                } else {
                    c.execute("INSERT INTO t (id, v) VALUES (?, 'x')", id);
                }
            },
            [this, id](std::exception_ptr e) {
                std::lock_guard lock(m);
                if (e) failed.push_back(id);
            });
    }

    TempDir dir{"tarvolen-writer"};
    std::string path;
    std::unique_ptr<db::Connection> other;
    std::unique_ptr<proc::JobWriter> writer;
    std::mutex m;
    std::vector<int64_t> failed;
};

TEST_F(GroupWriterTest, WorkQueuedWhileTheLockIsTakenGoesIntoOneCommitAndAFailureCostsOnlyItself) {
    const long long before = writer->commits();
    {
        // Another writer holds SQLite's lock while the pieces are queued.
        db::Transaction hold(*other);
        other->execute("INSERT INTO t (id, v) VALUES (100, 'other')");
        post(1);
        post(2, true);
        post(3);
        post(4);
        hold.commit();
    }
    // Queued after them: returns once they are committed too.
    writer->write([](db::Connection& c) { c.execute("INSERT INTO t (id, v) VALUES (5, 'x')"); });
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 3, 4, 5, 100}));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(failed, std::vector<int64_t>{2});
    }
    // The four posted pieces in one commit (undone for the failing one, then
    // written one by one), the last write in it or in one more.
    EXPECT_LE(writer->commits() - before, 2);
}

TEST_F(GroupWriterTest, AFailingWriteIsRethrownToItsCallerAlone) {
    post(1);
    EXPECT_THROW(
        writer->write([](db::Connection& c) { c.execute("INSERT INTO t (id, v) VALUES (2, NULL)"); }),
        db::DbError);
    writer->write([](db::Connection& c) { c.execute("INSERT INTO t (id, v) VALUES (3, 'x')"); });
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 3}));
}

}  // namespace
}  // namespace tarvolen::test

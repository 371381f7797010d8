/*
 * Checks that a Checkpointer attached through a writer's OpenOptions stays idle after a short
 * write and counts a checkpoint once the writer's log grows long. A separate connection with
 * create set makes the table first; the writer then opens the existing file with the checkpointer
 * attached.
 */
#include "core/db/checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/db/connection.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace tarvolen::core::db;
using tarvolen::test::WaitUntil;

namespace {

TEST(Checkpointer, CopiesTheLogOnItsOwnThreadOnceItIsLong) {
    tarvolen::test::TempDir dir;
    const std::string path = dir.file("test.db");
    OpenOptions create;
    create.create = true;
    Connection::open(path, create)->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");

    Checkpointer checkpointer(path);
    OpenOptions options;
    options.checkpointer = &checkpointer;
    auto writer = Connection::open(path, options);
    // A short log asks for nothing.
    writer->execute("INSERT INTO t (v) VALUES (?)", std::string(100, 'x'));
    EXPECT_EQ(checkpointer.checkpoints(), 0u);

    // Past ~1000 pages the writer hands the checkpoint over.
    const std::string row(3000, 'y');
    // 1500 rows of 3000 bytes each, about 4.5 MB, to push the log far past the threshold.
    for (int i = 0; i < 1500; ++i) writer->execute("INSERT INTO t (v) VALUES (?)", row);
    // Polled, since the checkpoint may land only after the last insert has returned.
    ASSERT_TRUE(WaitUntil([&] { return checkpointer.checkpoints() > 0; }));
    // 1501 is the short row plus the 1500: no rows are lost.
    EXPECT_EQ(writer->queryInt("SELECT count(*) FROM t"), 1501);
}

}  // namespace

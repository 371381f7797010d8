// A window's read on a thread of its own: the result, or the read's failure, reaches the GUI
// thread; one read at a time; a forgotten read's result is dropped.
#include "app/gui/background_read.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using app::gui::BackgroundRead;

class BackgroundReadTest : public ::testing::Test {
  protected:
    // Waits for the reading thread, then lets the GUI thread apply what it sent.
    void finish() {
        read.waitIdle();
        QCoreApplication::processEvents();
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    QObject owner;
    BackgroundRead read{&owner};
};

TEST_F(BackgroundReadTest, TheResultComesToTheGuiThreadOneReadAtATime) {
    db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (41);");
    std::thread::id readOn, appliedOn;
    int64_t got = 0;
    auto start = [&] {
        return read.start<int64_t>(
            *db,
            [&](core::db::Connection& c) {
                readOn = std::this_thread::get_id();
                return c.queryInt("SELECT v + 1 FROM t").value_or(0);
            },
            [&](int64_t& v) {
                appliedOn = std::this_thread::get_id();
                got = v;
            },
            [](std::exception_ptr e) { std::rethrow_exception(e); });
    };
    EXPECT_TRUE(start());
    EXPECT_FALSE(start());  // one in flight
    read.waitIdle();
    EXPECT_TRUE(read.busy());  // its result still waits for the GUI thread
    EXPECT_EQ(got, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(got, 42);
    EXPECT_FALSE(read.busy());
    EXPECT_EQ(appliedOn, std::this_thread::get_id());
    EXPECT_NE(readOn, appliedOn);

    // What another connection commits is seen by the next read.
    db->exec("UPDATE t SET v = 99");
    EXPECT_TRUE(start());
    finish();
    EXPECT_EQ(got, 100);
}

TEST_F(BackgroundReadTest, FailuresAndForgottenReads) {
    std::string failure;
    int applied = 0;
    auto start = [&](bool fail) {
        return read.start<int>(
            *db,
            [fail](core::db::Connection& c) {
                if (fail) c.exec("SELECT * FROM no_such_table");
                return 1;
            },
            [&](int& v) { applied += v; },
            [&](std::exception_ptr e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    failure = x.what();
                }
            });
    };
    EXPECT_TRUE(start(true));
    finish();
    EXPECT_NE(failure.find("no_such_table"), std::string::npos) << failure;
    EXPECT_EQ(applied, 0);

    // Forgotten before its result came: dropped, and a new read may start at once.
    EXPECT_TRUE(start(false));
    read.waitIdle();
    read.forget();
    EXPECT_FALSE(read.busy());
    EXPECT_TRUE(start(false));
    finish();
    EXPECT_EQ(applied, 1);
}

// An owner that goes while a read runs does not wait for it: the read ends on its own thread
// later, and its result goes nowhere.
TEST_F(BackgroundReadTest, AnOwnerThatGoesMidReadDoesNotWaitForIt) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, letGo = false, ended = false;
    int applied = 0;
    auto owner2 = std::make_unique<QObject>();
    auto read2 = std::make_unique<BackgroundRead>(owner2.get(), /*below=*/true);
    ASSERT_TRUE(read2->start<int>(
        *db,
        [&](core::db::Connection&) {
            std::unique_lock lock(m);
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return letGo; });
            ended = true;
            return 1;
        },
        [&](int& v) { applied += v; }, [](std::exception_ptr e) { std::rethrow_exception(e); }));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    // A hang guard: were the owner's end to wait for the read, the read is let go after a while.
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return letGo; })) letGo = true;
        cv.notify_all();
    });
    read2.reset();
    owner2.reset();
    bool wentBeforeTheReadEnded = false;
    {
        std::lock_guard lock(m);
        wentBeforeTheReadEnded = !letGo;
        letGo = true;
    }
    cv.notify_all();
    guard.join();
    EXPECT_TRUE(wentBeforeTheReadEnded);
    QThreadPool::globalInstance()->waitForDone();  // where the reading thread is joined
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended);
    EXPECT_EQ(applied, 0);
}

}  // namespace
}  // namespace tarvolen::test

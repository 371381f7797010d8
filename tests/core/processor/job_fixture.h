#pragma once
// A new database with a running broker whose readers run the real activation
// procedure and frame; helpers to insert jobs and wait for their outcome.
// The program's clock is a manual one for the whole test: timers (delays,
// retries, idle readers, the look for jobs no one handed over) move only when
// the test advances it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "support/fresh_database.h"
#include "support/wait_until.h"

namespace tarvolen::test {

using namespace std::chrono_literals;
namespace proc = core::processor;

struct JobRow {
    std::optional<int64_t> queue, completed, result, attempts, maxAttempts, ms, priority;
    std::string resultTxt, note, process, parameters, dateStart, started, datestamp;
    bool exists = false;
};

class JobsTest : public ::testing::Test {
  protected:
    JobsTest() { core::SetProgramClock(&clock); }
    ~JobsTest() override {
        broker.reset();
        core::SetProgramClock(nullptr);
    }
    void TearDown() override {
        broker.reset();
        for (const auto& name : registered) proc::RegisterJobHandler(name, {});
    }

    void startBroker(std::chrono::milliseconds retryDelay = 300ms, std::chrono::milliseconds idle = 60s,
                     std::function<bool(std::string_view)> holdAtStart = {}) {
        proc::BrokerOptions o;
        o.openConnection = fresh.factory();
        o.holdAtStart = std::move(holdAtStart);
        proc::ActivationOptions a;
        a.retryDelay = retryDelay;
        o.run = proc::MakeActivation(a);
        o.idleTimeout = idle;
        broker = std::make_unique<proc::Broker>(std::move(o));
        broker->start();
    }

    void handle(const std::string& process, proc::JobHandler h) {
        proc::RegisterJobHandler(process, std::move(h));
        registered.push_back(process);
    }

    int64_t insert(const std::string& process, const std::string& columns = "",
                   const std::string& values = "") {
        std::string sql = "INSERT INTO tbl_SysRetrieve2 (process" + (columns.empty() ? "" : ", " + columns) +
                          ") VALUES ('" + process + "'" + (values.empty() ? "" : ", " + values) + ")";
        db->exec(sql);
        return db->lastInsertRowId();
    }

    JobRow row(int64_t id) {
        JobRow r;
        auto st = db->prepare(
            "SELECT queue, completed, result, attempts, MaxAttempts, ms, priority, result_txt, note, "
            "process, "
            "parameters, DateStart, Started, Datestamp FROM tbl_SysRetrieve2 WHERE ID = ?");
        st.bind(1, id);
        if (!st.step()) return r;
        r.exists = true;
        r.queue = st.getOptInt64(0);
        r.completed = st.getOptInt64(1);
        r.result = st.getOptInt64(2);
        r.attempts = st.getOptInt64(3);
        r.maxAttempts = st.getOptInt64(4);
        r.ms = st.getOptInt64(5);
        r.priority = st.getOptInt64(6);
        r.resultTxt = st.getText(7);
        r.note = st.getText(8);
        r.process = st.getText(9);
        r.parameters = st.getText(10);
        r.dateStart = st.getText(11);
        r.started = st.getText(12);
        r.datestamp = st.getText(13);
        return r;
    }

    // The job's activation is finished once its queue and ms are stamped.
    bool waitBooked(int64_t id) {
        return waitFor([&] { return row(id).ms.has_value(); });
    }

    // No job is ready or running in the broker (jobs waiting for their time
    // aside). What a commit hands over is queued at once, so once this holds
    // nothing more runs until the clock moves.
    bool idle() {
        return waitFor([&] {
            int ready = 0;
            for (int q = 0; q < proc::kQueueCount; ++q) ready += broker->queueDepth(q);
            return ready == 0 && broker->runningJobs() == 0;
        });
    }

    // Moves the clock on until the broker has looked twice at the table for
    // jobs no one handed over: one it found is then taken.
    void lookTwice() {
        for (int i = 0; i < 2; ++i) {
            const auto before = broker->looks();
            clock.advance(500ms);
            ASSERT_TRUE(waitFor([&] { return broker->looks() > before; }));
        }
    }

    // Waits for work of other threads (not for a timer: those follow `clock`).
    static bool waitFor(const std::function<bool()>& pred) { return WaitUntil(pred); }

    double cfgNum(const std::string& key) {
        return db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", key).value_or(-1);
    }
    void setCfgNum(const std::string& key, double v) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", v, key);
    }

    core::ManualClock clock;
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    std::unique_ptr<proc::Broker> broker;
    std::vector<std::string> registered;
};

}  // namespace tarvolen::test

/*
 * Proves at start-up that a queued job comes back through the broker, and installs the broker when
 * that proof fails, is skipped or is forced. The self-test clears the ping setting, queues a ping
 * job and polls the setting for its echo. The installation gives the broker a new identity and
 * then re-runs the routing-trigger blocks of one upgrade step inside a single transaction. The
 * force setting, the database-created flag and the cancelled data source together decide which of
 * the two parts run.
 */
#include "core/startup/service_broker.h"

#include <algorithm>
#include <thread>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/broker.h"
#include "core/startup/connections.h"
#include "core/startup/database_creation.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/ini.h"
#include "core/startup/install_script.h"

namespace tarvolen::core::startup {

namespace {

constexpr const char* kPingText = "InHorseWeTrust";
// The upgrade step that gave the routing triggers of the file their present form.
constexpr int kRoutingStep = 6;

// Formats an error as "code text", using 0 as the code for anything that is not a database error.
std::string errorText(const std::exception& e) {
    if (auto* dbe = dynamic_cast<const db::DbError*>(&e))
        return std::to_string(dbe->code()) + " " + dbe->what();
    return std::string("0 ") + e.what();
}

// The force setting as a number; nullopt when it cannot be read as one.
std::optional<long> forceValue(const std::optional<std::string>& text) {
    // Missing or blank text counts as 0, meaning no force. Spaces and tabs are trimmed, and CR too
    // at the end. The rest must be one whole number: " 1\r" gives 1, while "1x" and "yes" give
    // nullopt.
    if (!text) return 0;
    std::string s = *text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s = s.substr(i);
    if (s.empty()) return 0;
    try {
        std::size_t used = 0;
        long v = std::stol(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool selfTest(const std::function<std::unique_ptr<db::Connection>()>& connect,
              const ServiceBrokerSettings& settings) {
    WriteLog("Testing ServiceBroker");
    std::unique_ptr<db::Connection> conn;
    try {
        conn = connect();
        // The echo is cleared first, so a ping answered in an earlier run cannot pass this test.
        db::SetCfgStr(*conn, "ping", "");
        db::QueueJob(*conn, {.process = "ping", .parameters = "InHorseWeTrust"});
    } catch (const std::exception& e) {
        WriteLog("Testing ServiceBroker failed");
        return false;
    }
    const auto interval = std::max(settings.pollInterval, std::chrono::milliseconds(1));
    // With the defaults, 10000 / 5 gives 2000 polls, each after a 5 ms sleep. A limit below the
    // interval still gives one poll.
    const auto polls = std::max<int64_t>(1, settings.limit / interval);
    for (int64_t i = 0; i < polls; ++i) {
        std::this_thread::sleep_for(interval);
        try {
            auto echo = conn->queryText("select [value] from tbl_syscfg where codice='ping'");
            if (echo && *echo == kPingText) {
                WriteLog("Testing ServiceBroker success");
                return true;
            }
        } catch (const std::exception&) {
            // A busy or failing read is one failed poll.
        }
    }
    WriteLog("Testing ServiceBroker failed");
    return false;
}

}  // namespace

ServiceBrokerSettings ServiceBrokerSettingsFromIni() {
    ServiceBrokerSettings s;
    s.forceCreation = ReadIni("force_service_broker_creation");
    s.databaseCreated = DatabaseCreated();
    s.cancelled = DataSource() == kDataSourceCancel;
    return s;
}

int CreateServiceBroker(processor::Broker& broker,
                        const std::function<std::unique_ptr<db::Connection>()>& connect,
                        const ServiceBrokerSettings& settings) {
    auto force = forceValue(settings.forceCreation);
    if (!force) {
        WriteLog("ERROR: force_service_broker_creation is not a number: \"" +
                 settings.forceCreation.value_or("") + "\"");
        return 0;
    }
    int result = 0;
    // Only force 0 on a database this start did not create runs the self-test. Force 1, any other
    // number, or a freshly created database skips it, which leaves result at 0 and leads to the
    // installation below.
    if (*force == 0 && !settings.databaseCreated) {
        if (selfTest(connect, settings)) result = 1;
    }
    // A cancelled data source never installs, so the result stays whatever the self-test gave.
    if ((*force == 1 || result == 0) && !settings.cancelled) {
        // The pieces: the new broker identity, then the routing triggers' blocks.
        std::vector<InstallScriptBlock> blocks;
        for (const auto& step : ProgramUpgradeSteps()) {
            // Only the step whose version is kRoutingStep supplies blocks. Without such a step,
            // only the new identity is made.
            if (step.version == kRoutingStep) blocks = step.blocks;
        }
        // The progress lines count the identity as command 1, so three blocks log 1/4 through 4/4.
        const int total = int(blocks.size()) + 1;
        // current holds the command under way, so an error log names NEW_BROKER, the failing
        // block's text or COMMIT.
        std::string current = "NEW_BROKER";
        try {
            WriteLog("CreateServiceBroker cmd : 1/" + std::to_string(total));
            broker.newBrokerIdentity(settings.drainBound);
            auto conn = connect();
            // Dropping and creating the triggers is one change: no insert ever finds them missing.
            db::Transaction tx(*conn);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                WriteLog("CreateServiceBroker cmd : " + std::to_string(i + 2) + "/" + std::to_string(total));
                current = blocks[i].text;
                conn->exec(current);
            }
            current = "COMMIT";
            tx.commit();
        } catch (const std::exception& e) {
            // Without error management the exception propagates to the caller. With it, the
            // command and the error are logged and the result is 0.
            if (!core::manageErrors()) throw;
            WriteLog("ERROR: CMD=" + current);
            WriteLog("ERROR: " + errorText(e));
            return 0;
        }
        WriteLog("CreateServiceBroker success");
        result = 1;
    }
    return result;
}

}  // namespace tarvolen::core::startup

#pragma once
// The job handlers of the account, image, session, service and cleaning jobs.
// Each takes what the job processor gives a handler (its connection, the job row,
// the settings read at the job's start) and closes the job itself. The processor
// registers them by process name through SessionJobHandlers().

#include "core/clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::exchange {

struct JobRow {
    int64_t id = 0;
    std::string process;
    std::string parameters;   // absent values read as ""
    std::string parameters2;
    std::string parameters3;
};

// The settings the processor reads at the start of every job.
struct JobSettings {
    int requestTimeout = 60000;
    int responseTimeout = 60000;
    int groups = 16;
    bool responseLog = false;
    std::string defaultEndPoint;   // the betting JSON-RPC endpoint
    std::string proxyServer;
    std::string proxyServerUsername;
    std::string proxyServerPassword;  // from memory, never from the settings table in clear
    std::string instrumentationKey;
    // Content hosts (settings): silk images and runner charts.
    std::string silksBase;   // e.g. "https://content-cache.example" (path appended)
    std::string chartBase;
    const Clock* clock = &Clock::system();
};

// Reads the settings above from tbl_SysCfg; the proxy password comes from memory
// (RegisterProxyPassword), never from the table.
JobSettings ReadJobSettings(db::Connection& conn);

using JobHandler = std::function<void(db::Connection&, const JobRow&, const JobSettings&)>;

// Every handler of this file with the process name it serves.
const std::vector<std::pair<std::string, JobHandler>>& SessionJobHandlers();

// The handlers one by one.
void Job_getAccountFunds(db::Connection&, const JobRow&, const JobSettings&);
void Job_getAccountDetails(db::Connection&, const JobRow&, const JobSettings&);
void Job_listCurrencyRates(db::Connection&, const JobRow&, const JobSettings&);
void Job_KeepAlive(db::Connection&, const JobRow&, const JobSettings&);
void Job_LogOut(db::Connection&, const JobRow&, const JobSettings&);
void Job_getTimeFormSilk(db::Connection&, const JobRow&, const JobSettings&);
void Job_getChart(db::Connection&, const JobRow&, const JobSettings&);
void Job_ping(db::Connection&, const JobRow&, const JobSettings&);
void Job_kill_proc(db::Connection&, const JobRow&, const JobSettings&);
void Job_TrackMetric(db::Connection&, const JobRow&, const JobSettings&);
void Job_TrackEvent(db::Connection&, const JobRow&, const JobSettings&);
void Job_PlayWav(db::Connection&, const JobRow&, const JobSettings&);
void Job_record_cleaning_1(db::Connection&, const JobRow&, const JobSettings&);
void Job_record_cleaning_2(db::Connection&, const JobRow&, const JobSettings&);
void Job_record_cleaning_3(db::Connection&, const JobRow&, const JobSettings&);
void Job_record_cleaning_4(db::Connection&, const JobRow&, const JobSettings&);

// The result text of a failed bridge call, from its log (fun_HttpGetErr's rule).
std::string HttpGetErr(const std::string& log);

// The file a silk image is stored as: "*" and "/" removed, ".png"/".jpg" made ".bmp",
// reduced to letters, digits, ".", "-" and "_". Empty when nothing usable is left.
std::string SilkFileName(const std::string& silkPath);

}  // namespace tarvolen::core::exchange

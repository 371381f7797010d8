#include "core/startup/startup_sequence.h"

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/db/master_folder.h"
#include "core/processor/orders/order_common.h"
#include "core/startup/connections.h"
#include "core/startup/database_creation.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/ini.h"
#include "core/startup/locale_separators.h"
#include "core/startup/settings_load.h"
#include "core/startup/sql_function_groups.h"

namespace tarvolen::core::startup {
namespace {

// Expected log lines of a start-up on an existing database.
constexpr int kProgressExistingDatabase = 81;

std::string iniValue(std::string_view key) {
    return ReadIni(key).value_or(std::string());
}

// The master connection seen as the folder the creation works in.
class MasterDatabaseFolder final : public DatabaseFolder {
  public:
    explicit MasterDatabaseFolder(db::MasterFolder& master) : master_(master) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<db::Connection> open(const std::string& name) override {
        db::OpenOptions options;
        options.busyTimeoutSeconds = 0;
        return db::Connection::open(master_.databasePath(name), options);
    }
    std::unique_ptr<db::Connection> openForReading(const std::string& name) override {
        db::OpenOptions options;
        options.readOnly = true;
        return db::Connection::open(master_.databasePath(name), options);
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }

  private:
    db::MasterFolder& master_;
};

db::MasterFolder& master() {
    auto* m = MasterDbConnection();
    if (!m) throw std::runtime_error("the master connection is not open");
    return *m;
}

db::Connection& app() {
    auto* c = AppDbConnection();
    if (!c) throw std::runtime_error("the application connection is not open");
    return *c;
}

bool tableExists(db::Connection& conn, std::string_view name) {
    return conn.queryInt("select count(*) from sqlite_master where type='table' and name=? collate nocase",
                         name)
               .value_or(0) > 0;
}

// The status of one step: go on, or stop start-up ("Exit program." written).
struct Stop {};

class Sequence {
  public:
    explicit Sequence(StartupHost& host) : host_(host) {}

    StartupOutcome run() {
        try {
            steps();
            return outcome_;
        } catch (const Stop&) {
            WriteLog("Exit program.");
            return StartupOutcome::Stopped;
        } catch (const std::exception& e) {
            // With error trapping on: the start-up error handler.
            const auto* dbe = dynamic_cast<const db::DbError*>(&e);
            WriteLog("ERROR: " + std::to_string(dbe ? dbe->code() : 0) + " " + e.what());
            const std::string endpoint = iniValue("setup_log_url");
            if (!endpoint.empty()) {
                std::ifstream in(logFile(), std::ios::binary);
                uploadSetupLog(endpoint,
                               {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
            }
            WriteLog("Exit program.");
            return StartupOutcome::Stopped;
        }
    }

  private:
    // Runs one step. A failure goes to the error handler when error trapping is
    // on; with it off the step is skipped (logged) and start-up goes on.
    void step(const std::function<void()>& body) {
        try {
            body();
        } catch (const Stop&) {
            throw;
        } catch (const std::exception& e) {
            if (manageErrors()) throw;
            WriteLog(std::string("ERROR: ") + e.what());
        }
    }

    void stopUnless(bool ok) {
        if (!ok) throw Stop{};
    }

    void steps() {
        auto& v = Startup();
        step([&] {
            host_.showStatusWindow();
            host_.processEvents();
        });
        step([&] {
            const Separators s = localeSeparators();
            v.DecimalSeparator = s.DecimalSeparator;
            v.GroupDigit = s.GroupDigit;
        });
        step([&] {
            const bool orange = iniValue("systrayicon") == "orange";
            v.StoppedIconId = orange ? 1004 : 1000;
            v.RunningIconId = orange ? 1005 : 1001;
        });
        step([&] { WriteLog("WindowsVersion=" + host_.windowsVersionText()); });
        step([&] {
            WriteLog("DecimalSeparator=" + v.DecimalSeparator);
            WriteLog("GroupDigit=" + v.GroupDigit);
        });
        step([&] {
            v.chmPath = iniValue("chm_path");
            WriteLog("chm_path:" + v.chmPath);
        });
        step([&] {
            const std::string who = iniValue("whoami");
            v.whoami = who.empty() ? currentUserName() : who;
            WriteLog("whoami:" + v.whoami);
        });
        step([&] {
            host_.bringStatusToFront();
            host_.processEvents();
        });
        step([&] {
            v.commonappdataPath = iniValue("commonappdata_path");
            // A relative data folder lies in the program folder, as the database's does, so that
            // the silk files land in one place whatever folder the program was started from.
            namespace fs = std::filesystem;
            const fs::path data(v.commonappdataPath);
            const fs::path home = ProgramFolder();
            const fs::path silks = (data.is_absolute() || home.empty() ? data : home / data) / "silks";
            v.SilksPath = silks.lexically_normal().string();
            WriteLog("Silks_path=" + v.SilksPath);
            std::error_code ec;
            if (!fs::is_directory(silks, ec) && !fs::create_directories(silks, ec))
                WriteLog("ERROR: cannot create the silks folder " + v.SilksPath + ": " + ec.message());
            v.dataSource = iniValue("data_source");
            v.mousewheel = iniValue("mousewheel");
            v.exportAllStrategies = iniValue("export_all_strategies");
        });

        stopUnless(ConnectMasterDatabase() == 1);

        // The server's memory setting becomes the application connection's page cache (bounded).
        step([&] {
            const std::string mb = iniValue("max_server_memory");
            long long value = 1500;
            if (!mb.empty()) value = std::stoll(mb);
            if (value < 1 || value > 1024 * 1024)
                throw std::runtime_error("max_server_memory out of range: " + mb);
            v.cacheSizeKiB = static_cast<int>(value * 1024);
        });

        const std::string name = DatabaseNameFromIni();
        MasterDatabaseFolder folder(master());
        const int exists = DatabaseExists(folder, name);
        stopUnless(exists >= 0);
        if (exists == 1)
            SetStartupProgress(StartupProgress().count, kProgressExistingDatabase);
        else
            host_.setCaption("First time execution, creating database...");

        step([&] {
            const auto home = ProgramFolder();
            v.StrategiesFolder = (home / "strategies").string() + "/";
            v.ExportXmlFolder = (home / "export" / "xml").string() + "/";
            v.ExportCsvFolder = (home / "export" / "csv").string() + "/";
            WriteLog("Export_path=" + v.StrategiesFolder);
        });

        stopUnless(CreateDatabase(folder, name) == 1);
        if (!DatabaseCreated()) stopUnless(UpgradeDatabase(folder, name) == 1);

        host_.setCaption("Creating New Service Broker...");
        stopUnless(host_.createServiceBroker(DatabaseCreated()) == 1);

        stopUnless(ConnectDatabase() == 1);
        step([&] { app().exec("PRAGMA cache_size=-" + std::to_string(AppCacheSizeKiB(v.cacheSizeKiB))); });

        step([&] {
            // The load's own caption ("Importing strategies...") goes to the same status window.
            if (!settingsHooks().setCaption) {
                SettingsHooks hooks = settingsHooks();
                hooks.setCaption = [this](std::string_view text) { host_.setCaption(text); };
                setSettingsHooks(std::move(hooks));
            }
            LoadGlobal(app());
        });
        step([&] {
            db::SetCfgNum(app(), "login_error", 0);
            db::SetCfgNum(app(), "id_race_focus", 0);
        });

        host_.setCaption("Betfair Login ...");
        if (host_.exchangeLogin() != 1) {
            host_.shutDown();
            outcome_ = StartupOutcome::ShutDown;
            return;
        }
        stopUnless(host_.accountChangeCheck() != 0);
        stopUnless(host_.readAccountDetails() != 0);
        // The account's currency symbol, stored by the account details, is the one every
        // window formats amounts with from now on.
        step([&] { LoadAccountCurrency(app()); });
        step([&] {
            db::Transaction tx(app());
            for (const char* key : {"bf_balance_available", "bf_liability", "daily_fees", "daily_net_pl",
                                    "sy_db", "sy_sb", "sy_net", "sy_mon", "new_updates"})
                db::SetCfgNum(app(), key, 0);
            // The last run's refusals for want of funds say nothing of the account now (funds may
            // have been paid in meanwhile): the count starts afresh, as the cleared indicator does,
            // and a slowing comes back only when placements of this run are refused again. What
            // would lift it goes with it: the stake refused, and the funds read (none yet).
            db::SetCfgNum(app(), "nofunds", 0);
            db::SetCfgNum(app(), "nofunds_stake", std::nullopt);
            db::SetCfgNum(app(), "nofunds_low", std::nullopt);
            tx.commit();
        });

        step([&] {
            WriteLog("Loading system tray icon");
            v.ClockTick = -1;
            host_.loadMainWindows();
        });

        // The clean-up below is for the jobs of the previous run: the jobs queued now
        // may already have run (and failed) by then, and must stay.
        int64_t lastJobBefore = 0;
        step([&] {
            lastJobBefore = app().queryInt("select ifnull(max(ID),0) from tbl_SysRetrieve2").value_or(0);
        });
        step([&] {
            if (!DatabaseCreated()) {
                db::QueueJob(app(), {.process = "getMeetings", .parameters = "", .priority = 0});
                db::QueueJob(app(), {.process = "listCurrencyRates", .parameters = ""});
            }
            db::QueueJob(app(), {.process = "getAccountFunds", .parameters = "", .priority = 0});
        });
        step([&] {
            // A move whose answer was lost keeps its row while its bet waits for the move's rest.
            app().execute(
                std::string("delete from tbl_SysRetrieve2 where result_txt<>'OK' and ID<=? and not ") +
                    processor::orders::kMoveAnswerLostJobs,
                lastJobBefore);
            if (tableExists(app(), "tbl_SysMessages")) app().exec("delete from tbl_SysMessages");
        });
        // No bet may live on the exchange unknown here, nor stay undecided: what a previous
        // run left open is looked up before the service places anything new (after the
        // clean-up, which keeps every job this needs, so that its messages stay).
        step([&] { WriteLog("Orders on the exchange: " + host_.checkOrdersOnExchange()); });
        // Nothing an earlier run left queued has called the exchange so far: its orders went
        // out before this run's login, and the look-up above must see them first. Released
        // also when the look-up failed: their handlers decide each bet afresh.
        step([&] {
            if (const int released = host_.releaseHeldJobs(); released > 0)
                WriteLog("Jobs the last run left waiting, held until the login: " + std::to_string(released) +
                         " released");
        });
        // Fresh query plans: SQLite's counterpart of recompiling the busiest procedures.
        // It reads and then writes its statistics: taking the write lock first lets it wait
        // for the running jobs instead of failing at once as "database is locked".
        step([&] {
            db::Transaction tx(app());
            app().exec("PRAGMA optimize");
            tx.commit();
        });

        step([&] {
            const auto startStopped = ReadIni("start_stopped");
            const bool run = startStopped && *startStopped == "0";
            host_.serviceRun(run);
            db::SetCfgNum(app(), "service_stop_request", run ? 0 : 1);
        });
        outcome_ = StartupOutcome::Running;
    }

    StartupHost& host_;
    StartupOutcome outcome_ = StartupOutcome::Running;
};

size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

bool isLoopbackHttp(const std::string& url) {
    for (const char* prefix : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"})
        if (url.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

StartupValues& Startup() {
    static StartupValues values;
    return values;
}

StartupOutcome RunStartup(StartupHost& host) {
    RegisterProgramSqlFunctions();  // before the first connection opens
    return Sequence(host).run();
}

std::string currentUserName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

std::string maskSecrets(std::string text) {
    for (const char* key : {"pwd", "dbpwd", "ProxyServerPassword", "ProxyServerUsername"}) {
        const std::string secret = iniValue(key);
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

bool uploadSetupLog(const std::string& endpoint, std::string logText) {
    if (endpoint.rfind("https://", 0) != 0 && !isLoopbackHttp(endpoint)) {
        WriteLog("ERROR: setup_log_url must be an https address; the log is not sent");
        return false;
    }
    const std::string body = maskSecrets(std::move(logText));
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    long timeoutMs = 0;
    try {
        timeoutMs = std::stol(iniValue("WinHttpRequest_Timeout"));
    } catch (...) {
    }
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 60000L);
    const std::string proxy = iniValue("ProxyServer");
    const std::string proxyUser = iniValue("ProxyServerUsername");
    const std::string proxyPassword = iniValue("ProxyServerPassword");
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!proxyUser.empty() && !proxyPassword.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        }
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK;
}

}  // namespace tarvolen::core::startup

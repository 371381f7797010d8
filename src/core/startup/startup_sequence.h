#pragma once
// Main: the start-up controller. It orders the steps from the status window to
// the running program, writes their log lines and captions, and decides between
// them on the results of the operations it calls. The steps that need windows,
// the exchange session or the job broker reach them through StartupHost, so the
// desktop program and the tests plug in their own.
//
// Runs on the GUI thread, after startBeforeWindows() said to go on.

#include <string>
#include <string_view>

namespace tarvolen::core::startup {

class StartupHost {
  public:
    virtual ~StartupHost() = default;
    // The status window: shown at 1965 twips high (not modal) and painted.
    virtual void showStatusWindow() = 0;
    virtual void setCaption(std::string_view text) = 0;
    virtual void bringStatusToFront() = 0;
    virtual void processEvents() = 0;
    // One line naming the operating system.
    virtual std::string windowsVersionText() = 0;
    // Starts the job broker, then tests it with a ping job unless the database
    // was just created or the installation forces it; 1 = it works, 0 = failure.
    virtual int createServiceBroker(bool databaseCreated) = 0;
    // The exchange login with the login window: 1 logged in, 0 cancelled, -1 failed.
    virtual int exchangeLogin() = 0;
    // The account-change check and the account details: 1 = go on, 0 = stop.
    virtual int accountChangeCheck() = 0;
    virtual int readAccountDetails() = 0;
    // Loads the tray window, closes the status window and loads the main window.
    virtual void loadMainWindows() = 0;
    // After the login and before the service starts: looks up the placements a
    // previous run left undecided and sweeps the account's orders; returns a summary
    // for the log.
    virtual std::string checkOrdersOnExchange() = 0;
    // After that look-up: lets the jobs an earlier run left waiting go to their queues (the
    // broker held those that call the exchange since it started); returns how many.
    virtual int releaseHeldJobs() = 0;
    // The tray's ServiceRun: clocks on (true) or off (false).
    virtual void serviceRun(bool run) = 0;
    // The shut-down sequence, as the status window's Exit button runs it.
    virtual void shutDown() = 0;
};

// Values start-up fills for the rest of the run.
struct StartupValues {
    std::string DecimalSeparator = ".";
    std::string GroupDigit = ",";
    int StoppedIconId = 1000;
    int RunningIconId = 1001;
    std::string chmPath;
    std::string whoami;
    std::string commonappdataPath;
    std::string SilksPath;
    std::string dataSource;
    std::string mousewheel;
    std::string exportAllStrategies;
    std::string StrategiesFolder;
    std::string ExportXmlFolder;
    std::string ExportCsvFolder;
    int cacheSizeKiB = 1500 * 1024;  // max_server_memory, MB
    int ClockTick = 0;
};
StartupValues& Startup();

// The application connection's page cache for the server memory setting (KiB). The setting
// bounded a whole database server; here it is one connection's cache among the program's many,
// emptied whenever another connection commits, so it is held to what the windows' reads use.
constexpr int kAppCacheLimitKiB = 32 * 1024;
constexpr int AppCacheSizeKiB(int serverMemoryKiB) {
    return serverMemoryKiB < kAppCacheLimitKiB ? serverMemoryKiB : kAppCacheLimitKiB;
}

enum class StartupOutcome {
    Running,   // tray and main windows loaded; the service running or stopped
    Stopped,   // "Exit program." written: the status window shows its critical-error display
    ShutDown,  // the login was refused or cancelled: the shut-down sequence ran
};

StartupOutcome RunStartup(StartupHost& host);

// The effective user's name ("" when unknown).
std::string currentUserName();

// The start-up error handler's upload: POSTs `logText` to `endpoint` with every
// secret of the installation settings masked. Only https, or http to a loopback
// address, is used. Failures are ignored. Returns true when a reply arrived.
bool uploadSetupLog(const std::string& endpoint, std::string logText);
// `text` with each non-empty secret (exchange, proxy and database passwords of
// the installation settings) replaced by "***".
std::string maskSecrets(std::string text);

}  // namespace tarvolen::core::startup

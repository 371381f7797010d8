/*
 * Drives the program's log through one file in a scratch folder, with the program clock pinned to
 * a fixed instant and the time zone set to UTC, so every timestamp is known in advance. SetUp
 * opens the log afresh and adds a sink that records each event it is handed; tests compare the
 * file's bytes and those records with what they expect. TearDown puts the global settings back, so
 * no test's settings reach the next.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../startup/test_folder.h"
#include "core/base/clock.h"

namespace tarvolen::core::startup {
namespace {

using testing::TestFolder;

// Returns whatever instant the test stores in at, so the test sets each line's timestamp; the
// steady clock always reads its epoch.
class FixedClock final : public Clock {
  public:
    TimePoint now() const override { return at; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    TimePoint at;
};

// 2021-03-05 09:07:02 UTC
constexpr std::time_t kMarch5 = 1614935222;

class LogTest : public ::testing::Test {
  protected:
    // Timestamps are local time, so TZ is set first: under UTC, kMarch5 reads 2021-03-05T09:07:02
    // in every expected line.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        clock.at = std::chrono::system_clock::from_time_t(kMarch5);
        SetProgramClock(&clock);
        setLogOnlyErrors(false);
        setManageErrors(false);
        SetStartupProgress(0, 0);
        file = folder.path() / "LogTarvolen.txt";
        OpenLog(file);
        // Writers may call the sink from several threads at once, as in the concurrent test, so
        // records are pushed under eventsMutex, each text copied into a string of its own.
        sinkId = addLogSink([this](const LogEvent& e) {
            std::lock_guard lock(eventsMutex);
            events.push_back({std::string(e.text), e.written, e.progressCount, e.progressTotal, e.exitProgram,
                              std::string(e.writeError)});
        });
    }
    // Resets the clock before the FixedClock member is destroyed, and clears the filter, error
    // handling and progress, which are global.
    void TearDown() override {
        removeLogSink(sinkId);
        closeLog();
        SetProgramClock(nullptr);
        setLogOnlyErrors(false);
        setManageErrors(false);
        SetStartupProgress(0, 0);
    }
    std::string content() const { return TestFolder::read(file); }

    struct Seen {
        std::string text;
        bool written;
        int count, total;
        bool exitProgram;
        std::string writeError;
    };
    TestFolder folder;
    FixedClock clock;
    std::filesystem::path file;
    int sinkId = 0;
    std::mutex eventsMutex;
    std::vector<Seen> events;
};

// The expected lines show the rules: blanks are trimmed from both ends and tabs are kept; \r\n is
// added unless the text already ends with it; a text of one character or none gets no break, yet
// three blanks, trimmed to nothing, still get one.
TEST_F(LogTest, ShapesEachTextIntoOneLine) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  hello  ", "2021-03-05T09:07:02 hello\r\n"},
        {"already ended\r\n", "2021-03-05T09:07:02 already ended\r\n"},
        {"  ends with LF only\n", "2021-03-05T09:07:02 ends with LF only\n\r\n"},
        {"x", "2021-03-05T09:07:02 x"},                            // one character: no line break
        {"", "2021-03-05T09:07:02 "},                              // nothing: no line break either
        {"   ", "2021-03-05T09:07:02 \r\n"},                       // only blanks: an empty line
        {"\ttab kept\t", "2021-03-05T09:07:02 \ttab kept\t\r\n"},  // only blanks are trimmed
    };
    for (const auto& c : cases) {
        OpenLog(file);  // empties the file
        WriteLog(c.text);
        EXPECT_EQ(content(), c.expected) << "text: [" << c.text << "]";
    }
}

// Because "." gets no break, the next entry follows on the same line; 09:07:02 plus 61 seconds
// gives it 09:08:03.
TEST_F(LogTest, OneCharacterTextContinuesOnTheNextLine) {
    WriteLog(".");
    clock.at += std::chrono::seconds(61);
    WriteLog("next");
    EXPECT_EQ(content(), "2021-03-05T09:07:02 .2021-03-05T09:08:03 next\r\n");
}

TEST_F(LogTest, TimestampUsesLocalTimeWithTwoDigitParts) {
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    // 2021-12-31 23:00:05 UTC is 2022-01-01 00:00:05 at UTC+1.
    EXPECT_EQ(logTimestamp(std::chrono::system_clock::from_time_t(1640991605)), "2022-01-01T00:00:05");
}

// Only the exact upper-case "ERROR:" passes, anywhere in the text, so "error: lower case" is
// dropped and "An ERROR:inside" is kept.
TEST_F(LogTest, OnlyErrorsFilterKeepsLinesWithExactErrorMarker) {
    setLogOnlyErrors(true);
    for (const char* text :
         {"ordinary line", "ERROR: 5 failed", "error: lower case", "An ERROR:inside", "Exit program."}) {
        WriteLog(text);
    }
    EXPECT_EQ(content(), "2021-03-05T09:07:02 ERROR: 5 failed\r\n2021-03-05T09:07:02 An ERROR:inside\r\n");
    // All five lines reach the sinks; written tells which of them went to the file.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_FALSE(events[0].written);
    EXPECT_TRUE(events[1].written);
    EXPECT_FALSE(events[2].written);
    // The dropped "Exit program." still announces the critical error.
    EXPECT_FALSE(events[4].written);
    EXPECT_TRUE(events[4].exitProgram);
    EXPECT_FALSE(events[0].exitProgram);
}

TEST_F(LogTest, ProgressCountsLinesAndStopsAtTheTotal) {
    WriteLog("before the total is set");  // written, the count stays 0
    SetStartupProgress(0, 3);
    for (int i = 0; i < 5; ++i) WriteLog("step");
    SetStartupProgress(0, 4);  // shut-down starts its own count
    WriteLog("closing");
    std::vector<std::pair<int, int>> seen;
    for (const auto& e : events) seen.emplace_back(e.count, e.total);
    // Traced: before a total is set, the count is 0 of 0; with a total of 3, the five lines count
    // 1, 2 and 3, then stay at 3; setting a total of 4 restarts the count at 1.
    EXPECT_EQ(seen,
              (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {1, 4}}));
    EXPECT_TRUE(events[0].written);
}

TEST_F(LogTest, LinesBeforeOpenReachOnlyTheSinks) {
    // With no log open, the line still reaches the sinks, marked unwritten.
    closeLog();
    WriteLog("no file yet");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].written);
    EXPECT_EQ(events[0].text, "no file yet");
}

TEST_F(LogTest, OpeningAgainStartsAnEmptyLog) {
    WriteLog("first run");
    closeLog();
    OpenLog(file);
    WriteLog("second run");
    EXPECT_EQ(content(), "2021-03-05T09:07:02 second run\r\n");
}

TEST_F(LogTest, FailuresAreReportedClearly) {
    // A path in a folder that does not exist makes OpenLog throw; /dev/full opens, so the failure
    // comes from WriteLog.
    EXPECT_THROW(OpenLog(folder.path() / "missing-folder" / "LogTarvolen.txt"), LogError);

    OpenLog("/dev/full");  // every write fails with "no space"
    EXPECT_THROW(WriteLog("lost"), LogError);

    setManageErrors(true);  // trapped: the caller goes on, the sinks get the error
    events.clear();
    EXPECT_NO_THROW(WriteLog("lost too"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].written);
    EXPECT_NE(events[0].writeError.find("/dev/full"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
    // A total of a million keeps the count from stopping, so it must reach 4 × 200 = 800.
    SetStartupProgress(0, 1000000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                WriteLog("worker " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = content();
    size_t lines = 0;
    for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(StartupProgress().count, 800);
    EXPECT_EQ(events.size(), 800u);
    size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        // The 27 characters cover the timestamp, a blank and "worker ", so a line broken by
        // another writer's text would fail here.
        EXPECT_TRUE(text.compare(start, 27, "2021-03-05T09:07:02 worker ") == 0)
            << text.substr(start, end - start);
        start = end + 2;
    }
}

}  // namespace
}  // namespace tarvolen::core::startup

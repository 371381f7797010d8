// PlayWav jobs reach QSoundEffect on the GUI thread; what cannot play is logged once.

#include "app/exchange/wav_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>
#include <thread>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "support/installed_db.h"
#include "support/test_paths.h"

using namespace tarvolen;
using app::exchange::SoundOutput;
using app::exchange::WavPlayer;

namespace {

// Records what the player hands to the audio output, and on which thread.
struct StandIn final : SoundOutput {
    QString why;  // non-empty: no audio device
    std::vector<QUrl>* played;
    std::vector<bool>* onGuiThread;
    QString unavailable() const override { return why; }
    void play(QSoundEffect& effect) override {
        played->push_back(effect.source());
        onGuiThread->push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    }
};

class WavPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = test::installedDatabase(dir);
        core::processor::RegisterSessionJobHandlers();
        sink = core::addLogSink([this](const core::LogEvent& e) { lines.emplace_back(e.text); });
    }
    void TearDown() override {
        core::removeLogSink(sink);
        for (const auto& [process, handler] : core::processor::SessionJobHandlers())
            core::processor::RegisterJobHandler(process, {});
    }

    std::unique_ptr<WavPlayer> player(QString why = {}) {
        auto out = std::make_unique<StandIn>();
        out->why = why;
        out->played = &played;
        out->onGuiThread = &onGuiThread;
        // The program folder of the delivered sounds: relative settings are read from there.
        return std::make_unique<WavPlayer>(std::filesystem::path(TARVOLEN_SOURCE_DIR) / "resources",
                                           std::move(out));
    }

    // Runs a PlayWav job on a worker thread, as the broker does, and lets queued calls run.
    std::string playOnWorker(const std::string& what) {
        std::string result;
        std::thread worker([&] {
            auto c = core::db::Connection::open((dir.path() / "TarvolenDB.db").string());
            c->execute("insert into tbl_SysRetrieve2 (process, parameters) values ('PlayWav', ?)", what);
            const int64_t id = c->lastInsertRowId();
            core::processor::usp_Processor(*c, id);
            result =
                c->queryText("select result_txt from tbl_SysRetrieve2 where ID = ?", id).value_or("<none>");
        });
        worker.join();
        QCoreApplication::processEvents();
        return result;
    }

    test::TempDir dir{"tarvolen-sounds"};
    std::unique_ptr<core::db::Connection> conn;
    int sink = 0;
    std::vector<std::string> lines;
    std::vector<QUrl> played;
    std::vector<bool> onGuiThread;
};

TEST_F(WavPlayerTest, AJobsSoundReachesTheEffectOnTheGuiThread) {
    const auto fixture = std::filesystem::path(TARVOLEN_SOURCE_DIR) / "resources/sounds/win.wav";
    conn->execute("update tbl_SysCfg set value = ? where Codice = 'wav_win'", fixture.string());
    conn->execute("update tbl_SysCfg set value = 'sounds/bet.wav' where Codice = 'wav_bet'");
    auto p = player();
    EXPECT_EQ(playOnWorker("win"), "OK");
    EXPECT_EQ(playOnWorker("bet"), "OK");
    EXPECT_EQ(playOnWorker("win"), "OK");  // the same effect again
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0], QUrl::fromLocalFile(QString::fromStdString(fixture.string())));
    EXPECT_EQ(played[1].toLocalFile().toStdString(),
              (std::filesystem::path(TARVOLEN_SOURCE_DIR) / "resources/sounds/bet.wav").string());
    EXPECT_EQ(played[2], played[0]);
    EXPECT_EQ(onGuiThread, std::vector<bool>(3, true));
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(WavPlayerTest, AMissingFileOrNoAudioDeviceIsLoggedOncePerRun) {
    conn->execute("update tbl_SysCfg set value = '/no/such/folder/bet.wav' where Codice = 'wav_bet'");
    conn->execute("update tbl_SysCfg set value = 'sounds/inplay.wav' where Codice = 'wav_inplay'");
    {
        auto p = player();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(playOnWorker("bet"), "OK");
        EXPECT_TRUE(played.empty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Sound not played: the file /no/such/folder/bet.wav cannot be found");
    }
    lines.clear();
    auto silent = player("there is no audio device");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(playOnWorker("inplay"), "OK");
    EXPECT_TRUE(played.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Sounds are not played: there is no audio device");
}

TEST_F(WavPlayerTest, NoSoundReachesAPlayerThatIsGone) {
    conn->execute("update tbl_SysCfg set value = 'sounds/bet.wav' where Codice = 'wav_bet'");
    player().reset();
    EXPECT_EQ(playOnWorker("bet"), "OK");
    EXPECT_TRUE(played.empty());
}

}  // namespace

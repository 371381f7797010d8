/*
 * Connects the engine's sound requests to Qt Multimedia: the constructor registers a Forwarder as
 * the engine's sound player, which resolves each file name on the calling worker thread, logs a
 * missing file once and posts the rest as a queued call to playNow on the player's thread. playNow
 * asks the output whether sound can play, builds one QSoundEffect per file on first use and reuses
 * it afterwards, and logs a missing output or an unplayable file once per key. The destructor
 * unregisters and detaches the Forwarder, so sounds that arrive later are dropped; the Forwarder's
 * mutex guards its player pointer and its set of missing paths.
 */
#include "app/exchange/wav_player.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <mutex>
#include <system_error>

#include "core/base/log.h"
#include "core/exchange/telemetry_sound.h"

namespace tarvolen::app::exchange {

namespace {

// The output used when the constructor is given none: it reports that there is no device when Qt
// lists no audio outputs.
class DefaultOutput final : public SoundOutput {
  public:
    QString unavailable() const override {
        return QMediaDevices::audioOutputs().isEmpty() ? QStringLiteral("there is no audio device")
                                                       : QString();
    }
    void play(QSoundEffect& effect) override { effect.play(); }
};

}  // namespace

// The engine's side: called on worker threads. It checks the file there and hands
// the sound to the player on the GUI thread; once the player is gone it drops sounds.
class WavPlayer::Forwarder final : public core::exchange::SoundPlayer {
  public:
    Forwarder(WavPlayer* player, std::filesystem::path folder)
        : player_(player), folder_(std::move(folder)) {}

    void play(const std::string& file) override {
        std::filesystem::path path(file);
        // A relative name such as "win.wav" is joined to the program folder; an absolute path is
        // used as given.
        if (path.is_relative()) path = folder_ / path;
        std::error_code ec;
        // The error_code overload keeps an unreadable path from throwing, and any such failure
        // counts as a missing file.
        if (!std::filesystem::is_regular_file(path, ec)) {
            reportMissing(path.string());
            return;
        }
        const QString name = QString::fromStdString(path.string());
        // The player check and the posting both happen under the lock that detach() takes, so no
        // call is posted once detach() has returned.
        std::lock_guard lock(mutex_);
        if (!player_) return;
        WavPlayer* player = player_;
        QMetaObject::invokeMethod(
            player, [player, name] { player->playNow(name); }, Qt::QueuedConnection);
    }

    void detach() {
        std::lock_guard lock(mutex_);
        player_ = nullptr;
    }

  private:
    void reportMissing(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            // Only the first miss for each path is logged; later misses return here.
            if (!missing_.insert(path).second) return;
        }
        core::WriteLog("Sound not played: the file " + path + " cannot be found");
    }

    std::mutex mutex_;
    WavPlayer* player_;
    const std::filesystem::path folder_;
    std::set<std::string> missing_;
};

WavPlayer::WavPlayer(std::filesystem::path programFolder, std::unique_ptr<SoundOutput> output,
                     QObject* parent)
    : QObject(parent),
      forwarder_(std::make_shared<Forwarder>(this, std::move(programFolder))),
      output_(output ? std::move(output) : std::make_unique<DefaultOutput>()) {
    core::exchange::SetSoundPlayer(forwarder_);
}

WavPlayer::~WavPlayer() {
    core::exchange::SetSoundPlayer(nullptr);
    forwarder_->detach();
}

void WavPlayer::playNow(const QString& file) {
    if (const QString why = output_->unavailable(); !why.isEmpty()) {
        reportOnce("no output", "Sounds are not played: " + why.toStdString());
        return;
    }
    // operator[] inserts a null pointer for a file not seen before, and the next lines replace it
    // with an effect owned by the player.
    QSoundEffect*& effect = effects_[file];
    if (!effect) {
        effect = new QSoundEffect(this);
        connect(effect, &QSoundEffect::statusChanged, this, [this, effect, file] {
            if (effect->status() == QSoundEffect::Error)
                reportOnce("error " + file.toStdString(),
                           "Sound not played: the file " + file.toStdString() + " cannot be played");
        });
        effect->setSource(QUrl::fromLocalFile(file));
    }
    output_->play(*effect);
}

void WavPlayer::reportOnce(const std::string& key, const std::string& line) {
    if (reported_.insert(key).second) core::WriteLog(line);
}

}  // namespace tarvolen::app::exchange

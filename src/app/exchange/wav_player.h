#pragma once
// The sounds of the engine's PlayWav jobs (a bet placed, a win, a market turning
// in-play), played through Qt Multimedia's QSoundEffect.
//
// Jobs run on worker threads; a sound is handed to the GUI thread with a queued call
// and the job goes on at once. A file that cannot be found, a machine without an
// audio device and a file that cannot be played each write one log line per run
// (never an error box) and the job still succeeds.

#include <QObject>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

class QSoundEffect;

namespace tarvolen::app::exchange {

// Where the sounds go: the default audio output in the program, a stand-in in tests.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Empty when sounds can be played, else why not (for the log).
    virtual QString unavailable() const = 0;
    // Starts the effect; its source is set.
    virtual void play(QSoundEffect& effect) = 0;
};

class WavPlayer final : public QObject {
    Q_OBJECT
  public:
    // Becomes the engine's sound player until it is destroyed. A relative file name is
    // read from `programFolder`. Without an output the default audio output plays.
    explicit WavPlayer(std::filesystem::path programFolder, std::unique_ptr<SoundOutput> output = nullptr,
                       QObject* parent = nullptr);
    ~WavPlayer() override;
    WavPlayer(const WavPlayer&) = delete;
    WavPlayer& operator=(const WavPlayer&) = delete;

    class Forwarder;

  private:
    void playNow(const QString& file);
    // Writes `line` unless `key` was reported before in this run.
    void reportOnce(const std::string& key, const std::string& line);

    std::shared_ptr<Forwarder> forwarder_;
    std::unique_ptr<SoundOutput> output_;
    std::map<QString, QSoundEffect*> effects_;  // one per file, kept for the next time
    std::set<std::string> reported_;
};

}  // namespace tarvolen::app::exchange

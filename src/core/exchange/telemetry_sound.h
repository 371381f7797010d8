#pragma once
// Telemetry and sounds as the engine uses them (clr_TrackMetric, clr_TrackEvent,
// clr_PlayWav): a telemetry sender that posts one item to an endpoint that is a
// setting, and the program's sound player.

#include <memory>
#include <string>

namespace tarvolen::core::exchange {

// Where telemetry goes (a setting; empty: telemetry is refused).
void SetTelemetryEndpoint(const std::string& url);

// "RESULT=OK" when the service accepted the item, else "ERR " followed by the message.
std::string TrackMetric(const std::string& instrumentationKey, const std::string& name, double value);
std::string TrackEvent(const std::string& instrumentationKey, const std::string& name);

// Plays WAV files; the program installs its player (ALSA or an external player),
// tests a recording one. Without a player nothing plays.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Starts playing and returns at once. Failures are the player's to swallow.
    virtual void play(const std::string& file) = 0;
};
void SetSoundPlayer(std::shared_ptr<SoundPlayer> player);

// Starts the sound and returns at once; never fails (clr_PlayWav's result is always null).
void PlayWav(const std::string& file);

}  // namespace tarvolen::core::exchange

/*
 * Sends one telemetry item per call as a JSON POST to a process-wide endpoint, and hands WAV files
 * to a process-wide sound player. The endpoint and the player live in function-local statics
 * guarded by one mutex: the setters replace them, while send and PlayWav copy them under the lock
 * and then work outside it. TrackMetric and TrackEvent write only the item's own object; send
 * wraps it with the time, key and a fresh session id, posts it and turns the transport's answer
 * into "RESULT=OK" or "ERR" text.
 */
#include "core/exchange/telemetry_sound.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>

#include "core/base/json.h"
#include "core/exchange/transport.h"

namespace tarvolen::core::exchange {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::string& endpoint() {
    static std::string e;
    return e;
}
std::shared_ptr<SoundPlayer>& player() {
    static std::shared_ptr<SoundPlayer> p;
    return p;
}

// A new random session id in the 36-character GUID form.
std::string newGuid() {
    // One generator per thread, seeded once, so ids come without any lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t v = rng();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    // Marks the bytes as a random (version 4, variant 1) GUID before formatting.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Only the sub-second part: 1700000000345 ms since the epoch gives 345, printed as ".345".
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // The POSIX reentrant form, so concurrent calls do not share a static tm.
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// `baseData` writes the item's own object.
std::string send(const std::string& key, const std::string& itemName, const std::string& baseType,
                 const std::function<void(JsonWriter&)>& baseData) {
    std::string url;
    {
        // Copied under the lock so the post, up to 30 seconds, never holds the mutex.
        std::lock_guard lock(mutex());
        url = endpoint();
    }
    // The endpoint is checked first: with neither set, the endpoint error is the one returned.
    if (url.empty()) return "ERR no telemetry endpoint is set";
    if (key.empty()) return "ERR no instrumentation key is set";
    JsonWriter w;
    w.beginObject().key("name").string(itemName).key("time").string(utcNow()).key("iKey").string(key);
    w.key("tags").beginObject().key("ai.session.id").string(newGuid()).endObject();
    w.key("data").beginObject().key("baseType").string(baseType).key("baseData");
    baseData(w);
    w.endObject().endObject();
    const std::string body = w.take();
    transport::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body;
    req.timeoutMs = 30000;
    transport::Response res = transport::perform(req);
    // A transport failure has no usable status, so it is reported before the status check.
    if (res.failure != transport::Failure::None) return "ERR " + res.message;
    if (res.status < 200 || res.status > 299)
        return "ERR The telemetry service answered " + std::to_string(res.status) + " " + res.reason;
    return "RESULT=OK";
}

}  // namespace

void SetTelemetryEndpoint(const std::string& url) {
    std::lock_guard lock(mutex());
    endpoint() = url;
}

std::string TrackMetric(const std::string& instrumentationKey, const std::string& name, double value) {
    // Refused before anything is sent, as a JSON number cannot hold NaN or infinity.
    if (!std::isfinite(value)) return "ERR the metric value is not a finite number";
    return send(instrumentationKey, "Microsoft.ApplicationInsights.Metric", "MetricData", [&](JsonWriter& w) {
        w.beginObject().key("ver").integer(2).key("metrics").beginArray().beginObject();
        w.key("name").string(name).key("kind").integer(0).key("value").number(value).key("count").integer(1);
        w.endObject().endArray().endObject();
    });
}

std::string TrackEvent(const std::string& instrumentationKey, const std::string& name) {
    return send(instrumentationKey, "Microsoft.ApplicationInsights.Event", "EventData", [&](JsonWriter& w) {
        w.beginObject().key("ver").integer(2).key("name").string(name).endObject();
    });
}

void SetSoundPlayer(std::shared_ptr<SoundPlayer> p) {
    std::lock_guard lock(mutex());
    player() = std::move(p);
}

void PlayWav(const std::string& file) {
    std::shared_ptr<SoundPlayer> p;
    {
        std::lock_guard lock(mutex());
        // The copied shared_ptr keeps the player alive even if SetSoundPlayer replaces it while it
        // plays.
        p = player();
    }
    if (!p) return;
    try {
        p->play(file);
    } catch (...) {
        // A sound that cannot play is no error of the job.
    }
}

}  // namespace tarvolen::core::exchange

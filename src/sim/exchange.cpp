// The HTTP face of the local exchange: identity, JSON-RPC, content and control routes.
#include "sim/exchange.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sim/json_util.h"
#include "sim/png.h"
#include "sim/state_file.h"
#include "sim/world.h"

namespace tarvolen::sim {
namespace {

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int bettingErrorId(const std::string& code) {
    static const std::pair<const char*, int> ids[] = {{"TOO_MUCH_DATA", 1},
                                                      {"INVALID_INPUT_DATA", 2},
                                                      {"INVALID_SESSION_INFORMATION", 3},
                                                      {"NO_APP_KEY", 4},
                                                      {"NO_SESSION", 5},
                                                      {"UNEXPECTED_ERROR", 6},
                                                      {"INVALID_APP_KEY", 7},
                                                      {"TOO_MANY_REQUESTS", 8},
                                                      {"SERVICE_BUSY", 9},
                                                      {"TIMEOUT_ERROR", 10},
                                                      {"REQUEST_SIZE_EXCEEDS_LIMIT", 14},
                                                      {"ACCESS_DENIED", 15}};
    for (const auto& [c, id] : ids)
        if (code == c) return id;
    return 6;
}

int accountErrorId(const std::string& code) {
    static const std::pair<const char*, int> ids[] = {
        {"INVALID_INPUT_DATA", 1}, {"INVALID_SESSION_INFORMATION", 2},
        {"UNEXPECTED_ERROR", 3},   {"INVALID_APP_KEY", 4},
        {"SERVICE_BUSY", 5},       {"TIMEOUT_ERROR", 6},
        {"NO_SESSION", 10},        {"NO_APP_KEY", 11},
        {"TOO_MANY_REQUESTS", 14}};
    for (const auto& [c, id] : ids)
        if (code == c) return id;
    return 3;
}

// Gzip at a fast level: answers of hundreds of kilobytes go out many times a second.
bool gzipText(const std::string& in, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

std::string padded(int n) {
    std::string s = std::to_string(n);
    while (s.size() < 4) s = "0" + s;
    return s;
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(k[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return v;
    }
    return {};
}

struct Exchange::Impl {
    Config config;
    std::int64_t baseMs = 0;
    std::int64_t offsetMs = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    mutable std::mutex mutex;  // guards the world, the clock and the failures
    std::unique_ptr<World> world;
    std::vector<InjectedFailure> failures;
    mutable std::mutex recordMutex;
    std::deque<ReceivedRequest> received;  // the newest config.keptRequests, oldest first
    std::int64_t receivedCount = 0;        // requests recorded since the start
    std::int64_t requestCounter = 0;
    // Padded answers (InjectedFailure::padBytes): how many were answered, and the most that were
    // being answered at once (from the call taken to its answer composed, its delay included): how
    // many of the program's threads waited for one at the same moment.
    std::atomic<int> paddedAnswered{0}, paddedNow{0}, paddedMost{0};
    httplib::Server server;
    std::thread thread;
    int port = 0;
    bool running = false;

    // The state file: loaded at the start, saved by a helper thread while the exchange runs.
    std::string stateReport;
    std::thread saver;
    std::mutex saveMutex;  // guards the four below
    std::condition_variable saveWake;
    bool saveSoon = false;
    bool saveForced = false;
    bool saverStopping = false;
    // The saver's own: the digest of the state last written, and when.
    std::uint64_t savedDigest = 0;
    bool savedOnce = false;
    std::chrono::steady_clock::time_point lastSaveTime;
    std::string lastSaveError;

    explicit Impl(Config c) : config(std::move(c)) {
        baseMs = config.startTimeMs != 0 ? config.startTimeMs : wallClockMs();
        world = config.statePath.empty() ? std::make_unique<World>(config, baseMs) : loadWorld();
    }

    // The world of the state file, or a fresh day when there is none or it cannot be taken whole.
    std::unique_ptr<World> loadWorld() {
        const std::string& path = config.statePath;
        Json state;
        std::string error;
        const StateRead read = readStateFile(path, state, error);
        if (read == StateRead::Read) {
            try {
                auto w = std::make_unique<World>(config, baseMs, state);
                stateReport = "tarvolen-exchange: went on from the state saved in " + path + " at " +
                              state.value("savedAt", std::string("?")) + " (" +
                              std::to_string(w->orderCount()) + " bets kept)";
                if (w->seed() != config.seed)
                    stateReport += "; its seed " + std::to_string(w->seed()) + " is kept, not " +
                                   std::to_string(config.seed);
                return w;
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (read == StateRead::Missing) {
            stateReport = "tarvolen-exchange: no saved state in " + path +
                          "; starting a fresh day (its state is kept there from now on)";
        } else {
            // Kept aside, not overwritten: it may still be worth a look.
            std::string why;
            const std::string aside = setAsideUnreadable(path, why);
            const bool moved = !aside.empty();
            stateReport = "tarvolen-exchange: the saved state in " + path + " cannot be read (" + error +
                          "); starting a fresh day" +
                          (moved ? " (the file is kept as " + aside + ")"
                                 : " (the file could not be kept aside: " + why + ")");
        }
        return std::make_unique<World>(config, baseMs);
    }

    // Writes the state when it changed (what a later start goes on from, the clock and the moving
    // prices aside), when a control call moved what that does not see (`saveForced`), and at
    // least every half minute, so that the file's clock stays near the exchange's (the clock
    // alone: the rest as the last write had it, so that the file does not grow while nothing
    // changes). Looking for a change costs a digest of the bets, not a serialising of the state;
    // a write serialises only what changed. Returns whether it wrote.
    bool saveState(bool always) {
        if (config.statePath.empty()) return false;
        bool forced = false;
        {
            std::lock_guard<std::mutex> lock(saveMutex);
            forced = saveForced;
            saveForced = false;
        }
        const auto realNow = std::chrono::steady_clock::now();
        std::uint64_t digest = 0;
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sync();
            digest = world->stateDigest();
            const bool changed = !savedOnce || digest != savedDigest;
            if (!always && !forced && !changed && realNow - lastSaveTime < std::chrono::seconds(30))
                return false;
            text = world->saveState(always || forced || changed);
        }
        std::string error;
        if (writeStateFile(config.statePath, text, error)) {
            savedDigest = digest;
            savedOnce = true;
            lastSaveTime = realNow;
            lastSaveError.clear();
        } else {
            savedOnce = false;  // tried again at the next look
            if (error != lastSaveError)
                std::fprintf(stderr, "tarvolen-exchange: the state is not saved: %s\n", error.c_str());
            lastSaveError = error;
        }
        return true;
    }

    // Asks the saver to look now: a bet or the account may have changed. `force`: a control call
    // moved the world (a price, a market's state) in a way the look for a change does not see.
    void saveNow(bool force = false) {
        if (config.statePath.empty()) return;
        std::lock_guard<std::mutex> lock(saveMutex);
        saveSoon = true;
        saveForced = saveForced || force;
        saveWake.notify_one();
    }

    // Control actions that move the world itself, not only bets or the clock.
    static bool movesWorld(const std::string& action) {
        for (const char* a : {"marketState", "settle", "removeRunner", "setPrice", "placeOrder", "addAccount",
                              "cross", "transfer"})
            if (action == a) return true;
        return false;
    }

    void startSaver() {
        if (config.statePath.empty()) return;
        saverStopping = false;
        saver = std::thread([this] {
            std::unique_lock<std::mutex> lock(saveMutex);
            while (!saverStopping) {
                saveSoon = false;
                lock.unlock();
                const bool wrote = saveState(false);
                lock.lock();
                // A file just written stands for a second: a burst of bets is saved in one write.
                // A change is looked for within two seconds in either case (a bet matched while
                // a market moved on is no call's to announce).
                if (wrote) saveWake.wait_for(lock, std::chrono::seconds(1), [this] { return saverStopping; });
                saveWake.wait_for(lock, std::chrono::seconds(wrote ? 1 : 2),
                                  [this] { return saverStopping || saveSoon; });
            }
        });
    }

    void stopSaver() {
        if (!saver.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(saveMutex);
            saverStopping = true;
            saveWake.notify_one();
        }
        saver.join();
        saveState(true);
    }

    // Simulated time; call with the mutex held.
    std::int64_t now() const {
        std::int64_t t = baseMs + offsetMs;
        if (config.speed > 0) {
            const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            t += static_cast<std::int64_t>(static_cast<double>(real) * config.speed);
        }
        return t;
    }

    // Placements held up in the exchange (placeLateMs), placed when their time comes.
    struct LatePlacement {
        std::int64_t dueMs = 0;
        Json params;
        int accountIdx = 0;
    };
    std::vector<LatePlacement> late;

    void sync() {
        const std::int64_t t = now();
        while (!late.empty()) {
            auto next = std::min_element(late.begin(), late.end(),
                                         [](const auto& a, const auto& b) { return a.dueMs < b.dueMs; });
            if (next->dueMs > t) break;
            const LatePlacement p = *next;
            late.erase(next);
            world->advanceTo(p.dueMs);
            try {
                world->betting("placeOrders", p.params, p.accountIdx);
            } catch (...) {
            }
        }
        world->advanceTo(t);
    }

    void record(const httplib::Request& req) {
        ReceivedRequest r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            r.simTimeMs = now();
        }
        r.method = req.method;
        r.path = req.target.empty() ? req.path : req.target;
        r.body = req.body;
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        std::lock_guard<std::mutex> lock(recordMutex);
        r.seq = ++receivedCount;
        received.push_back(std::move(r));
        while (received.size() > config.keptRequests) received.pop_front();
    }

    // Whether a failure bound to a market applies to this call (`body`: the parsed request, or
    // null). The caller holds `mutex`.
    bool appliesToMarket(const InjectedFailure& f, const Json* body) {
        if (f.marketId.empty()) return true;
        if (!body) return false;
        bool named = false;
        auto names = [&](const Json& call) {
            if (!call.is_object()) return false;
            const Json params = call.contains("params") ? call["params"] : Json::object();
            if (f.withholdMarket && params.is_object() && !hasKey(params, "marketId") &&
                textList(params, "marketIds").empty() && textList(params, "betIds").empty())
                return true;
            return call.contains("params") && world->callNamesMarket(params, f.marketId);
        };
        if (body->is_array()) {
            for (const Json& call : *body) named = named || names(call);
        } else {
            named = names(*body);
        }
        if (!named) return false;
        if (!f.marketClosed) return true;
        sync();
        return world->marketClosed(f.marketId);
    }

    // The failure that applies to this call, if any (consumed). `named`: only a failure that
    // names a part of this path applies. `body`: the parsed request, for failures bound to a market.
    // A failure armed for one or a few calls comes before a persistent one, so that a
    // persistent failure does not keep the others from ever being met.
    bool takeFailure(const std::string& path, const std::string& rpcMethod, InjectedFailure& out,
                     bool named = false, const std::string& rawBody = {}, const Json* body = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const bool persistent : {false, true}) {
            for (auto it = failures.begin(); it != failures.end(); ++it) {
                if (it->persistent != persistent) continue;
                if (named && it->pathContains.empty()) continue;
                if (!it->pathContains.empty() && path.find(it->pathContains) == std::string::npos) continue;
                if (!it->rpcMethod.empty() && rpcMethod.find(it->rpcMethod) == std::string::npos) continue;
                if (!it->bodyContains.empty() && rawBody.find(it->bodyContains) == std::string::npos)
                    continue;
                if (!appliesToMarket(*it, body)) continue;
                out = *it;
                if (!it->persistent && --it->count <= 0) failures.erase(it);
                return true;
            }
        }
        return false;
    }

    // The caller holds `mutex`.
    int eraseFailures(const std::string& rpcMethod, const std::string& tag) {
        const auto before = failures.size();
        std::erase_if(failures, [&](const InjectedFailure& f) {
            return (rpcMethod.empty() || f.rpcMethod.find(rpcMethod) != std::string::npos) &&
                   (tag.empty() || f.tag == tag);
        });
        return static_cast<int>(before - failures.size());
    }

    // Leaves out of every list within `j` the objects of market `marketId`.
    static void withholdMarket(Json& j, const std::string& marketId) {
        if (j.is_object()) {
            for (auto& [k, v] : j.items()) withholdMarket(v, marketId);
        } else if (j.is_array()) {
            Json kept = Json::array();
            for (Json& v : j) {
                if (v.is_object() && textOr(v, "marketId") == marketId) continue;
                withholdMarket(v, marketId);
                kept.push_back(std::move(v));
            }
            j = std::move(kept);
        }
    }

    // Leaves `field` out of the first object within `j` (depth first) that holds it.
    static bool omitFirst(Json& j, const std::string& field) {
        if (j.is_object()) {
            if (j.contains(field)) {
                j.erase(field);
                return true;
            }
            for (auto& [k, v] : j.items())
                if (omitFirst(v, field)) return true;
        } else if (j.is_array()) {
            for (Json& v : j)
                if (omitFirst(v, field)) return true;
        }
        return false;
    }

    Json rpcError(bool account, const std::string& code, const std::string& details, const Json& id) {
        Json err;
        err["code"] = -32099;
        err["message"] = std::string(account ? "AANGX-" : "ANGX-") +
                         padded(account ? accountErrorId(code) : bettingErrorId(code));
        const std::string name = account ? "AccountAPINGException" : "APINGException";
        Json data;
        data["exceptionname"] = name;
        data[name] = {{"requestUUID", "sim-" + std::to_string(++requestCounter)},
                      {"errorCode", code},
                      {"errorDetails", details}};
        err["data"] = data;
        Json j;
        j["jsonrpc"] = "2.0";
        j["error"] = err;
        if (!id.is_null()) j["id"] = id;
        return j;
    }

    static Json protocolError(int code, const std::string& message, const Json& id) {
        Json j;
        j["jsonrpc"] = "2.0";
        j["error"] = {{"code", code}, {"message", message}};
        if (!id.is_null()) j["id"] = id;
        return j;
    }

    // JSON answers are compact and gzipped when the request accepts gzip (never another coding:
    // the program's bridge decodes gzip only).
    void answerJson(const httplib::Request& req, httplib::Response& res, const Json& j) {
        std::string text = j.dump();
        std::string packed;
        if (req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos &&
            gzipText(text, packed)) {
            res.set_header("Content-Encoding", "gzip");
            text.swap(packed);
        }
        res.set_content(std::move(text), "application/json;charset=UTF-8");
    }

    void handleRpc(const httplib::Request& req, httplib::Response& res, bool account) {
        Json body = Json::parse(req.body, nullptr, false);
        const bool parsed = !body.is_discarded();
        const std::string prefix = account ? "AccountAPING/v1.0/" : "SportsAPING/v1.0/";
        std::string firstMethod;
        if (parsed && body.is_object())
            firstMethod = textOr(body, "method");
        else if (parsed && body.is_array() && !body.empty())
            firstMethod = textOr(body[0], "method");

        InjectedFailure failure;
        struct PaddedAnswer {
            Impl& impl;
            explicit PaddedAnswer(Impl& i) : impl(i) {
                const int now = ++impl.paddedNow;
                for (int most = impl.paddedMost;
                     now > most && !impl.paddedMost.compare_exchange_weak(most, now);) {
                }
            }
            ~PaddedAnswer() {
                --impl.paddedNow;
                ++impl.paddedAnswered;
            }
        };
        std::optional<PaddedAnswer> padded;
        if (takeFailure(req.path, firstMethod, failure, false, req.body, parsed ? &body : nullptr)) {
            if (failure.padBytes > 0) padded.emplace(*this);
            if (failure.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(failure.delayMs));
            if (failure.httpStatus > 0 && !failure.process) {
                answerStatus(res, failure.httpStatus);
                return;
            }
            if ((failure.errorCode == "TIMEOUT" || failure.errorCode == "TIMEOUT_LAPSED") && parsed &&
                body.is_object() && firstMethod == prefix + "placeOrders") {
                answerJson(req, res,
                           placementTimeout(req, body, failure.errorCode == "TIMEOUT", failure.placeLateMs));
                saveNow();
                return;
            }
            if (!failure.errorCode.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                answerJson(req, res,
                           rpcError(account, failure.errorCode, "",
                                    parsed && body.is_object() && body.contains("id") ? body["id"] : Json()));
                return;
            }
            if (!failure.answerBody.empty() && !failure.process) {
                answerText(res, failure.answerBody);
                return;
            }
        }

        // In play, placements wait for the market's bet delay (in simulated seconds).
        if (parsed && body.is_object() &&
            (firstMethod == prefix + "placeOrders" || firstMethod == prefix + "replaceOrders") &&
            config.speed > 0) {
            int delay = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                sync();
                delay = world->betDelayOf(
                    textOr(body.contains("params") ? body["params"] : Json::object(), "marketId"));
            }
            if (delay > 0)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(static_cast<int>(delay * 1000 / config.speed)));
        }

        Json answer;
        std::unique_lock<std::mutex> lock(mutex);
        sync();
        auto one = [&](const Json& call) -> Json {
            const Json id = call.is_object() && call.contains("id") ? call["id"] : Json();
            // Headers and session first, as the exchange checks them before the request itself.
            const std::string appKey = req.get_header_value("X-Application");
            const std::string token = req.get_header_value("X-Authentication");
            if (appKey.empty()) return rpcError(account, "NO_APP_KEY", "", id);
            if (appKey != config.appKey) return rpcError(account, "INVALID_APP_KEY", "", id);
            if (token.empty()) return rpcError(account, "NO_SESSION", "", id);
            const Session* s = world->session(token);
            if (!s) return rpcError(account, "INVALID_SESSION_INFORMATION", "", id);
            if (!call.is_object()) return protocolError(-32600, "Invalid Request", id);
            const std::string method = textOr(call, "method");
            if (method.rfind(prefix, 0) != 0) return protocolError(-32601, "Method not found", id);
            const std::string op = method.substr(prefix.size());
            const Json params = call.contains("params") ? call["params"] : Json::object();
            if (!params.is_object()) return protocolError(-32602, "DSC-0018", id);
            try {
                if (!account && world->requestWeight(op, params) > 200.0) throw ApiError{"TOO_MUCH_DATA", ""};
                Json result = account ? world->account(op, params, s->accountIdx)
                                      : world->betting(op, params, s->accountIdx);
                Json j;
                j["jsonrpc"] = "2.0";
                j["result"] = std::move(result);
                if (!id.is_null()) j["id"] = id;
                return j;
            } catch (const ApiError& e) {
                return rpcError(account, e.code, e.details, id);
            } catch (const RpcError& e) {
                return protocolError(e.code, e.message, id);
            } catch (const std::exception& e) {
                return rpcError(account, "UNEXPECTED_ERROR", e.what(), id);
            }
        };
        if (!parsed) {
            // Even an unreadable body is refused for a missing key or session first.
            answer = one(Json());
            if (answer.contains("error") && answer["error"]["code"] == -32600)
                answer = protocolError(-32700, "Parse error", Json());
        } else if (body.is_array()) {
            answer = Json::array();
            for (const Json& c : body) answer.push_back(one(c));
        } else {
            answer = one(body);
        }
        lock.unlock();
        if (!account && changesBets(body, prefix)) saveNow();
        // An answer lacking a field the exchange documents as optional: one for each call's result.
        if (!failure.omitField.empty()) {
            if (answer.is_array()) {
                for (Json& a : answer)
                    if (a.is_object() && a.contains("result")) omitFirst(a["result"], failure.omitField);
            } else if (answer.is_object() && answer.contains("result")) {
                omitFirst(answer["result"], failure.omitField);
            }
        }
        // An answer that does not list the orders of a market yet: those of each call's result.
        if (failure.withholdMarket && !failure.marketId.empty()) {
            if (answer.is_array()) {
                for (Json& a : answer)
                    if (a.is_object() && a.contains("result")) withholdMarket(a["result"], failure.marketId);
            } else if (answer.is_object() && answer.contains("result")) {
                withholdMarket(answer["result"], failure.marketId);
            }
        }
        // Injected unreadable answers: the call was performed, the answer is lost or mangled.
        if (failure.httpStatus > 0) {
            answerStatus(res, failure.httpStatus);
            return;
        }
        if (!failure.answerBody.empty()) {
            answerText(res, failure.answerBody);
            return;
        }
        if (failure.truncate) {
            const std::string text = answer.dump();
            answerText(res, text.substr(0, text.size() / 2));
            return;
        }
        if (failure.padBytes > 0) {
            std::string text = answer.dump();
            text.insert(text.size() - 1, static_cast<std::size_t>(failure.padBytes), ' ');
            answerText(res, text);
            return;
        }
        answerJson(req, res, answer);  // the text is written outside the lock
    }

    // Whether a betting call may have placed, changed or taken off a bet.
    static bool changesBets(const Json& body, const std::string& prefix) {
        auto one = [&](const Json& call) {
            const std::string method = textOr(call, "method");
            return method.rfind(prefix, 0) == 0 && method.compare(prefix.size(), 4, "list") != 0;
        };
        if (body.is_object()) return one(body);
        if (body.is_array()) return std::any_of(body.begin(), body.end(), one);
        return false;
    }

    // An injected HTTP error status in place of the answer.
    static void answerStatus(httplib::Response& res, int status) {
        res.status = status;
        res.set_content("{\"error\":\"injected failure\"}", "application/json");
    }

    // An injected answer body with HTTP 200: an HTML page is labelled as one.
    static void answerText(httplib::Response& res, const std::string& text) {
        res.set_content(text,
                        !text.empty() && text[0] == '<' ? "text/html" : "application/json;charset=UTF-8");
    }

    // The matcher gave no answer in time: the report says TIMEOUT. With `place` the bet is placed
    // all the same (it shows in the current orders); otherwise it never existed.
    Json placementTimeout(const httplib::Request& req, const Json& body, bool place, int placeLateMs) {
        std::lock_guard<std::mutex> lock(mutex);
        sync();
        const Json id = body.contains("id") ? body["id"] : Json();
        const Json params =
            body.contains("params") && body["params"].is_object() ? body["params"] : Json::object();
        const Session* s = world->session(req.get_header_value("X-Authentication"));
        if (!s || req.get_header_value("X-Application") != config.appKey)
            return rpcError(false, s ? "INVALID_APP_KEY" : "INVALID_SESSION_INFORMATION", "", id);
        if (place && placeLateMs > 0) {
            late.push_back({now() + placeLateMs, params, s->accountIdx});
        } else if (place) {
            try {
                world->betting("placeOrders", params, s->accountIdx);
            } catch (...) {
            }
        }
        Json report;
        if (hasKey(params, "customerRef")) report["customerRef"] = textOr(params, "customerRef");
        report["status"] = "TIMEOUT";
        report["marketId"] = textOr(params, "marketId");
        Json reports = Json::array();
        if (params.contains("instructions") && params["instructions"].is_array())
            for (const Json& ins : params["instructions"])
                reports.push_back({{"status", "TIMEOUT"}, {"instruction", ins}});
        report["instructionReports"] = reports;
        Json j;
        j["jsonrpc"] = "2.0";
        j["result"] = report;
        if (!id.is_null()) j["id"] = id;
        return j;
    }

    void identityAnswer(const httplib::Request& req, httplib::Response& res, const std::string& token,
                        const std::string& product, const std::string& status, const std::string& error) {
        Json j;
        j["token"] = token;
        j["product"] = product;
        j["status"] = status;
        j["error"] = error;
        answerJson(req, res, j);
    }

    void handleLogin(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Accept").find("application/json") == std::string::npos) {
            // Without the JSON accept header the identity service answers with its web page.
            res.set_content(
                "<html><head><title>Login</title></head><body><p>Log in to the exchange.</p></body></html>",
                "text/html");
            return;
        }
        const std::string appKey = req.get_header_value("X-Application");
        std::string token;
        std::pair<std::string, std::string> outcome;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sync();
            outcome =
                world->login(req.get_param_value("username"), req.get_param_value("password"), appKey, token);
        }
        identityAnswer(req, res, token, appKey, outcome.first, outcome.second);
    }

    void handleSession(const httplib::Request& req, httplib::Response& res, bool logout) {
        const std::string token = req.get_header_value("X-Authentication");
        std::lock_guard<std::mutex> lock(mutex);
        sync();
        if (token.empty()) {
            identityAnswer(req, res, "", "", "FAIL", "INPUT_VALIDATION_ERROR");
            return;
        }
        const Session* s = world->session(token);
        const std::string product = s ? s->appKey : req.get_header_value("X-Application");
        const bool ok = logout ? world->logout(token) : world->keepAlive(token);
        if (!ok)
            identityAnswer(req, res, token, product, "FAIL", "NO_SESSION");
        else
            identityAnswer(req, res, token, product, "SUCCESS", "");
    }

    std::string control(const std::string& action, const std::string& bodyText) {
        const Json b = bodyText.empty() ? Json::object() : Json::parse(bodyText, nullptr, false);
        if (b.is_discarded()) return R"({"ok":false,"error":"invalid JSON"})";
        std::lock_guard<std::mutex> lock(mutex);
        sync();
        Json out;
        bool ok = true;
        const std::string marketId = textOr(b, "marketId");
        const std::int64_t sel = static_cast<std::int64_t>(numberOr(b, "selectionId", 0));
        if (action == "now") {
        } else if (action == "advance") {
            // The clock only moves forward.
            const auto step =
                static_cast<std::int64_t>(numberOr(b, "seconds", 0) * 1000.0 + numberOr(b, "ms", 0));
            if (step < 0)
                ok = false;
            else
                offsetMs += step;
            sync();
        } else if (action == "marketState") {
            ok = world->forceMarketState(marketId, textOr(b, "state"));
        } else if (action == "settle") {
            std::vector<std::int64_t> winners;
            for (const std::string& w : textList(b, "winners")) winners.push_back(std::stoll(w));
            ok = world->settleMarket(marketId, winners);
        } else if (action == "removeRunner") {
            ok = world->removeRunner(marketId, sel, numberOr(b, "adjustmentFactor", 10.0));
        } else if (action == "setPrice") {
            ok = world->setRunnerPrice(marketId, sel, numberOr(b, "price", 0));
        } else if (action == "fail") {
            InjectedFailure f;
            f.pathContains = textOr(b, "path");
            f.rpcMethod = textOr(b, "method");
            f.bodyContains = textOr(b, "bodyContains");
            f.errorCode = textOr(b, "errorCode");
            f.httpStatus = static_cast<int>(numberOr(b, "httpStatus", 0));
            f.delayMs = static_cast<int>(numberOr(b, "delayMs", 0));
            f.answerBody = textOr(b, "body");
            f.truncate = b.contains("truncate") && b["truncate"].is_boolean() && b["truncate"].get<bool>();
            f.padBytes = static_cast<int>(std::clamp(numberOr(b, "padBytes", 0), 0.0, 256.0 * 1024 * 1024));
            f.process = b.contains("process") && b["process"].is_boolean() && b["process"].get<bool>();
            f.count = static_cast<int>(numberOr(b, "count", 1));
            f.placeLateMs = static_cast<int>(numberOr(b, "placeLateMs", 0));
            f.omitField = textOr(b, "omitField");
            f.persistent =
                b.contains("persistent") && b["persistent"].is_boolean() && b["persistent"].get<bool>();
            f.marketId = textOr(b, "marketId");
            f.marketClosed =
                b.contains("marketClosed") && b["marketClosed"].is_boolean() && b["marketClosed"].get<bool>();
            f.withholdMarket = b.contains("withholdMarket") && b["withholdMarket"].is_boolean() &&
                               b["withholdMarket"].get<bool>();
            f.tag = textOr(b, "tag");
            failures.push_back(f);
        } else if (action == "clearFailures") {
            out["cleared"] = eraseFailures(textOr(b, "method"), textOr(b, "tag"));
        } else if (action == "placeOrder") {
            // An order of the account that the program never sent (another program of the
            // account, or a placement whose answer went astray), with an optional reference.
            const int acc = world->accountIndex(textOr(b, "username"));
            if (acc < 0) {
                ok = false;
            } else {
                Json limit{{"size", numberOr(b, "size", 0)},
                           {"price", numberOr(b, "price", 0)},
                           {"persistenceType", textOr(b, "persistence", "LAPSE")}};
                Json ins{{"selectionId", sel},
                         {"side", textOr(b, "side", "BACK")},
                         {"orderType", "LIMIT"},
                         {"limitOrder", limit}};
                if (hasKey(b, "customerOrderRef")) ins["customerOrderRef"] = textOr(b, "customerOrderRef");
                const Json report = world->betting(
                    "placeOrders", Json{{"marketId", marketId}, {"instructions", Json::array({ins})}}, acc);
                ok = textOr(report, "status") == "SUCCESS";
                if (ok) out["betId"] = report["instructionReports"][0]["betId"];
                out["report"] = report;
            }
        } else if (action == "addAccount") {
            // Another customer of the exchange (the orders that cross the practice account's).
            Account a;
            a.username = textOr(b, "username");
            a.password = textOr(b, "password");
            a.currency = textOr(b, "currency", a.currency);
            a.balance = numberOr(b, "balance", a.balance);
            a.exposureLimit = -std::abs(numberOr(b, "exposureLimit", a.exposureLimit));
            if (a.username.empty() || a.password.empty() || a.currency.size() != 3 || a.balance < 0) {
                ok = false;
                out["error"] =
                    "an account needs a user name, a password, a currency of three letters and a "
                    "balance of 0 or more";
            } else {
                out["added"] = world->addAccount(a);
            }
        } else if (action == "transfer") {
            // Money paid into or taken out of an account (a practice account made short of funds
            // and funded again); amount 0 reads its balance.
            Cents balance = 0, available = 0;
            ok = world->transferFunds(textOr(b, "username"), toCents(numberOr(b, "amount", 0)), balance,
                                      available);
            if (ok) {
                out["balance"] = money(balance);
                out["available"] = money(available);
            } else {
                out["error"] = "an unknown account, or a balance that would fall below 0";
            }
        } else if (action == "cross") {
            // Another account takes part of a resting order at its price.
            const int acc = world->accountIndex(textOr(b, "username"));
            std::string error;
            const std::string betId =
                acc < 0 ? std::string()
                        : world->crossOrder(textOr(b, "betId"), toCents(numberOr(b, "size", 0)), acc, error);
            ok = !betId.empty();
            if (ok)
                out["betId"] = betId;
            else
                out["error"] = acc < 0 ? std::string("INVALID_ACCOUNT") : error;
        } else if (action == "expireSessions") {
            world->expireSessions();
        } else if (action == "markets") {
            out["markets"] = world->marketSummaries(b);
        } else if (action == "requests") {
            // With "after": only the requests recorded after the one of that number, so that a
            // watcher polling often reads each request once.
            const auto after = static_cast<std::int64_t>(numberOr(b, "after", 0));
            std::lock_guard<std::mutex> rl(recordMutex);
            Json list = Json::array();
            for (const ReceivedRequest& r : received) {
                if (r.seq <= after) continue;
                Json h = Json::object();
                for (const auto& [k, v] : r.headers) h[k] = v;
                list.push_back({{"seq", r.seq},
                                {"time", isoTime(r.simTimeMs)},
                                {"method", r.method},
                                {"path", r.path},
                                {"headers", h},
                                {"body", r.body}});
            }
            out["requests"] = list;
        } else if (action == "padded") {
            out["answered"] = paddedAnswered.load();
            out["mostAtOnce"] = paddedMost.load();
        } else if (action == "clearRequests") {
            std::lock_guard<std::mutex> rl(recordMutex);
            received.clear();
        } else {
            ok = false;
        }
        Json j;
        j["ok"] = ok;
        j["nowMs"] = now();
        j["now"] = isoTime(now());
        for (auto& [k, v] : out.items()) j[k] = v;
        return j.dump();
    }

    void routes() {
        // Address reuse only: a port another exchange listens on must be refused, not shared.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // One request for each connection: while a connection is kept open for the next request,
        // its worker looks at it about a hundred times a second (the library's wait), which was
        // most of the exchange's processor time while the program polled and nothing traded. A
        // new connection on the loopback for each request costs far less.
        server.set_keep_alive_max_count(1);
        server.set_tcp_nodelay(true);
        server.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            handleLogin(req, res);
        });
        for (const char* path : {"/api/keepAlive", "/api/logout"}) {
            const bool logout = std::string(path) == "/api/logout";
            auto h = [this, logout](const httplib::Request& req, httplib::Response& res) {
                record(req);
                // A stalled identity service: a delay injected for this very path (a failure for
                // any path is left to the calls it was meant for).
                InjectedFailure f;
                if (takeFailure(req.path, "", f, true) && f.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
                handleSession(req, res, logout);
            };
            server.Post(path, h);
            server.Get(path, h);
        }
        server.Post("/exchange/betting/json-rpc/v1",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        record(req);
                        handleRpc(req, res, false);
                    });
        server.Post("/exchange/account/json-rpc/v1",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        record(req);
                        handleRpc(req, res, true);
                    });
        server.Get(R"(/feeds_images/Horses/SilkColours/(.+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       record(req);
                       InjectedFailure f;
                       if (takeFailure(req.path, "", f) && f.httpStatus > 0) {
                           res.status = f.httpStatus;
                           return;
                       }
                       res.set_content(silkPng(req.matches[1]), "image/png");
                   });
        server.Get(
            R"(/LoadRunnerInfoChartAction/?)", [this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                std::vector<double> prices;
                bool found = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    sync();
                    const std::string sel = req.get_param_value("selectionId");
                    found = !sel.empty() && sel.find_first_not_of("0123456789") == std::string::npos &&
                            world->chartPoints(req.get_param_value("marketId"), std::stoll(sel), prices);
                }
                if (!found) {
                    res.status = 404;
                    res.set_content("404 Not Found", "text/plain");
                    return;
                }
                res.set_content(chartPng(prices), "image/png");
            });
        server.Post(R"(/control/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string answer;
            try {
                answer = control(req.matches[1], req.body);
            } catch (const std::exception& e) {
                answer = Json{{"ok", false}, {"error", e.what()}}.dump();
            }
            saveNow(movesWorld(req.matches[1]));
            res.set_content(answer, "application/json");
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                res.set_content(std::to_string(res.status) + (res.status == 404 ? " Not Found" : " Error"),
                                "text/plain");
        });
    }
};

Exchange::Exchange(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Exchange::~Exchange() {
    stop();
}

void Exchange::start() {
    if (impl_->running) return;
    impl_->routes();
    const int threads = std::max(2, impl_->config.threads);
    impl_->server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    if (impl_->config.port == 0)
        impl_->port = impl_->server.bind_to_any_port(impl_->config.host);
    else
        impl_->port =
            impl_->server.bind_to_port(impl_->config.host, impl_->config.port) ? impl_->config.port : -1;
    if (impl_->port <= 0)
        throw std::runtime_error("cannot listen on " + impl_->config.host + ":" +
                                 std::to_string(impl_->config.port));
    impl_->running = true;
    impl_->startSaver();
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Exchange::stop() {
    if (!impl_ || !impl_->running) return;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->stopSaver();  // with a last save of the state as it is now
    impl_->running = false;
}

int Exchange::port() const {
    return impl_->port;
}

std::string Exchange::stateReport() const {
    return impl_->stateReport;
}

std::string Exchange::baseUrl() const {
    return "http://" + impl_->config.host + ":" + std::to_string(impl_->port);
}

std::int64_t Exchange::nowMs() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->now();
}

void Exchange::advanceClock(std::int64_t ms) {
    control("advance", "{\"ms\":" + std::to_string(ms) + "}");
}

bool Exchange::forceMarketState(const std::string& marketId, const std::string& state) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->sync();
        done = impl_->world->forceMarketState(marketId, state);
    }
    impl_->saveNow(true);
    return done;
}

bool Exchange::settleMarket(const std::string& marketId, const std::vector<std::int64_t>& winners) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->sync();
        done = impl_->world->settleMarket(marketId, winners);
    }
    impl_->saveNow(true);
    return done;
}

bool Exchange::removeRunner(const std::string& marketId, std::int64_t selectionId, double adjustmentFactor) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->sync();
        done = impl_->world->removeRunner(marketId, selectionId, adjustmentFactor);
    }
    impl_->saveNow(true);
    return done;
}

bool Exchange::setRunnerPrice(const std::string& marketId, std::int64_t selectionId, double price) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->sync();
        done = impl_->world->setRunnerPrice(marketId, selectionId, price);
    }
    impl_->saveNow(true);
    return done;
}

void Exchange::injectFailure(const InjectedFailure& failure) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failures.push_back(failure);
}

int Exchange::clearFailures(const std::string& rpcMethod, const std::string& tag) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->eraseFailures(rpcMethod, tag);
}

std::string Exchange::placeOrder(const std::string& marketId, std::int64_t selectionId,
                                 const std::string& side, double size, double price,
                                 const std::string& customerOrderRef, const std::string& username) {
    Json b{{"marketId", marketId},
           {"selectionId", selectionId},
           {"side", side},
           {"size", size},
           {"price", price}};
    if (!customerOrderRef.empty()) b["customerOrderRef"] = customerOrderRef;
    if (!username.empty()) b["username"] = username;
    const Json answer = Json::parse(control("placeOrder", b.dump()), nullptr, false);
    if (answer.is_discarded() || !answer.value("ok", false)) return {};
    return textOr(answer, "betId");
}

std::vector<ReceivedRequest> Exchange::requests() const {
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    return {impl_->received.begin(), impl_->received.end()};
}

void Exchange::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    impl_->received.clear();
}

std::string Exchange::control(const std::string& action, const std::string& jsonBody) {
    try {
        const std::string answer = impl_->control(action, jsonBody);
        impl_->saveNow(Impl::movesWorld(action));
        return answer;
    } catch (const std::exception& e) {
        nlohmann::ordered_json j;
        j["ok"] = false;
        j["error"] = e.what();
        return j.dump();
    }
}

}  // namespace tarvolen::sim

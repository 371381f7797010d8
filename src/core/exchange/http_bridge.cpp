/*
 * Performs the HTTP exchanges handed over by the engine, writes a log in the engine's line format
 * and adds the session headers for the exchange API. Process-wide settings, the session token with
 * its generation counter and the proxy password sit behind one shared mutex. HttpGet copies them
 * under a shared lock, classes the address as API, keep-alive or logout, appends the token header
 * and records the session generation in a thread-local. An Exchange object then builds one
 * transport request and turns the reply into text, a silk image file or a Base64 BMP, collecting
 * an inner log. HttpGet joins that log to its own and masks the token in it. The clr_ functions
 * adapt these calls to output parameters.
 */
#include "core/exchange/http_bridge.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/base/base64.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/exchange/image.h"
#include "core/exchange/telemetry_sound.h"
#include "core/exchange/transport.h"

namespace tarvolen::core::exchange {

namespace {

// Silk images written to a file are resized to this 26×21 size unless they already have it.
constexpr int kImageWidth = 26;
constexpr int kImageHeight = 21;
// The size of the inflate buffer, and the unit of the "readBuffer" log lines.
constexpr size_t kReadBlock = 16384;
constexpr long kKeepAliveProbeSeconds = 2;
constexpr const char* kContentType = "text/xml; charset=UTF-8;";

struct BridgeState {
    std::shared_mutex mutex;
    BridgeSettings settings;
    std::string token;
    // Bumped only when a different non-empty token is registered.
    uint64_t generation = 0;  // the sessions registered so far
    std::string proxyPassword;
};

// The session the calling thread's last exchange call carried.
thread_local std::optional<uint64_t> tCallSession;

BridgeState& state() {
    // Never deleted, so calls made while other statics are being destroyed at exit still find it.
    static BridgeState* s = new BridgeState();
    return *s;
}

// "HH:mm:ss.fff", local time.
std::string timeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same clock reading as the seconds, so the stamp stays
    // consistent.
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// The general date and time of the lines that carry no time stamp.
std::string generalDateTime() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int currentMillisecond() {
    auto now = std::chrono::system_clock::now();
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search resumes after the inserted text, so a replacement that contains `what` cannot
    // loop; replacing "ab" with "a" in "aab" gives "aa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
}

// An error of the exchange record, reported as " New istance <kind>=<message> | ".
struct CallError : std::runtime_error {
    // `kind` becomes the word before "=" in the log line.
    CallError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind(std::move(kind)) {}
    std::string kind;
};

// gzip (any number of members) or zlib/raw deflate, read to the very end.
std::atomic<size_t> gMaxAnswerBytes{kDefaultMaxAnswerBytes};

std::string tooLargeText(size_t limit) {
    // Shown in whole MiB, rounded down: a limit of 5,500,000 bytes reads "5 MB".
    return "The answer is larger than the limit of " + std::to_string(limit / (1024 * 1024)) + " MB";
}

std::string inflateAll(std::string_view data, bool gzip, size_t limit) {
    std::string out;
    z_stream zs{};
    // 15+16 accepts only the gzip wrapper; 15 expects the zlib wrapper.
    int windowBits = gzip ? 15 + 16 : 15;
    if (inflateInit2(&zs, windowBits) != Z_OK)
        throw std::runtime_error("The decompressor could not be started.");
    bool triedRaw = false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buf[kReadBlock];
    bool ended = false;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // The limit is checked after each block is appended, so the text may pass it by up to one
        // block before the throw.
        if (out.size() > limit) {
            inflateEnd(&zs);
            throw std::runtime_error(tooLargeText(limit));
        }
        if (rc == Z_STREAM_END) {
            ended = true;
            // A stream that ends with input left over is followed by another member; the stream is
            // reset and inflation goes on.
            if (zs.avail_in == 0) break;
            // Another gzip member follows.
            inflateReset(&zs);
            ended = false;
            continue;
        }
        // Retried once, as raw deflate, only for non-gzip data that produced no output before the
        // error.
        if (rc == Z_DATA_ERROR && !gzip && !triedRaw && out.empty()) {
            // "deflate" sent as a raw stream without the zlib wrapper.
            triedRaw = true;
            inflateEnd(&zs);
            zs = z_stream{};
            inflateInit2(&zs, -15);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = static_cast<uInt>(data.size());
            continue;
        }
        if (rc == Z_OK) continue;
        // No more input and no progress: the loop stops with `ended` false, so the throw below
        // reports a truncated stream.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended before the stream did
        inflateEnd(&zs);
        throw std::runtime_error(std::string("The compressed response is damaged: ") +
                                 (zs.msg ? zs.msg : "inflate error"));
    }
    inflateEnd(&zs);
    if (!ended) throw std::runtime_error("The compressed response ended before its end.");
    return out;
}

std::string stripBom(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

// An error answer's body as the log shows it: unpacked when it came packed (as its
// Content-Encoding says, or gzip the server did not announce), line breaks and other control
// characters as blanks, broken characters as "?", and cut after kErrorBodyChars characters.
constexpr size_t kErrorBodyChars = 500;
// Unpacking an error body stops at 1 MiB.
constexpr size_t kErrorBodyUnpackLimit = size_t{1024} * 1024;

std::string readableErrorBody(const transport::Response& res) {
    const std::string encoding = toLower(trim(res.contentEncoding, kSpaceTab));
    // Gzip is recognised by its magic bytes even when no Content-Encoding announces it.
    const bool gzip = encoding == "gzip" || encoding == "x-gzip" || res.body.starts_with("\x1F\x8B");
    std::string text = res.body;
    if (gzip || encoding == "deflate") {
        try {
            text = inflateAll(res.body, gzip, kErrorBodyUnpackLimit);
        } catch (const std::exception& e) {
            return std::string("(a packed body of ") + std::to_string(res.body.size()) +
                   " bytes that could not be unpacked: " + e.what() + ")";
        }
    }
    text = stripBom(std::move(text));
    std::string out;
    size_t chars = 0;
    for (size_t at = 0; at < text.size(); at += DecodeUtf8(text, at).length) {
        const Utf8Char c = DecodeUtf8(text, at);
        const bool control = c.valid && (c.code < 0x20 || c.code == 0x7F);
        // A control character right after a blank, or at the start, is dropped, so "a\r\n\r\nb"
        // reads "a b".
        if (control && (out.empty() || out.back() == ' ')) continue;
        // The cut is made only when a further character remains, so a body of exactly 500
        // characters gets no suffix; the suffix counts the bytes of the unpacked text.
        if (chars == kErrorBodyChars) {
            out += "... (" + std::to_string(text.size()) + " bytes in all)";
            break;
        }
        if (!c.valid)
            out += '?';
        else if (control)
            out += ' ';
        else
            out.append(text, at, c.length);
        ++chars;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Resolves the IMG destination and keeps it inside the silks folder.
std::filesystem::path imageDestination(std::string request, const std::filesystem::path& silksFolder) {
    // Only CR LF pairs are removed; lone CR or LF characters stay in the name.
    replaceAll(request, "\r\n", "");
    if (silksFolder.empty()) throw std::runtime_error("No silks folder is configured.");
    if (request.empty() || request.find('\0') != std::string::npos)
        throw std::runtime_error("The destination file is empty.");
    std::filesystem::path given(request);
    // ".." is refused before any resolving, so no part of the name can climb out of the folder.
    for (const auto& part : given)
        if (part == "..") throw std::runtime_error("The destination path may not hold '..': " + request);
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(silksFolder, ec);
    // When canonicalising fails, a lexical form is used instead.
    if (ec) folder = std::filesystem::absolute(silksFolder).lexically_normal();
    std::filesystem::path target = given.is_absolute() ? given : folder / given;
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) target = (given.is_absolute() ? given : folder / given).lexically_normal();
    auto rel = target.lexically_relative(folder);
    // An empty relative path means a different root, and "." means the folder itself: both are
    // refused, as is a target without a file name.
    if (rel.empty() || *rel.begin() == ".." || rel == "." || !target.has_filename())
        throw std::runtime_error("The destination lies outside the silks folder: " + request);
    return target;
}

// Writes to "<target>.part" and renames it, so the target never holds a half-written file. The
// inner scope closes the stream before the rename.
void writeFileReplacing(const std::filesystem::path& target, const std::string& bytes) {
    std::filesystem::path tmp = target;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("The file could not be written: " + target.filename().string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("The file could not be written: " + target.filename().string());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        // A failed rename removes the partial file before throwing.
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("The file could not be replaced: " + target.filename().string());
    }
}

// One exchange: everything the inner log records. Runs on the calling thread.
class Exchange {
  public:
    // Holds references to the call and the settings, so it must not outlive them; HttpGet keeps it
    // on its own stack.
    Exchange(const HttpGetCall& call, const std::string& headers, bool isApi, const BridgeSettings& settings)
        : call_(call), headers_(headers), isApi_(isApi), settings_(settings) {}

    // Returns the inner log; sets `response` unless the call failed before its request.
    std::string run(std::optional<std::string>& response) {
        // A CallError is logged under its own kind and any other exception as "Exception". Both
        // reset the response to nullopt.
        try {
            runSteps(response);
        } catch (const CallError& e) {
            response.reset();
            sb_ += " New istance " + e.kind + "=" + e.what() + " | ";
        } catch (const std::exception& e) {
            response.reset();
            sb_ += std::string(" New istance Exception=") + e.what() + " | ";
        }
        return sb_;
    }

  private:
    void log(std::string_view text) {
        // Steps appear only with detailed logging on, while `always` writes even without it.
        if (call_.logEnabled) always(text);
    }
    void always(std::string_view text) {
        sb_ += timeStamp();
        sb_ += text;
        sb_ += "\r\n";
    }

    void runSteps(std::optional<std::string>& response) {
        log(" start");
        log(" WebRequest.Create");
        if (std::string refusal = transport::urlRefusal(call_.url); !refusal.empty())
            throw CallError("Exception", refusal);

        transport::Request req;
        req.maxBodyBytes = maxAnswer_;
        req.url = call_.url;
        req.timeoutMs = call_.timeout1;
        req.proxyUrl = call_.proxyUrl;
        req.proxyUser = call_.proxyUid;
        req.proxyPassword = call_.proxyPwd;
        if (call_.timeout1 <= 0) throw CallError("Exception", "The request time-out must be above 0 ms.");

        if (call_.method == "POST") {
            log(" configuring WebRequest");
            // The group name is only a log line: at millisecond 437 with 4 groups it reads "1".
            if (call_.groups < 1)
                throw CallError("Exception", "The connection group count must be at least 1.");
            log(" Re.ConnectionGroupName=" + std::to_string(currentMillisecond() % call_.groups));
            req.method = "POST";
            req.body = call_.request;
            req.responseTimeoutMs = call_.timeout2;
        }
        if (isApi_) {
            // The two time-outs are rounded up to whole seconds: 30000 + 1500 ms gives 32 s.
            long idle = (static_cast<long>(call_.timeout1) + call_.timeout2 + 999) / 1000;
            req.maxConnects = call_.groups;
            req.maxIdleSeconds = idle;
            req.keepAliveIdleSeconds = idle;
            req.keepAliveIntervalSeconds = kKeepAliveProbeSeconds;
        }
        // Content-Type goes first on every method, GET included.
        req.headers.emplace_back("Content-Type", kContentType);
        size_t start = 0;
        // Headers are "name:value" pieces split on "|". The `<=` reads the last piece even when it
        // is empty, and empty pieces are skipped.
        while (start <= headers_.size()) {
            size_t bar = headers_.find('|', start);
            std::string element =
                headers_.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            // After the last piece, `start` moves past the end, which stops the loop.
            start = bar == std::string::npos ? headers_.size() + 1 : bar + 1;
            element = std::string(trim(element, kSpaceTab));
            if (element.empty()) continue;
            size_t c1 = element.find(':');
            if (c1 == std::string::npos) throw CallError("Exception", "The header has no value: " + element);
            // A second colon ends the value: "X-A:1:2" gives the value "1".
            size_t c2 = element.find(':', c1 + 1);
            std::string name = element.substr(0, c1);
            std::string value =
                element.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            // Line breaks are refused in names and values, so no header can be split into two.
            if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos)
                throw CallError("ArgumentException", "The header name or value is not valid: " + name);
            // "accept" in any case is sent as "Accept"; every other name is sent as written.
            req.headers.emplace_back(toLower(name) == "accept" ? "Accept" : name, value);
        }
        // Only plain API calls get the application key; keep-alive and logout come here with
        // isApi_ false.
        if (isApi_) req.headers.emplace_back("X-Application", settings_.applicationKey);

        enum class Kind { Text, Img, ImgB64 } kind = Kind::Text;
        std::filesystem::path imgTarget;
        if (call_.method == "POST") {
            log(" BeginPOSTRequestStream");
        } else if (call_.method == "GET") {
            log(" BeginGETRequestStream");
        } else if (call_.method == "IMG") {
            log(" BeginIMGRequestStream");
            kind = Kind::Img;
        } else if (call_.method == "IMGB64") {
            log(" BeginIMGB64RequestStream");
            kind = Kind::ImgB64;
        } else {
            throw CallError("Exception", "Unknown method '" + call_.method + "': no request was made.");
        }

        // From here on, a failure leaves "" rather than nullopt, which tells the caller a request
        // was at least attempted.
        response = std::string();  // from here on a failed call leaves an empty response
        std::string result;
        if (kind == Kind::Img) {
            try {
                // For IMG the request text is the destination path; a bad path ends the call
                // before anything is sent.
                imgTarget = imageDestination(call_.request, settings_.silksFolder);
            } catch (const std::exception& e) {
                always(std::string(" even_BeginGetResponseIMG error=") + e.what() + " | ");
                finish(response, result);
                return;
            }
        }
        if (call_.method == "POST") {
            log(" BeginGetRequestStream event");
            log(" EndGetRequestStream");
            log(" postStream.Write lenght=" + std::to_string(call_.request.size()));
            log(" BeginGetResponse");
        }

        // A POST that must not go out twice tells the transport not to resend it by itself.
        req.sendOnce = call_.method == "POST" && !SafeToSendTwice(callName(), call_.request);
        transport::Response res = transport::perform(req);
        if (res.notSentAgain)
            reportNotSentAgain();
        else if (res.sends > 1)
            reportResend(res.sends);

        if (res.failure == transport::Failure::RequestTimeout) {
            // Written with the general date and no time stamp, like the other timeout line.
            sb_ += generalDateTime() + "New istance error=Request Timeout | \r\n";
        } else if (res.failure == transport::Failure::ResponseTimeout) {
            // Written even without detailed logging, so the failure keeps its reason.
            always(" Response Timeout");
        } else if (res.failure == transport::Failure::Refused) {
            // Thrown to run(), which resets the response to nullopt and logs it as "Exception".
            throw CallError("Exception", res.message);
        } else if (kind == Kind::Text) {
            result = textStep(res);
        } else {
            result = imageStep(res, kind == Kind::Img, imgTarget);
        }
        finish(response, result);
    }

    // The call's name: the JSON-RPC method without its prefix ("placeOrders"), else the address.
    std::string callName() const {
        // Reads the body's "method" value and keeps the part after its last "/": "a/b/placeOrders"
        // gives "placeOrders". Without a slash, find_last_of returns npos and npos+1 wraps to 0,
        // so the whole value is kept.
        static constexpr std::string_view key = "\"method\"";
        size_t at = call_.request.find(key);
        if (call_.method == "POST" && at != std::string::npos) {
            at = call_.request.find('"', call_.request.find(':', at + key.size()));
            const size_t end = at == std::string::npos ? at : call_.request.find('"', at + 1);
            if (end != std::string::npos) {
                const std::string method = call_.request.substr(at + 1, end - at - 1);
                return method.substr(method.find_last_of('/') + 1);
            }
        }
        return call_.url;
    }

    // The HTTP client sent the request again by itself, after the connection it used closed
    // before any answer came: the server may have acted on both copies.
    void reportResend(int sends) {
        // Goes both into the inner log and, as a warning, into the program log.
        const std::string name = callName();
        std::string text = name + " went out " + std::to_string(sends) +
                           " times: the connection closed before an answer came, and the HTTP client sent "
                           "the request again on a new connection";
        if (name == "placeOrders")
            text +=
                " (the exchange refuses a second copy by its customer reference; the answer is that of "
                "the last copy)";
        always(" " + text + " | ");
        WriteLog("WARNING: HTTP: " + text);
    }

    // A call that must not go out twice lost its answer with its connection, and the HTTP client's
    // own second copy was held back.
    void reportNotSentAgain() {
        const std::string text =
            callName() +
            " lost its answer: the connection closed before an answer came; not sent "
            "again, since the exchange may have acted on it (what it holds is read first)";
        always(" " + text + " | ");
        WriteLog("WARNING: HTTP: " + text);
    }

    void finish(std::optional<std::string>& response, const std::string& result) {
        response = result;
        log(" completed");
        // Only a non-empty result marks the log "RESULT=OK"; HttpGet later moves the marker to the
        // very first line.
        if (!result.empty()) sb_.insert(0, "RESULT=OK");
    }

    std::string textStep(const transport::Response& res) {
        if (res.failure != transport::Failure::None) {
            // A POST whose body never went out is logged as a request time-out.
            if (call_.method == "POST" && !res.bodySent) {
                // The body never went out: the body step fails, and the exchange as a whole
                // ends as a request time-out (without waiting for it to run out).
                always(" even_BeginGetRequestStream error=" + res.message + " | ");
                sb_ += generalDateTime() + "New istance error=Request Timeout | \r\n";
            } else {
                always(" even_BeginGetResponse error=" + res.message + " | ");
            }
            return {};
        }
        log(" BeginGetResponse event");
        log(" EndGetResponse event");
        // Any status outside 200..299 gives an empty result; the body, when there is one, is
        // logged in readable form.
        if (res.status < 200 || res.status > 299) {
            if (!res.body.empty()) {
                // The status first: a failure is read from the log, so it says what failed.
                sb_ += generalDateTime() + " even_BeginGetResponse response error=HTTP " +
                       std::to_string(res.status) + (res.reason.empty() ? "" : " " + res.reason) + ": " +
                       readableErrorBody(res) + " | \r\n";
            } else {
                always(" even_BeginGetResponse error=The remote server returned an error: " +
                       std::to_string(res.status) + " " + res.reason + ". | ");
            }
            return {};
        }
        log(" GZipStream(response.GetResponseStream())");
        std::string encoding = toLower(trim(res.contentEncoding, kSpaceTab));
        std::string text;
        try {
            // Only declared encodings are unpacked here; undeclared gzip is returned as it came.
            if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
                log(" reading buffer");
                text = inflateAll(res.body, encoding != "deflate", maxAnswer_);
                size_t full = text.size() / kReadBlock;
                // Mimics block reads in the log: 40000 bytes log two "readBuffer(16384)" lines and
                // one "readBuffer(7232)".
                for (size_t i = 0; i < full; ++i) log(" readBuffer(" + std::to_string(kReadBlock) + ")");
                log(" readBuffer(" + std::to_string(text.size() % kReadBlock) + ")");
            } else {
                text = res.body;
            }
        } catch (const std::exception& e) {
            always(std::string(" even_BeginGetResponse error=") + e.what() + " | ");
            return {};
        }
        log(" response completed");
        return stripBom(std::move(text));
    }

    // toFile is true for IMG (write the BMP, return "1") and false for IMGB64 (return the BMP as
    // Base64). Any decode, resize or write error gives an empty result.
    std::string imageStep(const transport::Response& res, bool toFile, const std::filesystem::path& target) {
        const char* errorLabel =
            toFile ? " even_BeginGetResponseIMG error=" : " even_BeginGetResponseIMGB64 error=";
        if (res.failure != transport::Failure::None) {
            always(errorLabel + res.message + " | ");
            return {};
        }
        try {
            log(" BeginGetResponse event");
            log(" EndGetResponse event");
            if (res.status < 200 || res.status > 299)
                throw std::runtime_error("The remote server returned an error: " +
                                         std::to_string(res.status) + " " + res.reason + ".");
            log(" img_streamreader(response.GetResponseStream())");
            log(" Request=" + call_.request);
            Bitmap image = DecodeImage(res.body);
            std::string result;
            if (toFile) {
                if (image.width != kImageWidth || image.height != kImageHeight)
                    image = ResizeImage(image, kImageWidth, kImageHeight);
                writeFileReplacing(target, EncodeBmp(image));
                result = "1";
            } else {
                result = Base64Encode(EncodeBmp(image));
            }
            log(" response completed");
            return result;
        } catch (const std::exception& e) {
            always(errorLabel + std::string(e.what()) + " | ");
            return {};
        }
    }

    const HttpGetCall& call_;
    std::string headers_;
    bool isApi_;
    const BridgeSettings& settings_;
    // Read once, so the whole exchange uses a single limit even if SetMaxAnswerBytes runs
    // meanwhile.
    const size_t maxAnswer_ = gMaxAnswerBytes.load();
    std::string sb_;
};

}  // namespace

BridgeSettings BridgeSettingsFor(const std::string& defaultEndPoint, const std::string& identityBase,
                                 const std::string& applicationKey,
                                 const std::filesystem::path& silksFolder) {
    BridgeSettings out;
    size_t scheme = defaultEndPoint.find("://");
    if (scheme != std::string::npos) {
        size_t slash = defaultEndPoint.find('/', scheme + 3);
        out.apiBase =
            slash == std::string::npos ? defaultEndPoint + "/" : defaultEndPoint.substr(0, slash + 1);
    }
    std::string identity = identityBase;
    while (!identity.empty() && identity.back() == '/') identity.pop_back();
    if (!identity.empty()) {
        out.keepAliveUrl = identity + "/api/keepAlive";
        out.logoutUrl = identity + "/api/logout";
    }
    // An empty key falls back to the shipped one.
    out.applicationKey = applicationKey.empty() ? kShippedApplicationKey : applicationKey;
    out.silksFolder = silksFolder;
    return out;
}

void ConfigureBridge(const BridgeSettings& settings) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.settings = settings;
}

BridgeSettings BridgeConfiguration() {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return s.settings;
}

void RegisterSessionToken(const std::string& token) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Registering the same token again, or an empty one, leaves the generation as it is; the empty
    // token still replaces the stored one.
    if (!token.empty() && token != s.token) ++s.generation;
    s.token = token;
}

std::string RegisteredSessionToken() {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return s.token;
}

uint64_t SessionGeneration() {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return s.generation;
}

std::optional<uint64_t> ThreadCallSession() {
    // The generation recorded by this thread's last API, keep-alive or logout call, or empty when
    // there was none. Comparing it with SessionGeneration shows whether a new token was registered
    // since.
    return tCallSession;
}

void ForgetThreadCallSession() {
    tCallSession.reset();
}

void SetMaxAnswerBytes(size_t bytes) {
    // 0 restores the default limit.
    gMaxAnswerBytes = bytes > 0 ? bytes : kDefaultMaxAnswerBytes;
}

size_t MaxAnswerBytes() {
    return gMaxAnswerBytes.load();
}

void RegisterProxyPassword(const std::string& password) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.proxyPassword = password;
}

std::string RegisteredProxyPassword() {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return s.proxyPassword;
}

void clr_HttpGet(const std::string& method, const std::string& url, const std::string& headers,
                 const std::string& proxyUrl, const std::string& proxyUid, const std::string& proxyPwd,
                 const std::string& request, bool logEnabled, int timeout1, int timeout2, int groups,
                 std::optional<std::string>& out_response, std::string& out_log) {
    HttpGetCall call{method,  url,        headers,  proxyUrl, proxyUid, proxyPwd,
                     request, logEnabled, timeout1, timeout2, groups};
    HttpGetResult r = HttpGet(call);
    // out_response is left untouched when the call failed before its request was made.
    if (r.response) out_response = std::move(r.response);
    out_log = std::move(r.log);
}

std::string clr_TrackMetric(const std::string& key, const std::string& name, double value) {
    return TrackMetric(key, name, value);
}

std::string clr_TrackEvent(const std::string& key, const std::string& name) {
    return TrackEvent(key, name);
}

std::optional<std::string> clr_PlayWav(const std::string& file) {
    PlayWav(file);
    // Always returns nullopt, whatever PlayWav did.
    return std::nullopt;
}

bool SafeToSendTwice(std::string_view name, std::string_view body) {
    if (name == "replaceOrders") return false;
    // cancelOrders is safe to repeat only without a sizeReduction field.
    if (name == "cancelOrders") return body.find("\"sizeReduction\"") == std::string_view::npos;
    if (name == "placeOrders") {
        // A reference the exchange can recognise: a text that is not empty.
        size_t at = body.find("\"customerRef\"");
        if (at == std::string_view::npos) return false;
        // 13 is the length of "\"customerRef\"". A quote followed by a non-quote means a non-empty
        // string, so `"customerRef":"r1"` is safe while `""` and null are not.
        at = body.find_first_not_of(" \t\r\n:", at + 13);
        return at != std::string_view::npos && at + 1 < body.size() && body[at] == '"' && body[at + 1] != '"';
    }
    // Every other call may go out twice.
    return true;
}

HttpGetResult HttpGet(const HttpGetCall& call) {
    BridgeSettings settings;
    std::string token;
    uint64_t session = 0;
    {
        auto& s = state();
        // A snapshot under a shared lock: a later ConfigureBridge or new token does not affect
        // this call.
        std::shared_lock lock(s.mutex);
        settings = s.settings;
        token = s.token;
        session = s.generation;
    }
    HttpGetResult out;
    std::string outer;
    auto line = [&](std::string_view text) {
        if (!call.logEnabled) return;
        outer += timeStamp();
        outer += text;
        outer += "\r\n";
    };
    if (call.logEnabled) {
        // The padding lines up each parameter under the first one; a set proxy password shows as
        // "***".
        const std::string pad = "\r\n" + std::string(13, ' ');
        std::string params = " method=" + call.method + pad + "url=" + call.url + pad +
                             "headers=" + call.headers + pad + "ProxyUrl=" + call.proxyUrl + pad +
                             "ProxyUid=" + call.proxyUid + pad +
                             "ProxyPwd=" + (call.proxyPwd.empty() ? "" : "***") + pad +
                             "log_enabled=" + (call.logEnabled ? "True" : "False") + pad +
                             "request_timeout=" + std::to_string(call.timeout1) + pad +
                             "response_timeout=" + std::to_string(call.timeout2) + pad +
                             "servicepoint_groups=" + std::to_string(call.groups);
        line(params);
    }

    // API calls are matched by prefix, while keep-alive and logout need the exact address.
    const bool isApi = !settings.apiBase.empty() && call.url.starts_with(settings.apiBase);
    const bool isKeepAlive = !settings.keepAliveUrl.empty() && call.url == settings.keepAliveUrl;
    const bool isLogout = !settings.logoutUrl.empty() && call.url == settings.logoutUrl;
    std::string headers = call.headers;
    if (isApi || isKeepAlive || isLogout) {
        // Appended after the caller's headers, even when the token is empty, which leaves the
        // header with an empty value.
        headers += "|X-Authentication:" + token;
        // Other calls leave this thread's recorded session unchanged.
        tCallSession = session;
    }
    if (isApi && !isKeepAlive && !isLogout) {
        std::string problem;
        if (call.groups < 1)
            problem = "The connection limit must be at least 1.";
        else if (static_cast<long>(call.timeout1) + call.timeout2 <= 0)
            problem = "The connection idle time must be above 0 ms.";
        if (!problem.empty()) {
            line(problem);
            out.log = outer;
            return out;
        }
    }
    line(" new HttpRet");

    // Keep-alive and logout get the token but neither X-Application nor the connection-pool
    // settings.
    Exchange exchange(call, headers, isApi && !isKeepAlive && !isLogout, settings);
    std::string inner = exchange.run(out.response);
    if (inner.starts_with("RESULT=OK")) {
        // 9 is the length of "RESULT=OK"; the marker is moved to its own first line, ahead of the
        // outer log.
        outer = "RESULT=OK\r\n" + outer + inner.substr(9) + "\r\n";
    } else {
        outer += inner + "\r\n";
    }
    // The token never leaves the bridge in a log, nor in the identity service's echo of it.
    if (token.size() >= 8) {
        replaceAll(outer, token, "***");
        if ((isKeepAlive || isLogout) && out.response) replaceAll(*out.response, token, "***");
    }
    out.log = std::move(outer);
    return out;
}

void CloseThreadConnections() {
    transport::closeThreadConnections();
}

}  // namespace tarvolen::core::exchange

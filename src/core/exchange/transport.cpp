#include "core/exchange/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/log.h"
#include "core/base/text.h"

namespace tarvolen::core::exchange::transport {

namespace {

// Name lookups and TLS sessions are shared by every thread's handle.
class Shared {
  public:
    Shared() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* handle() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->mutexes_[static_cast<size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->mutexes_[static_cast<size_t>(data) % kLocks].unlock();
    }
    static constexpr size_t kLocks = 16;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, kLocks> mutexes_;
};

Shared& shared() {
    // Never destroyed: worker threads may still hold handles at exit.
    static Shared* instance = new Shared();
    return *instance;
}

// The calling thread's handle; its connection cache survives between calls.
struct ThreadHandle {
    CURL* curl = nullptr;
    ThreadHandle() { curl = curl_easy_init(); }
    ~ThreadHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

ThreadHandle& threadSlot() {
    shared();
    thread_local ThreadHandle handle;
    return handle;
}

CURL* threadHandle() {
    ThreadHandle& handle = threadSlot();
    if (!handle.curl) handle.curl = curl_easy_init();
    if (handle.curl) curl_easy_reset(handle.curl);
    return handle.curl;
}

struct CallState {
    CURL* curl = nullptr;
    Response* response = nullptr;
    long responseTimeoutMs = 0;
    curl_off_t bodySize = 0;
    bool isPost = false;
    bool uploadDone = false;
    std::chrono::steady_clock::time_point uploadDoneAt{};
    bool responseTimedOut = false;
    size_t maxBody = 0;
    bool tooLarge = false;
    bool sendOnce = false;
    bool answered = false;  // a status line came since the request last went out
    bool refused = false;   // the server refused the last copy's stream unprocessed
    bool retried = false;   // libcurl went to send the request again, whether or not it went out
    size_t received = 0;    // the body's bytes taken, over every response of the call
};

// Called each time the request is about to go out on a connection: its first sending, every
// re-sending libcurl makes by itself, and the request to a redirect's address (after an answer).
int onRequestGoesOut(void* user, char*, char*, int, int) {
    auto* st = static_cast<CallState*>(user);
    const bool again = st->response->sends > 0 && !st->answered;
    const bool refused = st->refused;
    st->answered = false;
    st->refused = false;
    st->retried = st->retried || again;
    if (again && refused) return CURL_PREREQFUNC_OK;  // the server never acted on the last copy
    if (again && st->sendOnce) {
        // Nothing of this copy has gone out yet: the abort stops it here.
        st->response->notSentAgain = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (st->response->sends == 0 || again) ++st->response->sends;
    return CURL_PREREQFUNC_OK;
}

// libcurl's debug stream of a `sendOnce` request (never logged: it carries the session token and
// the bodies). libcurl 7.88 tells that it sends a request again because the server refused its
// HTTP/2 stream unprocessed (REFUSED_STREAM) only in this text, written just before it connects
// afresh for the copy.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    static constexpr std::string_view kRefusedStream = "REFUSED_STREAM, retrying a fresh connect";
    if (type == CURLINFO_TEXT && std::string_view(data, size).starts_with(kRefusedStream))
        static_cast<CallState*>(user)->refused = true;
    return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<CallState*>(user);
    if (st->maxBody > 0 && st->response->body.size() + size * count > st->maxBody) {
        st->tooLarge = true;
        return 0;  // stops the transfer: nothing more is read or kept
    }
    st->response->body.append(data, size * count);
    st->received += size * count;
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<CallState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        st->answered = true;
        // A new response (after a 100 Continue or a redirect): start over.
        st->response->contentEncoding.clear();
        st->response->contentType.clear();
        st->response->body.clear();
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        st->response->reason = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
        return size * count;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = toLower(trim(line.substr(0, colon)));
        if (name == "content-encoding")
            st->response->contentEncoding = trim(line.substr(colon + 1));
        else if (name == "content-type")
            st->response->contentType = trim(line.substr(colon + 1));
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* st = static_cast<CallState*>(user);
    if (!st->isPost) return 0;
    auto now = std::chrono::steady_clock::now();
    if (!st->uploadDone && ulnow >= st->bodySize) {
        // An empty body counts as written once the request is on its way.
        curl_off_t pretransfer = 0;
        if (st->bodySize == 0) curl_easy_getinfo(st->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (st->bodySize > 0 || pretransfer > 0) {
            st->uploadDone = true;
            st->uploadDoneAt = now;
        }
    }
    if (st->uploadDone && st->responseTimeoutMs > 0 &&
        now - st->uploadDoneAt > std::chrono::milliseconds(st->responseTimeoutMs)) {
        st->responseTimedOut = true;
        return 1;
    }
    return 0;
}

bool isLoopbackHost(std::string host) {
    host = toLower(host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    if (host.starts_with("127.")) {
        // Only a dotted IPv4 literal: "127.evil.example" is a name, not loopback.
        return std::all_of(host.begin(), host.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
    }
    return false;
}

std::string hostOf(const std::string& url) {
    std::string host;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
        curl_free(h);
    }
    curl_url_cleanup(u);
    return host;
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The certificate store: an override (tests, a store elsewhere) or libcurl's own.
struct StoreState {
    std::mutex mutex;
    std::optional<CertificateStore> override;
    bool logged = false;  // the store was named in the log since it was last set
    bool found = false;   // the store was seen on disk (then it is not looked at again)
};

StoreState& storeState() {
    static StoreState* s = new StoreState();
    return *s;
}

CertificateStore builtInStore(CURL* curl) {
    CertificateStore store;
#if LIBCURL_VERSION_NUM >= 0x075400
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &file) == CURLE_OK && file) store.file = file;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) == CURLE_OK && folder) store.folder = folder;
#else
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info->cainfo) store.file = info->cainfo;
    if (info->capath) store.folder = info->capath;
#endif
    return store;
}

std::string describe(const CertificateStore& store) {
    std::string out = "file " + (store.file.empty() ? std::string("(none)") : store.file);
    out += ", folder " + (store.folder.empty() ? std::string("(none)") : store.folder);
    return out;
}

std::string missingStoreText(const CertificateStore& store) {
    return "No certificate store to verify the server with: " + describe(store) +
           " (neither exists; the package ca-certificates provides them)";
}

bool storeExists(const CertificateStore& store) {
    std::error_code ec;
    if (!store.file.empty() && std::filesystem::is_regular_file(store.file, ec)) return true;
    return !store.folder.empty() && std::filesystem::is_directory(store.folder, ec);
}

// Sets the store on the handle of an https call. Empty when the call may go on, else
// the text it fails with. The first https call after the store was set names it in
// the log.
std::string prepareStore(CURL* curl) {
    StoreState& s = storeState();
    std::optional<CertificateStore> override;
    bool logIt = false, known = false;
    {
        std::lock_guard lock(s.mutex);
        override = s.override;
        logIt = !s.logged;
        s.logged = true;
        known = s.found;
    }
    if (override) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, override->file.empty() ? nullptr : override->file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, override->folder.empty() ? nullptr : override->folder.c_str());
    }
    if (known && !logIt) return {};
    const CertificateStore store = override ? *override : builtInStore(curl);
    const bool exists = storeExists(store);
    if (exists) {
        std::lock_guard lock(s.mutex);
        s.found = true;
    }
    if (logIt) {
        WriteLog(exists ? "HTTPS: certificates are checked against the store " + describe(store)
                        : "ERROR: HTTPS: " + missingStoreText(store));
    }
    return exists ? std::string() : missingStoreText(store);
}

}  // namespace

void SetCertificateStore(std::optional<CertificateStore> store) {
    StoreState& s = storeState();
    std::lock_guard lock(s.mutex);
    s.override = std::move(store);
    s.logged = false;
    s.found = false;
}

CertificateStore CurrentCertificateStore() {
    {
        StoreState& s = storeState();
        std::lock_guard lock(s.mutex);
        if (s.override) return *s.override;
    }
    CURL* curl = curl_easy_init();
    CertificateStore store = curl ? builtInStore(curl) : CertificateStore{};
    if (curl) curl_easy_cleanup(curl);
    return store;
}

void closeThreadConnections() {
    ThreadHandle& handle = threadSlot();
    if (handle.curl) {
        curl_easy_cleanup(handle.curl);
        handle.curl = nullptr;
    }
}

std::string standardReason(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 417:
            return "Expectation Failed";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

std::string urlRefusal(const std::string& url) {
    if (hasControl(url)) return "Invalid URI: the address holds a line break.";
    CURLU* u = curl_url();
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    std::string scheme, host;
    if (rc == CURLUE_OK) {
        char* s = nullptr;
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = toLower(s);
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
        curl_free(s);
        curl_free(h);
    }
    curl_url_cleanup(u);
    if (rc != CURLUE_OK || host.empty()) return "Invalid URI: The format of the URI could not be determined.";
    if (scheme == "https") return "";
    if (scheme == "http") {
        if (isLoopbackHost(host)) return "";
        return "Plain http is allowed only for loopback addresses: " + host;
    }
    return "The URI prefix is not recognized: " + scheme;
}

Response perform(const Request& req) {
    Response out;
    if (std::string refusal = urlRefusal(req.url); !refusal.empty()) {
        out.failure = Failure::Refused;
        out.message = refusal;
        return out;
    }
    if (!req.proxyUrl.empty() && hasControl(req.proxyUrl)) {
        out.failure = Failure::Refused;
        out.message = "Invalid proxy address.";
        return out;
    }
    CURL* curl = threadHandle();
    if (!curl) {
        out.failure = Failure::Connect;
        out.message = "The HTTP client could not be created.";
        return out;
    }
    if (toLower(req.url).starts_with("https:")) {
        if (std::string missing = prepareStore(curl); !missing.empty()) {
            out.failure = Failure::Connect;
            out.message = "Unable to connect to the remote server: " + missing;
            return out;
        }
    }
    CallState st;
    st.curl = curl;
    st.response = &out;
    st.isPost = req.method == "POST";
    st.responseTimeoutMs = st.isPost ? req.responseTimeoutMs : 0;
    st.bodySize = static_cast<curl_off_t>(req.body.size());
    st.sendOnce = req.sendOnce;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_SHARE, shared().handle());
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the caller decodes
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    if (req.timeoutMs > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.timeoutMs);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.timeoutMs);
    }
    if (req.maxConnects > 0) curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, req.maxConnects);
    if (req.maxIdleSeconds > 0) curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, req.maxIdleSeconds);
    if (req.keepAliveIdleSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, req.keepAliveIdleSeconds);
        if (req.keepAliveIntervalSeconds > 0)
            curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, req.keepAliveIntervalSeconds);
    }
    // Only the configured proxy: the environment's proxy variables are ignored.
    curl_easy_setopt(curl, CURLOPT_PROXY, req.proxyUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!req.proxyUrl.empty() && !req.proxyUser.empty() && !req.proxyPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, req.proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, req.proxyPassword.c_str());
    }

    curl_slist* headers = nullptr;
    // No 100-continue handshake: small requests go out at once.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& [name, value] : req.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    if (st.isPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, st.bodySize);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onRequestGoesOut);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &st);
    if (req.sendOnce) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &onDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &st);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }
    if (req.http2PriorKnowledge)
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));

    st.maxBody = req.maxBodyBytes;
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    out.bodySent =
        !st.isPost || rc == CURLE_OK || st.uploadDone || (st.bodySize > 0 && uploaded >= st.bodySize);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    // No debug stream after the call: its state is gone when the kept-open connections close later.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
    // libcurl 7.88 keeps its mark of a refused stream on the handle when it sent the request again
    // for the other reason (its reused connection closed), and reads it at a later call: a copy sent
    // then after an answer lost would pass for the copy of a refused stream. A handle that went to
    // send a request again, or whose call failed, starts afresh.
    if (st.retried || rc != CURLE_OK) closeThreadConnections();

    if (out.reason.empty()) out.reason = standardReason(out.status);
    if (rc == CURLE_OK) return out;
    if (out.notSentAgain) {
        // The copy that went out may have been acted on: never a failure before sending.
        out.bodySent = true;
        out.failure = Failure::Receive;
        out.message =
            "The underlying connection was closed: the connection closed before an answer came, and the "
            "request, which must not go out twice, was not sent again";
        return out;
    }

    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (st.tooLarge) {
        out.failure = Failure::TooLarge;
        out.message = "The answer is larger than the limit of " +
                      std::to_string(req.maxBodyBytes / (1024 * 1024)) + " MB";
        out.body.clear();
        return out;
    }
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            out.failure = Failure::Resolve;
            out.message = "The remote name could not be resolved: '" + hostOf(req.url) + "'";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            out.failure = Failure::Resolve;
            out.message = "The proxy name could not be resolved: '" + hostOf(req.proxyUrl) + "'";
            break;
        case CURLE_SSL_CACERT_BADFILE:
            // The store went away (or cannot be read) while the program ran.
            out.failure = Failure::Connect;
            out.message = "Unable to connect to the remote server: the certificate store " +
                          describe(CurrentCertificateStore()) + " cannot be read: " + detail;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            out.failure = Failure::Connect;
            out.message = "Unable to connect to the remote server: " + detail;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            out.failure = Failure::RequestTimeout;
            out.message = "The operation has timed out: " + detail;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            out.failure = st.responseTimedOut ? Failure::ResponseTimeout : Failure::Receive;
            out.message = "The operation has timed out waiting for the response.";
            break;
        case CURLE_SEND_ERROR:
            out.failure = Failure::Send;
            out.message = "The request could not be sent: " + detail;
            break;
        default:
            out.failure = st.isPost && !out.bodySent ? Failure::Send : Failure::Receive;
            out.message = "The underlying connection was closed: " + detail;
            break;
    }
    return out;
}

}  // namespace tarvolen::core::exchange::transport

#pragma once
// One HTTP exchange over libcurl, shared by the engine's bridge and the
// program's own requests. Each thread keeps its own curl handle, so the
// connections of a thread stay open between its calls; name lookups and TLS
// sessions are shared by all threads. TLS peers are always verified and plain
// http is refused unless the host is a loopback address. The first https call of
// a run names the certificate store in the log; an https call without a store
// fails with a text that says so, before anything is sent.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvolen::core::exchange::transport {

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;                                          // POST only
    long timeoutMs = 60000;                                    // the whole exchange; <= 0: no limit
    long responseTimeoutMs = 0;                                // POST: after the body is written; <= 0: none
    std::string proxyUrl;   // empty: no proxy (the environment's proxy is ignored)
    std::string proxyUser;  // used only when both are non-empty
    std::string proxyPassword;
    bool followRedirects = false;
    // Connection tuning (0 keeps libcurl's default).
    long maxConnects = 0;
    long maxIdleSeconds = 0;
    long keepAliveIdleSeconds = 0;
    long keepAliveIntervalSeconds = 0;
    // The largest body read; a longer one fails the call (TooLarge). 0: no limit.
    size_t maxBodyBytes = 0;
    // A request the server must not get twice, since it would act on both copies (a cancel of
    // part of an order cancels that much again). libcurl sends a request again by itself, on a new
    // connection, when a reused connection closed before any answer came; for such a request that
    // second copy is held back and the call fails as one whose answer was lost (`notSentAgain`).
    // A copy of a request whose HTTP/2 stream the server refused unprocessed (REFUSED_STREAM) still
    // goes out, the server never having acted on the first, where libcurl says so: libcurl 7.88 does
    // for a stream on a new connection; on a reused one it is held back as above.
    bool sendOnce = false;
    // HTTP/2 over plain http, without an upgrade (tests of HTTP/2 against a loopback server).
    bool http2PriorKnowledge = false;
};

enum class Failure {
    None,
    Refused,          // the URL is not allowed (scheme, host) or malformed; nothing was sent
    Resolve,          // a host name could not be resolved
    Connect,          // no connection (refused, unreachable, TLS handshake failed)
    Send,             // the request could not be written
    RequestTimeout,   // the whole exchange took longer than timeoutMs
    ResponseTimeout,  // no complete response within responseTimeoutMs after the body
    Receive,          // the connection broke while the response was read
    TooLarge,         // the response body is longer than maxBodyBytes; the rest was not read
};

struct Response {
    Failure failure = Failure::None;
    std::string message;          // error text when failure != None
    long status = 0;              // HTTP status, 0 when none arrived
    std::string reason;           // the status line's reason phrase (or the standard one)
    std::string contentEncoding;  // the Content-Encoding header as sent
    std::string contentType;
    std::string body;       // raw bytes, not decoded
    bool bodySent = false;  // the whole request body went out
    // How many times the request went out. libcurl sends it again on a new connection, by
    // itself, when a reused connection closed before any answer came: the server may have
    // received (and acted on) the first copy. Above 1 the caller should say so. A copy the server
    // refused unprocessed (HTTP/2 REFUSED_STREAM) is not counted; that is known of a `sendOnce`
    // request only.
    int sends = 0;
    // A `sendOnce` request went out, its connection closed before any answer came, and the copy
    // libcurl would have sent was held back: the server may have acted on the one that went out.
    bool notSentAgain = false;
};

Response perform(const Request& request);

// The certificates TLS peers are checked against: a bundle file and a folder of
// hashed certificates. Unset, libcurl's built-in store is used (on Debian the files
// of the package ca-certificates).
struct CertificateStore {
    std::string file;
    std::string folder;
};
// Replaces the store (nullopt: back to libcurl's own). The next https call logs the
// store again.
void SetCertificateStore(std::optional<CertificateStore> store);
// The store https calls use now.
CertificateStore CurrentCertificateStore();

// Closes the calling thread's open connections (its next call connects afresh).
void closeThreadConnections();

// Empty when `url` may be called: https anywhere, http only on a loopback host.
std::string urlRefusal(const std::string& url);

// The standard reason phrase of an HTTP status ("" when unknown).
std::string standardReason(long status);

}  // namespace tarvolen::core::exchange::transport

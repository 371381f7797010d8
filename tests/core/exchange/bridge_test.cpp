// The HTTP bridge against a loopback server: the call log, the session headers,
// the time-outs, compression, images and secrets.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/block_giver.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/mapped_blocks.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/transport.h"
#include "support/dropping_proxy.h"
#include "support/loopback_server.h"
#include "support/wait_until.h"

using namespace tarvolen::core::exchange;
using tarvolen::test::DroppingProxy;
using tarvolen::test::LoopbackServer;
using tarvolen::test::TempDir;

namespace {

// Session token that SetUp registers and that the keepAlive and logout routes echo in their
// bodies; the secrets test searches the log and the answers for this exact text.
const std::string kToken = "Tk5pQ2xvZ2luVG9rZW5Gb3JUZXN0c09ubHkxMjM0NTY=";

// Packs text with zlib at best compression; windowBits 15 gives a zlib-wrapped deflate stream and
// 15 + 16 gives a gzip stream, so one helper serves both Content-Encoding values. The output
// buffer is deflateBound plus 64 bytes, so a single deflate call with Z_FINISH takes all the
// input, and the string is then cut to total_out.
std::string compress(const std::string& text, int windowBits) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Builds n lowercase letters from a fixed formula, so packed bodies are not trivial but the same
// on every run: i=0 gives 'a', i=1 gives 7 ('h'), and i=13 gives (91 + 1) % 26 = 14 ('o').
std::string patterned(size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

// Encodes a w by h RGB image as PNG in memory. The pixel bytes are i * 31 truncated to a char, so
// the image is not uniform. stb hands out encoded pieces through the callback, which appends each
// one to the string passed as ctx; the row stride is w * 3.
std::string pngOf(int w, int h) {
    std::string rgb(static_cast<size_t>(w) * h * 3, '\0');
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>(i * 31);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
        },
        &out, w, h, 3, rgb.data(), w * 3);
    return out;
}

// Reads a little-endian signed 32-bit integer at byte offset at. The image test uses it on the BMP
// header, which keeps the width at offset 18 and the height at offset 22.
int32_t le32(const std::string& s, size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
                                (static_cast<uint8_t>(s[at + 2]) << 16) |
                                (static_cast<uint8_t>(s[at + 3]) << 24));
}

// Minimal base64 decoder for the IMGB64 answer: each character adds 6 bits to v, and once 8 or
// more bits are pending the top 8 are emitted. Four characters give 24 bits, which is three bytes.
// Decoding stops at the first '=', so padding adds nothing.
std::string base64Decode(const std::string& in) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        v = (v << 6) | static_cast<unsigned>(abc.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

std::string header(const httplib::Headers& h, const std::string& name) {
    auto it = h.find(name);
    return it == h.end() ? std::string("<none>") : it->second;
}

// What the job processor makes of a failed call's log.
std::string httpGetErr(const std::string& log) {
    // Later matches overwrite earlier ones, so the last phrase in this order wins: a log holding
    // both "Request Timeout" and "404 Not Found" gives "ERROR 404 not found". A log matching none
    // of them, such as a 400 failure, stays plain "ERROR".
    std::string r = "ERROR";
    if (log.find("empty log") != std::string::npos) r = "ERROR empty log";
    if (log.find("Request Timeout") != std::string::npos) r = "ERROR request timeout";
    if (log.find("Response Timeout") != std::string::npos) r = "ERROR response timeout";
    if (log.find("could not be resolved") != std::string::npos) r = "ERROR could not be resolved";
    if (log.find("404 Not Found") != std::string::npos) r = "ERROR 404 not found";
    return r;
}

// Each test gets a fresh loopback server with these routes. The bridge's API base, keepAlive and
// logout addresses all point at it, and the session token is registered, so every call the bridge
// classifies as a session call goes to this server.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/text", [this](const httplib::Request& req, httplib::Response& res) {
            // Routes that record their request let tests read lastHeaders, lastBody and
            // requestCount; the error routes below record nothing.
            server.record(req);
            res.set_content("plain answer", "application/json");
        });
        // The path lies under settings.apiBase, so calls here are the ones that should carry both
        // X-Authentication and X-Application.
        s.Post("/exchange/account/json-rpc/v1", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content(R"({"jsonrpc":"2.0","result":{}})", "application/json");
        });
        s.Post("/api/keepAlive", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            // The body carries the token, so the secrets test can check that the keepAlive and
            // logout answers handed to the caller no longer contain it.
            res.set_content(R"({"token":")" + kToken + R"(","product":"x","status":"SUCCESS","error":""})",
                            "application/json");
        });
        s.Post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content(R"({"token":")" + kToken + R"(","status":"SUCCESS","error":""})",
                            "application/json");
        });
        s.Get("/other", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content("other", "text/plain");
        });
        // A 400 with a JSON error body; the failure test expects this body in the log line and an
        // empty response.
        s.Post("/error400", [](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content(R"({"error":{"code":-32099,"message":"ANGX-0003"}})", "application/json");
        });
        // A 404 with no body, which httpGetErr must turn into "ERROR 404 not found".
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // A gateway's failure page, packed as the exchange packs its answers.
        s.Post("/busy", [](const httplib::Request&, httplib::Response& res) {
            // The body is well over 500 characters once unpacked (71 bytes of page plus 5000), so
            // the log must cut it; the CR, LF and tab in the page test the flattening onto one
            // line.
            res.status = 503;
            res.set_header("Content-Encoding", "gzip");
            res.set_content(
                compress("<html>\r\n<body>Service\tUnavailable: the exchange is busy</body>\r\n</html>" +
                             patterned(5000),
                         15 + 16),
                "text/html");
        });
        // Packed without saying so, and a body that is not text at all.
        s.Post("/busyUnannounced", [](const httplib::Request&, httplib::Response& res) {
            // Gzip bytes sent without a Content-Encoding header; the error-answer test still
            // expects the unpacked JSON in the log.
            res.status = 503;
            res.set_content(compress("{\"error\":\"busy\"}", 15 + 16), "application/json");
        });
        s.Post("/busyBinary", [](const httplib::Request&, httplib::Response& res) {
            res.status = 502;
            res.set_content(std::string("bad\x01\xFF\xFEgateway", 13), "application/octet-stream");
        });
        // Answers only when the test ends (or after two minutes): later than any time-out of a call.
        auto slow = [this](const httplib::Request&, httplib::Response& res) {
            // The handler blocks until TearDown sets slowReleased, or two minutes pass, so every
            // time-out of a call fires first.
            std::unique_lock lock(slowMutex);
            slowCv.wait_for(lock, std::chrono::minutes(2), [this] { return slowReleased; });
            res.set_content("late", "text/plain");
        };
        s.Get("/slow", slow);
        s.Post("/slow", slow);
        s.Get("/empty",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        // The server must be started before base() gives the address the settings below are built
        // from.
        server.start();
        BridgeSettings settings;
        settings.apiBase = server.base() + "/exchange/";
        settings.keepAliveUrl = server.base() + "/api/keepAlive";
        settings.logoutUrl = server.base() + "/api/logout";
        settings.applicationKey = "ApjSxlKcfLsfyh24";
        // The IMG method writes its bitmaps under this temporary folder, and the image test checks
        // that no name leads outside it.
        settings.silksFolder = silks.path();
        ConfigureBridge(settings);
        RegisterSessionToken(kToken);
    }
    void TearDown() override {
        {
            std::lock_guard lock(slowMutex);
            slowReleased = true;
        }
        slowCv.notify_all();
        server.stop();
    }

    // Builds a call to this server with the hang-guard time-outs and four connection groups; tests
    // change single fields afterwards, for example url, groups or logEnabled.
    HttpGetCall call(std::string method, std::string path, std::string headers = "") {
        HttpGetCall c;
        c.method = std::move(method);
        c.url = server.base() + path;
        c.headers = std::move(headers);
        // Only a hang reaches these: a call of a test about anything but time-outs must not time
        // out on a busy machine (those tests set their own, and compare with these).
        c.timeout1 = tarvolen::test::kHangGuardMs;
        c.timeout2 = tarvolen::test::kHangGuardMs;
        // Four groups lets a call through; RefusedBeforeAnyRequest sets 0 to show the bridge
        // refuses a call without a connection group.
        c.groups = 4;
        return c;
    }

    LoopbackServer server;
    TempDir silks;
    std::mutex slowMutex;
    std::condition_variable slowCv;
    bool slowReleased = false;
};

TEST_F(BridgeTest, SuccessfulGetWithoutLoggingGivesTheBareMarker) {
    auto r = HttpGet(call("GET", "/text"));
    // Without logEnabled the log is only the success marker followed by a blank line.
    EXPECT_EQ(r.log, "RESULT=OK\r\n\r\n");
    ASSERT_TRUE(r.response);
    EXPECT_EQ(*r.response, "plain answer");
    EXPECT_TRUE(r.ok());
}

TEST_F(BridgeTest, SuccessfulCallWithLoggingStartsWithTheMarkerAndListsItsSteps) {
    auto c = call("POST", "/exchange/account/json-rpc/v1", "Accept-Encoding:gzip, deflate");
    c.request = R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})";
    c.logEnabled = true;
    auto r = HttpGet(c);
    ASSERT_TRUE(r.log.starts_with("RESULT=OK\r\n")) << r.log;
    // These fragments are matched as the bridge writes them, including "istance" and "lenght". The
    // 64 in the write step is the length of c.request: the JSON above is exactly 64 characters.
    for (const char* text : {" method=POST", "servicepoint_groups=4", " new HttpRet", " start",
                             " Re.ConnectionGroupName=", " BeginPOSTRequestStream",
                             " postStream.Write lenght=64", " response completed", " completed"})
        EXPECT_NE(r.log.find(text), std::string::npos) << text << "\n" << r.log;
    EXPECT_TRUE(r.log.ends_with("\r\n\r\n"));
    // The server must receive the request body unchanged.
    EXPECT_EQ(server.lastBody(), c.request);
}

TEST_F(BridgeTest, SessionHeadersGoOnlyWhereTheyBelong) {
    struct Case {
        std::string method, path;
        bool auth, app;
    } cases[] = {
        {"POST", "/exchange/account/json-rpc/v1", true, true},
        {"POST", "/api/keepAlive", true, false},
        {"POST", "/api/logout", true, false},
        {"GET", "/other", false, false},
    };
    for (const auto& k : cases) {
        auto r = HttpGet(call(k.method, k.path));
        ASSERT_TRUE(r.ok()) << k.path << r.log;
        auto h = server.lastHeaders();
        EXPECT_EQ(header(h, "X-Authentication"), k.auth ? kToken : "<none>") << k.path;
        EXPECT_EQ(header(h, "X-Application"), k.app ? "ApjSxlKcfLsfyh24" : "<none>") << k.path;
        // Every call, GET included, carries this Content-Type, and none carries an Expect header.
        EXPECT_EQ(header(h, "Content-Type"), "text/xml; charset=UTF-8;");
        EXPECT_EQ(header(h, "Expect"), "<none>");
    }
    // The prefix is compared with its letter case.
    auto c = call("POST", "/exchange/account/json-rpc/v1");
    // No route matches the upper-case path, so this call records nothing and the count stays at
    // the four cases above.
    c.url = server.base() + "/EXCHANGE/account/json-rpc/v1";
    HttpGet(c);
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(BridgeTest, HeaderStringForms) {
    // The header string is split at '|'. Surrounding spaces are trimmed, the empty entry between
    // "||" is skipped, and a lower-case name still reaches the server as Accept.
    auto r = HttpGet(call("GET", "/other", " accept:application/json ||X-Extra:a:b|"));
    ASSERT_TRUE(r.ok()) << r.log;
    auto h = server.lastHeaders();
    EXPECT_EQ(header(h, "Accept"), "application/json");
    EXPECT_EQ(header(h, "X-Extra"), "a");  // a value is cut at its colon
    // A CR or LF in the header string refuses the call before any request is made: there is no
    // response at all, and the log has only the setup line.
    auto bad = HttpGet(call("GET", "/other", "X-Bad:a\r\nX-Injected:1"));
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.response.has_value());
    EXPECT_NE(bad.log.find(" New istance "), std::string::npos);
}

TEST_F(BridgeTest, FailuresLeaveTheLinesTheProcessorClassifies) {
    // HTTP 400 with a body: the body stands in the log, the response is empty.
    auto bad = HttpGet(call("POST", "/error400"));
    EXPECT_FALSE(bad.ok());
    // After an HTTP error with a body the response exists but is empty; the body is shown in the
    // log line instead.
    ASSERT_TRUE(bad.response);
    EXPECT_EQ(*bad.response, "");
    EXPECT_NE(
        bad.log.find(
            R"( even_BeginGetResponse response error=HTTP 400 Bad Request: {"error":{"code":-32099,"message":"ANGX-0003"}} | )"),
        std::string::npos)
        << bad.log;
    EXPECT_EQ(httpGetErr(bad.log), "ERROR");

    auto missing = HttpGet(call("GET", "/missing"));
    EXPECT_EQ(httpGetErr(missing.log), "ERROR 404 not found") << missing.log;

    auto c = call("GET", "/x");
    // A name under .invalid never resolves, so this call fails in the response step without
    // reaching any server.
    c.url = "https://no-such-host.invalid/x";
    auto unresolved = HttpGet(c);
    EXPECT_FALSE(unresolved.ok());
    EXPECT_NE(unresolved.log.find(" even_BeginGetResponse error="), std::string::npos) << unresolved.log;
    EXPECT_EQ(httpGetErr(unresolved.log), "ERROR could not be resolved") << unresolved.log;

    auto empty = HttpGet(call("GET", "/empty"));
    EXPECT_FALSE(empty.ok());
    // An empty answer body counts as a failure, and the log is only the line ending.
    EXPECT_EQ(empty.log, "\r\n");
}

// An error answer is logged with its status and as readable text: unpacked, on one line, cut
// to a length a reader takes in.
TEST_F(BridgeTest, ErrorAnswerIsLoggedWithItsStatusAndReadableText) {
    const std::string page = "<html>\r\n<body>Service\tUnavailable: the exchange is busy</body>\r\n</html>";
    // The CRLF pairs become one space each and the tab becomes a space, so the 71-byte page shows
    // as 69 characters.
    const std::string shown = "<html> <body>Service Unavailable: the exchange is busy</body> </html>";
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/busy", " even_BeginGetResponse response error=HTTP 503 Service Unavailable: " + shown +
                      patterned(5000).substr(0, 500 - shown.size()) + "... (" +
                      std::to_string(page.size() + 5000) + " bytes in all) | "},
        {"/busyUnannounced",
         R"( even_BeginGetResponse response error=HTTP 503 Service Unavailable: {"error":"busy"} | )"},
        {"/busyBinary", " even_BeginGetResponse response error=HTTP 502 Bad Gateway: bad ??gateway | "},
    };
    for (const auto& k : cases) {
        // Without Accept-Encoding, so the test server sends its bodies as they are.
        auto r = HttpGet(call("POST", k.path));
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.log.find(k.expected), std::string::npos) << k.path << "\n" << r.log;
    }
}

TEST_F(BridgeTest, RequestTimeoutEndsTheCallInTime) {
    auto c = call("GET", "/slow");
    // timeout1 limits a GET's request phase. At 300 ms the call ends with "Request Timeout" long
    // before timeout2, which is the hang guard.
    c.timeout1 = 300;
    auto t0 = std::chrono::steady_clock::now();
    auto r = HttpGet(c);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.log.find("New istance error=Request Timeout | "), std::string::npos) << r.log;
    EXPECT_EQ(httpGetErr(r.log), "ERROR request timeout");
    EXPECT_LT(took, std::chrono::milliseconds(c.timeout2 / 2));  // long before the other time-out
}

TEST_F(BridgeTest, ResponseTimeoutOfAPost) {
    auto c = call("POST", "/slow");
    // For a POST the wait for the answer is bounded by timeout2. timeout1 is set to 20 s so that
    // only the 200 ms response time-out can end the call in under 10 s.
    c.timeout1 = 20000;
    c.timeout2 = 200;
    c.logEnabled = true;
    auto t0 = std::chrono::steady_clock::now();
    auto r = HttpGet(c);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.log.find(" Response Timeout\r\n"), std::string::npos) << r.log;
    EXPECT_TRUE(r.log.ends_with(" completed\r\n\r\n")) << r.log;
    EXPECT_EQ(httpGetErr(r.log), "ERROR response timeout");
    EXPECT_LT(took, std::chrono::milliseconds(c.timeout1 / 2));  // long before the other time-out
    // Without detailed logging the reason is still recorded.
    c.logEnabled = false;
    // The reason reaches the log even with logEnabled off, so httpGetErr can still classify the
    // failure.
    EXPECT_EQ(httpGetErr(HttpGet(c).log), "ERROR response timeout");
}

TEST_F(BridgeTest, RefusedPostConnectionFailsInTheBodyStep) {
    auto c = call("POST", "/x");
    // Nothing listens on this port, so the POST fails while opening the request stream. Its log
    // carries "Request Timeout", which httpGetErr reports as a request time-out.
    c.url = "http://127.0.0.1:" + std::to_string(tarvolen::test::closedPort()) + "/x";
    auto r = HttpGet(c);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.log.find(" even_BeginGetRequestStream error="), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Request Timeout"), std::string::npos);
}

TEST_F(BridgeTest, CompressedBodiesArriveWhole) {
    // 3 * 16384 = 49152 bytes, so the unpacked body fills exactly three 16384-byte reads, followed
    // by a read of 0 that ends the loop.
    const std::string exact = patterned(3 * 16384);
    const std::string odd = patterned(40000);
    auto& s = server.server();
    s.Get("/gzip-exact", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(compress(exact, 15 + 16), "application/octet-stream");
    });
    s.Get("/gzip-chunked", [&](const httplib::Request&, httplib::Response& res) {
        // The packed body is held in a shared_ptr because the provider lambda is copied and runs
        // after this handler returns.
        auto packed = std::make_shared<std::string>(compress(odd, 15 + 16));
        res.set_header("Content-Encoding", "gzip");
        res.set_chunked_content_provider("application/octet-stream",
                                         [packed](size_t offset, httplib::DataSink& sink) {
                                             if (offset >= packed->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             // Seven bytes per chunk, with a short sleep between
                                             // them, makes the client unpack from many small
                                             // pieces that split the gzip stream at odd places.
                                             size_t n = std::min<size_t>(7, packed->size() - offset);
                                             sink.write(packed->data() + offset, n);
                                             std::this_thread::sleep_for(std::chrono::microseconds(50));
                                             return true;
                                         });
    });
    s.Get("/deflate", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "deflate");
        // windowBits 15 without the +16 gives a zlib-wrapped stream, which is what the deflate
        // encoding sends here.
        res.set_content(compress(odd, 15), "application/octet-stream");
    });
    s.Get("/gzip-cut", [&](const httplib::Request&, httplib::Response& res) {
        std::string packed = compress(odd, 15 + 16);
        res.set_header("Content-Encoding", "gzip");
        // Only the first half of the gzip stream is sent, so unpacking cannot finish and the call
        // fails with an empty response.
        res.set_content(packed.substr(0, packed.size() / 2), "application/octet-stream");
    });

    auto c = call("GET", "/gzip-exact", "Accept-Encoding:gzip, deflate");
    c.logEnabled = true;
    auto r = HttpGet(c);
    ASSERT_TRUE(r.ok()) << r.log;
    EXPECT_TRUE(*r.response == exact) << r.response->size();
    size_t blocks = 0;
    for (size_t p = r.log.find(" readBuffer(16384)"); p != std::string::npos;
         p = r.log.find(" readBuffer(16384)", p + 1))
        ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_NE(r.log.find(" readBuffer(0)"), std::string::npos);

    // No Accept-Encoding header is sent here, yet the gzip body must still arrive unpacked.
    auto chunked = HttpGet(call("GET", "/gzip-chunked"));
    ASSERT_TRUE(chunked.ok()) << chunked.log;
    EXPECT_TRUE(*chunked.response == odd) << chunked.response->size();

    auto deflated = HttpGet(call("GET", "/deflate"));
    ASSERT_TRUE(deflated.ok()) << deflated.log;
    EXPECT_TRUE(*deflated.response == odd) << deflated.response->size();

    auto cut = HttpGet(call("GET", "/gzip-cut"));
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(*cut.response, "");
}

TEST_F(BridgeTest, AnAnswerAboveTheLimitFailsTheCallAlsoWhenItIsCompressed) {
    auto& s = server.server();
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1536 * 1024, 'p'), "text/plain");
    });
    // Packed once, before the calls: packing 64 MB takes seconds on a busy machine.
    auto bomb = std::make_shared<const std::string>(compress(std::string(64 * 1024 * 1024, '\0'), 15 + 16));
    s.Get("/bomb", [bomb](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(*bomb, "application/octet-stream");
    });
    s.Get("/fits", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000 * 1024, 'f'), "text/plain");
    });
    // The limit is 1 MiB = 1048576 bytes: /plain sends 1536 KiB and /bomb unpacks to 64 MiB, both
    // over it, while /fits sends 1000 KiB = 1024000 bytes, under it.
    SetMaxAnswerBytes(1024 * 1024);
    for (const char* path : {"/plain", "/bomb"}) {
        auto r = HttpGet(call("GET", path, "Accept-Encoding:gzip, deflate"));
        EXPECT_FALSE(r.ok()) << path;
        EXPECT_NE(r.log.find("The answer is larger than the limit of 1 MB"), std::string::npos)
            << path << r.log;
        // value_or("-") makes a missing response count as size 1, so this checks that the response
        // is present and empty.
        EXPECT_EQ(r.response.value_or("-").size(), 0u) << path;
    }
    auto fits = HttpGet(call("GET", "/fits"));
    // The limit is process-wide, so it is restored right after the last call; the loop above uses
    // only EXPECT, so this line is always reached.
    SetMaxAnswerBytes(kDefaultMaxAnswerBytes);
    EXPECT_TRUE(fits.ok()) << fits.log;
    EXPECT_EQ(fits.response->size(), 1000u * 1024);
}

// A huge answer, or a packed one that unpacks to a huge text, is held outside the C library's heaps
// (which a thread that reads one would otherwise keep it in once freed): its blocks rest once the
// caller lets it go and are then given back, by the block giver's thread, holding up no thread that
// allocates. An ordinary answer stays in the heaps.
TEST_F(BridgeTest, AHugeAnswerIsHeldOutsideTheHeapsAndGivenBackOnceFreed) {
    namespace core = tarvolen::core;
    auto& s = server.server();
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(core::kLargeAnswerBytes, 'h'), "text/plain");
    });
    // 6 MiB of spaces; the ASSERT below keeps the packed form under 1% of kLargeAnswerBytes, so
    // only the unpacked text is large and the transfer itself is small.
    auto packed = std::make_shared<const std::string>(compress(std::string(6 << 20, ' '), 15 + 16));
    ASSERT_LT(packed->size(), core::kLargeAnswerBytes / 100);
    s.Get("/packed", [packed](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(*packed, "application/octet-stream");  // (a text type the server would pack again)
    });
    // The block giver's thread must be running for the give-back counted below to complete.
    core::StartBlockGiver();

    {
        const HttpGetResult r = HttpGet(call("GET", "/text"));
        ASSERT_TRUE(r.ok());
        // An answer of normal size must come from the ordinary heap; the block closes its result
        // before the large calls.
        EXPECT_FALSE(core::IsMappedBlock(r.response->data()));
    }
    for (const char* path : {"/huge", "/packed"}) {
        HttpGetResult r = HttpGet(call("GET", path, "Accept-Encoding:gzip, deflate"));
        ASSERT_TRUE(r.ok()) << path << r.log;
        EXPECT_GE(r.response->size(), core::kLargeAnswerBytes) << path;
        EXPECT_TRUE(core::IsMappedBlock(r.response->data())) << path;
        // Dropping the answer must leave its blocks marked for giving back later, and the giver
        // thread must then clear that mark on its own.
        r = {};
        EXPECT_TRUE(core::GiveBacksMade().later) << path;
        EXPECT_TRUE(tarvolen::test::WaitUntil([] { return !core::GiveBacksMade().later; })) << path;
    }
}

TEST_F(BridgeTest, ImageIntoTheSilksFolderAndAsBase64) {
    const std::string png = pngOf(100, 80);
    server.server().Get("/silk.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "image/png");
    });

    auto c = call("IMG", "/silk.png");
    // For IMG the request holds the target file name; the trailing CRLF must not become part of
    // it.
    c.request = (silks.path() / "123456.bmp").string() + "\r\n";
    auto r = HttpGet(c);
    ASSERT_TRUE(r.ok()) << r.log;
    // On success the IMG answer is "1" and the bitmap is on disk.
    EXPECT_EQ(*r.response, "1");
    std::ifstream in(silks.path() / "123456.bmp", std::ios::binary);
    std::string bmp((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // The bitmap written to the folder is 26 by 21 pixels, while IMGB64 below keeps the source's
    // 100 by 80. The height is compared as an absolute value because a BMP may store it negative
    // for top-down rows.
    EXPECT_EQ(le32(bmp, 18), 26);
    EXPECT_EQ(std::abs(le32(bmp, 22)), 21);

    // A relative name lands in the silks folder too.
    c.request = "rel.bmp";
    ASSERT_TRUE(HttpGet(c).ok());
    EXPECT_TRUE(std::filesystem::exists(silks.path() / "rel.bmp"));

    // A path climbing out of the folder, a relative one doing the same, and an absolute one
    // elsewhere must each fail and leave no file behind.
    for (std::string evil : {(silks.path() / ".." / "escape.bmp").string(), std::string("../escape.bmp"),
                             std::string("/tmp/escape-silk.bmp")}) {
        c.request = evil;
        auto refused = HttpGet(c);
        EXPECT_FALSE(refused.ok()) << evil;
        EXPECT_NE(refused.log.find(" even_BeginGetResponseIMG error="), std::string::npos) << refused.log;
    }
    EXPECT_FALSE(std::filesystem::exists(silks.path().parent_path() / "escape.bmp"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escape-silk.bmp"));

    auto b64 = HttpGet(call("IMGB64", "/silk.png"));
    ASSERT_TRUE(b64.ok()) << b64.log;
    // IMGB64 returns the bitmap as base64 text instead of writing a file; decoding it must give a
    // BMP with the full 100 by 80 size.
    std::string decoded = base64Decode(*b64.response);
    EXPECT_EQ(decoded.substr(0, 2), "BM");
    EXPECT_EQ(le32(decoded, 18), 100);
    EXPECT_EQ(std::abs(le32(decoded, 22)), 80);

    server.server().Get("/not-image", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    // A body that is not an image fails the IMGB64 call in its response step.
    auto notImage = HttpGet(call("IMGB64", "/not-image"));
    EXPECT_FALSE(notImage.ok());
    EXPECT_NE(notImage.log.find(" even_BeginGetResponseIMGB64 error="), std::string::npos);
}

TEST_F(BridgeTest, SecretsNeverReachTheLog) {
    auto c = call("POST", "/api/keepAlive", "Accept:application/json");
    c.logEnabled = true;
    auto r = HttpGet(c);
    ASSERT_TRUE(r.ok()) << r.log;
    // Even with detailed logging on, neither the session token nor the application key may appear
    // in the log of a session call.
    EXPECT_EQ(r.log.find(kToken), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ApjSxlKcfLsfyh24"), std::string::npos);

    auto out = HttpGet(call("POST", "/api/logout", "Accept:application/json"));
    ASSERT_TRUE(out.ok());
    // The logout answer reaches the caller without the token its body held, but with the rest of
    // the body, such as the status.
    EXPECT_EQ(out.response->find(kToken), std::string::npos) << *out.response;
    EXPECT_NE(out.response->find("SUCCESS"), std::string::npos);

    auto p = call("POST", "/exchange/account/json-rpc/v1");
    p.logEnabled = true;
    // The proxy points at a closed port, so the call fails, but its logged settings must still
    // mask the proxy password as ***.
    p.proxyUrl = "http://127.0.0.1:" + std::to_string(tarvolen::test::closedPort());
    p.proxyUid = "proxyuser";
    p.proxyPwd = "Pr0xySecret";
    auto viaProxy = HttpGet(p);
    EXPECT_FALSE(viaProxy.ok());
    EXPECT_NE(viaProxy.log.find("ProxyPwd=***"), std::string::npos) << viaProxy.log;
    EXPECT_EQ(viaProxy.log.find("Pr0xySecret"), std::string::npos);
    EXPECT_EQ(viaProxy.log.find(kToken), std::string::npos);
}

TEST_F(BridgeTest, ProxyIsUsedWithCredentialsOnlyWhenBothAreGiven) {
    LoopbackServer proxy;
    std::string seenAuth, seenTarget;
    std::mutex m;
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        seenAuth = header(req.headers, "Proxy-Authorization");
        seenTarget = req.target;
        res.set_content("via proxy", "text/plain");
    });
    proxy.start();
    auto c = call("GET", "/text");
    // Port 1 on the loopback address is only the target named to the proxy; the answer must come
    // from the proxy.
    c.url = "http://127.0.0.1:1/through";
    c.proxyUrl = proxy.base();
    c.proxyUid = "user";
    c.proxyPwd = "pw";
    auto r = HttpGet(c);
    ASSERT_TRUE(r.ok()) << r.log;
    EXPECT_EQ(*r.response, "via proxy");
    // With both uid and password set, the bridge sends Basic credentials built from them.
    EXPECT_EQ(seenAuth, "Basic dXNlcjpwdw==");
    // With the password empty the proxy is still used, but no Proxy-Authorization header is sent.
    c.proxyPwd = "";
    ASSERT_TRUE(HttpGet(c).ok());
    EXPECT_EQ(seenAuth, "<none>");
    proxy.stop();
}

TEST_F(BridgeTest, RefusedBeforeAnyRequest) {
    struct Case {
        std::string method, url;
        int groups;
    } cases[] = {
        {"GET", "http://example.com/plain", 4},  // plain http off the loopback
        {"post", "", 4},                         // the method is compared exactly
        {"POST", "", 0},                         // no connection group
        {"GET", "ftp://127.0.0.1/x", 4},
    };
    for (auto k : cases) {
        auto c = call(k.method, "/other");
        if (!k.url.empty()) c.url = k.url;
        c.groups = k.groups;
        auto t0 = std::chrono::steady_clock::now();
        auto r = HttpGet(c);
        EXPECT_FALSE(r.ok()) << k.method << " " << k.url;
        EXPECT_FALSE(r.response.has_value());
        EXPECT_NE(r.log.find(" New istance "), std::string::npos) << r.log;
        // Half of the hang guard proves that the refusal did not wait on any time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(c.timeout1 / 2));
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // An API call with connection settings that cannot apply makes no request.
    auto api = call("POST", "/exchange/account/json-rpc/v1");
    api.groups = 0;
    api.logEnabled = true;
    auto r = HttpGet(api);
    EXPECT_FALSE(r.ok());
    // With groups 0 the API call stops before the request object is made, so " new HttpRet" is
    // missing from the detailed log.
    EXPECT_EQ(r.log.find(" new HttpRet"), std::string::npos);
    EXPECT_EQ(server.requestCount(), 0u);
}

// The connection closes after the server has taken (and acted on) a request and before any answer
// went back: the HTTP client sends it again by itself on a new connection. A call the exchange would
// carry out twice goes out once and fails as one whose answer was lost; the others go out again and
// are answered.
TEST_F(BridgeTest, ACallThatMustNotGoOutTwiceIsNotSentAgainWhenItsConnectionClosesUnanswered) {
    // copies is how many request bodies with the case's marker the proxy forwarded: 1 means the
    // call was not resent, and 2 means the HTTP client sent it again.
    const struct {
        const char* name;
        std::string params;
        int copies;  // that reached the server
    } cases[] = {
        {"cancelOrders, part of an order", R"("instructions":[{"betId":"1","sizeReduction":2.00}])", 1},
        {"cancelOrders, whole orders", R"("instructions":[{"betId":"1"}])", 2},
        {"placeOrders with its customer reference", R"("customerRef":"T1-2","instructions":[])", 2},
        {"placeOrders without a customer reference", R"("instructions":[])", 1},
        {"placeOrders with an empty customer reference", R"("customerRef": "","instructions":[])", 1},
        // The copy of a move made already is refused, and the refusal would stand as its answer.
        {"replaceOrders", R"("instructions":[{"betId":"1","newPrice":3.5}])", 1},
    };
    // The proxy forwards to the fixture server and can cut the connection after a chosen request
    // reaches the server, before its answer returns.
    DroppingProxy proxy(server.port());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = "case-" + std::to_string(++n);
        // The method name is the text before the first comma, then before the first space.
        // "cancelOrders, whole orders" gives "cancelOrders", and "placeOrders with its customer
        // reference" has no comma, so find gives npos, the whole string is kept, and the space cut
        // gives "placeOrders".
        const std::string method = std::string(c.name).substr(0, std::string(c.name).find(','));
        const std::string name = method.substr(0, method.find(' '));
        HttpGetCall warm = call("POST", "/exchange/account/json-rpc/v1");
        warm.url = proxy.base() + "/exchange/account/json-rpc/v1";
        warm.request = R"({"jsonrpc":"2.0","method":"AccountAPING/v1.0/getAccountFunds"})";
        // The warm-up call leaves an open connection through the proxy, so the tested call reuses
        // it; that reuse is what makes the client resend the call after the drop.
        ASSERT_TRUE(HttpGet(warm).ok());  // opens the connection the call goes out on
        proxy.dropAfter(marker);
        HttpGetCall c1 = warm;
        c1.logEnabled = true;
        c1.request = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/)" + name +
                     R"(","params":{"marketId":")" + marker + R"(",)" + c.params + "}}";
        const HttpGetResult r = HttpGet(c1);
        int copies = 0;
        for (const std::string& body : proxy.bodies()) copies += body.find(marker) != std::string::npos;
        EXPECT_EQ(copies, c.copies);
        // SafeToSendTwice must agree with what happened on the wire for the same method name and
        // request body.
        EXPECT_EQ(SafeToSendTwice(name, c1.request), c.copies == 2);
        if (c.copies == 1) {
            EXPECT_FALSE(r.ok()) << r.log;
            EXPECT_NE(
                r.log.find(name + " lost its answer: the connection closed before an answer came; not sent "
                                  "again"),
                std::string::npos)
                << r.log;
            // An answer lost, not a request that never went out.
            EXPECT_EQ(httpGetErr(r.log), "ERROR") << r.log;
        } else {
            EXPECT_TRUE(r.ok()) << r.log;
            EXPECT_NE(r.log.find(name + " went out 2 times"), std::string::npos) << r.log;
        }
    }
}

TEST_F(BridgeTest, ManyThreadsAtOnce) {
    std::atomic<int> good{0};
    std::mutex m;
    std::string firstBad;
    std::vector<std::thread> threads;
    // Twelve threads make 15 calls each, 180 in all, alternating POST to the API route and GET to
    // /text.
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                auto r =
                    HttpGet(call(i % 2 ? "GET" : "POST", i % 2 ? "/text" : "/exchange/account/json-rpc/v1"));
                if (r.ok()) {
                    ++good;
                } else {
                    std::lock_guard lock(m);
                    // Only the first failing log is kept, under the mutex, so the final check can
                    // print it.
                    if (firstBad.empty()) firstBad = r.log;
                }
                // One thread registers the token again mid-run, so registration overlaps calls
                // made on the other threads.
                if (i == 7 && t == 3) RegisterSessionToken(kToken);
            }
        });
    for (auto& th : threads) th.join();
    // Every call must succeed; the message shows the first failure's log if not.
    EXPECT_EQ(good.load(), 12 * 15) << firstBad;
}

}  // namespace

TEST(BridgeSettingsFor, AddressesFromTheSettings) {
    BridgeSettings b = BridgeSettingsFor("https://api.betfair.com/exchange/betting/json-rpc/v1",
                                         "https://identitysso.betfair.com/", "", "/s");
    EXPECT_EQ(b.apiBase, "https://api.betfair.com/");
    EXPECT_EQ(b.keepAliveUrl, "https://identitysso.betfair.com/api/keepAlive");
    EXPECT_EQ(b.logoutUrl, "https://identitysso.betfair.com/api/logout");
    EXPECT_EQ(b.applicationKey, kShippedApplicationKey);
    // A loopback address with a port keeps that port in the API base.
    EXPECT_EQ(BridgeSettingsFor("http://127.0.0.1:4711/exchange/betting/json-rpc/v1", "", "k", "").apiBase,
              "http://127.0.0.1:4711/");
}

// Each https call checks the peer against a certificate store; the first one of a run
// names the store in the log, and without one the call fails with a text that says so.
TEST(CertificateStore, NamedAtTheFirstHttpsCallAndAMissingOneFailsTheCall) {
    namespace transport = tarvolen::core::exchange::transport;
    std::vector<std::string> lines;
    // The sink gathers every log event's text, so the test can count how often the store is named
    // across calls.
    const int sink =
        tarvolen::core::addLogSink([&](const tarvolen::core::LogEvent& e) { lines.emplace_back(e.text); });
    HttpGetCall c;
    c.method = "GET";
    c.url = "https://127.0.0.1:9/nothing";  // never reached
    c.timeout1 = 2000;

    // A store whose file and folder do not exist must make each https call fail with this message,
    // while naming it in the event log only once.
    transport::SetCertificateStore(
        transport::CertificateStore{"/no/such/store/ca-certificates.crt", "/no/such/certs"});
    for (int i = 0; i < 2; ++i) {
        const HttpGetResult r = HttpGet(c);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.log.find("No certificate store"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("/no/such/store/ca-certificates.crt"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("ca-certificates provides them"), std::string::npos) << r.log;
    }
    ASSERT_EQ(lines.size(), 1u);  // once per run, not once per call
    EXPECT_TRUE(lines[0].starts_with("ERROR: HTTPS: No certificate store")) << lines[0];

    // A store that exists is named and the call goes on to the network (nothing listens).
    TempDir dir;
    const std::string bundle = dir.file("bundle.crt");
    // The bundle file holds only a newline; it exists, so it is named and the call proceeds.
    std::ofstream(bundle) << "\n";
    transport::SetCertificateStore(transport::CertificateStore{bundle, ""});
    const HttpGetResult r = HttpGet(c);
    EXPECT_EQ(r.log.find("certificate store"), std::string::npos) << r.log;
    // Setting a new store names it once more, making the second line in the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "HTTPS: certificates are checked against the store file " + bundle + ", folder (none)");

    // The built-in store of this machine (the package ca-certificates) is what runs use.
    transport::SetCertificateStore(std::nullopt);
    EXPECT_EQ(transport::CurrentCertificateStore().file, "/etc/ssl/certs/ca-certificates.crt");
    // The sink captures lines by reference, so it is removed before lines goes out of scope.
    tarvolen::core::removeLogSink(sink);
}

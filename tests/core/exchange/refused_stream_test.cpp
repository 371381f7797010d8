// HTTP/2 against a minimal loopback server: a request whose stream the server refused unprocessed
// (REFUSED_STREAM) goes out again on a new connection, also one that must not go out twice, since
// the server never acted on it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exchange/transport.h"

namespace transport = tarvolen::core::exchange::transport;

namespace {

// An HTTP/2 server over plain TCP, spoken to with prior knowledge (no TLS, no upgrade), on a free
// loopback port. It takes each request whole, refuses the stream of the first `refuse` requests
// (RST_STREAM REFUSED_STREAM) and answers the others 200 "ok".
class Http2Server {
  public:
    explicit Http2Server(size_t refuse) : refuse_(refuse) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_, 8);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                open_.push_back(fd);
                threads_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~Http2Server() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/call"; }
    // The bodies of the requests that came in whole, in order.
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

  private:
    static constexpr uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kGoAway = 0x7;
    static constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8;

    static bool readAll(int fd, std::string& out, size_t n) {
        out.resize(n);
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    static void frame(int fd, uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
        std::string out;
        out += char(payload.size() >> 16);
        out += char(payload.size() >> 8);
        out += char(payload.size());
        out += char(type);
        out += char(flags);
        for (int shift : {24, 16, 8, 0}) out += char(stream >> shift);
        out += payload;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    void serve(int fd) {
        std::string in;
        if (readAll(fd, in, 24) && in == std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24)) {
            frame(fd, kSettings, 0, 0, "");
            std::map<uint32_t, std::string> streams;
            std::string head, payload;
            while (readAll(fd, head, 9)) {
                const auto byte = [&](size_t i) { return uint32_t(uint8_t(head[i])); };
                const uint32_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
                const uint8_t type = uint8_t(head[3]), flags = uint8_t(head[4]);
                const uint32_t stream = (byte(5) & 0x7f) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
                if (!readAll(fd, payload, length) || type == kGoAway) break;
                if (type == kSettings && !(flags & kAck)) frame(fd, kSettings, kAck, 0, "");
                if (type == kHeaders) streams[stream];
                if (type == kData) {
                    size_t pad = 0, at = 0;
                    if ((flags & kPadded) && !payload.empty()) pad = uint8_t(payload[at++]);
                    streams[stream] +=
                        payload.substr(at, payload.size() - at - std::min(pad, payload.size() - at));
                }
                if ((type == kHeaders || type == kData) && (flags & kEndStream))
                    requestCameIn(fd, stream, streams[stream]);
            }
        }
        finish(fd);
    }
    void requestCameIn(int fd, uint32_t stream, const std::string& body) {
        bool refuse = false;
        {
            std::lock_guard lock(mutex_);
            refuse = bodies_.size() < refuse_;
            bodies_.push_back(body);
        }
        if (refuse)
            frame(fd, kRstStream, 0, stream, std::string("\0\0\0\x7", 4));  // REFUSED_STREAM
        else {
            frame(fd, kHeaders, kEndHeaders, stream, "\x88");  // :status 200, from the static table
            frame(fd, kData, kEndStream, stream, "ok");
        }
    }
    void finish(int fd) {
        std::lock_guard lock(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    const size_t refuse_;
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::vector<std::string> bodies_;
};

transport::Request post(const std::string& url, const std::string& body) {
    transport::Request r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    r.sendOnce = true;
    r.http2PriorKnowledge = true;
    r.timeoutMs = 20000;  // guards against a hang only
    return r;
}

// A refused stream: libcurl sends the request again on a new connection, and so it may, though the
// request must go out once. The refused copy is not counted: the server never acted on it.
TEST(RefusedStream, ARequestThatMustGoOutOnceGoesOutAgainWhenItsStreamWasRefusedUnprocessed) {
    Http2Server server(1);
    // On a new connection: on a reused one libcurl 7.88 does not tell a refused stream from a
    // connection that closed, and the copy is held back.
    transport::closeThreadConnections();
    const transport::Response r = transport::perform(post(server.url(), "move-1"));
    EXPECT_EQ(r.failure, transport::Failure::None) << r.message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_FALSE(r.notSentAgain);
    EXPECT_EQ(r.sends, 1);
    EXPECT_EQ(server.bodies(), (std::vector<std::string>{"move-1", "move-1"}));
}

}  // namespace

/*
 * Relays HTTP requests from loopback clients to a target server, with the option of closing a
 * client's connection once a request has been forwarded. An acceptor thread takes each client
 * connection and starts a serving thread for it. That thread parses each request by hand, records
 * its body under the shared mutex, forwards it through a new httplib client, and writes a rebuilt
 * answer back. The drop text and count set by dropAfter are shared by all connections. The
 * destructor stops accepting first, then shuts down open connections so blocked reads return, then
 * joins the serving threads.
 */
#pragma once
// A loopback HTTP/1.1 relay in front of another loopback server, for the tests of a dropped
// connection. It passes every request on and the answer back, keeping the client's connection
// open between requests, but it can close the connection after it has passed a request on and
// before any answer went back: the request took effect, and the client saw nothing of it.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvolen::test {

class DroppingProxy {
  public:
    // `targetPort`: the loopback port of the server the requests go to.
    explicit DroppingProxy(int targetPort) : targetPort_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The port was left at zero, so the kernel chose a free one; getsockname reads back which.
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_, 16);
        // Started last, once the socket is listening, so accept has something to wait on.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DroppingProxy() {
        // Set before the shutdown so that, when accept fails, the loop ends instead of retrying.
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        // Shutting a connection down wakes its serve thread, which then calls finish and takes the
        // mutex. The threads are therefore swapped out under the lock and joined after it is
        // released; joining while holding the lock would deadlock.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    DroppingProxy(const DroppingProxy&) = delete;
    DroppingProxy& operator=(const DroppingProxy&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The next `times` requests whose body holds `text` are passed on, then their connection closed.
    void dropAfter(std::string text, int times = 1) {
        std::lock_guard lock(mutex_);
        dropText_ = std::move(text);
        drops_ = times;
    }
    // The bodies of the requests that came in, in order.
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // Counts every accepted connection, closed ones too, so a test can see that the client
    // reconnected after a drop.
    int connections() const { return connections_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            ++connections_;
            // The fd and its thread are registered under one lock, so the destructor's swap sees
            // both or neither.
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // One client connection: request after request until it closes or is dropped.
    void serve(int fd) {
        std::string in;
        char buf[8192];
        for (;;) {
            // Bytes left over from an earlier read may already hold the head of the next request.
            size_t head = in.find("\r\n\r\n");
            while (head == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return finish(fd);
                in.append(buf, size_t(n));
                head = in.find("\r\n\r\n");
            }
            // Keeps the request line and header lines, each ending in CRLF, so the search at each
            // step always finds an end.
            const std::string header = in.substr(0, head + 2);
            size_t length = 0;
            httplib::Headers headers;
            std::string method, path;
            {
                size_t at = header.find("\r\n");
                const std::string first = header.substr(0, at);
                method = first.substr(0, first.find(' '));
                // The path lies between the first and the last space: "POST /api/x HTTP/1.1" gives
                // "POST" and "/api/x".
                path = first.substr(method.size() + 1, first.rfind(' ') - method.size() - 1);
                while (at + 2 < header.size()) {
                    const size_t end = header.find("\r\n", at + 2);
                    const std::string line = header.substr(at + 2, end - at - 2);
                    at = end;
                    const size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    std::string lower = name;
                    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                    if (lower == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
                    // Plain answers back: the relay passes bytes on and knows no encoding.
                    if (lower != "content-length" && lower != "host" && lower != "connection" &&
                        lower != "accept-encoding")
                        headers.emplace(name, value);
                }
            }
            // Four is the length of the blank-line marker: with head 40 and length 10, 54 bytes
            // are needed.
            while (in.size() < head + 4 + length) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return finish(fd);
                in.append(buf, size_t(n));
            }
            const std::string body = in.substr(head + 4, length);
            // Removes only this request, keeping any following bytes for the next pass.
            in.erase(0, head + 4 + length);
            bool drop = false;
            {
                // The body is recorded and the drop decided under one lock, so the count falls
                // once per matching request, even across connections.
                std::lock_guard lock(mutex_);
                bodies_.push_back(body);
                if (drops_ > 0 && body.find(dropText_) != std::string::npos) {
                    --drops_;
                    drop = true;
                }
            }
            // A new outgoing connection for each request, while the client's own connection stays
            // open.
            httplib::Client target("127.0.0.1", targetPort_);
            target.set_read_timeout(30);
            std::string contentType = "application/json";
            for (const auto& [k, v] : headers)
                if (k == "Content-Type") contentType = v;
            auto res =
                method == "POST" ? target.Post(path, headers, body, contentType) : target.Get(path, headers);
            // The request has already reached the target, so a dropped one took effect; a failed
            // forward closes the connection the same way.
            if (drop || !res) return finish(fd);
            // Only Content-Type and Content-Length are sent back, so the client reads the body by
            // length off the kept connection.
            std::string out = "HTTP/1.1 " + std::to_string(res->status) +
                              " OK\r\nContent-Type: " + res->get_header_value("Content-Type") +
                              "\r\nContent-Length: " + std::to_string(res->body.size()) + "\r\n\r\n" +
                              res->body;
            for (size_t sent = 0; sent < out.size();) {
                // send may write only part of the answer; MSG_NOSIGNAL turns a closed client into
                // an error rather than SIGPIPE.
                const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return finish(fd);
                sent += size_t(n);
            }
        }
    }
    // Removes the fd from open_ before closing it, under the lock, so the destructor never shuts
    // down a number already closed and possibly reused.
    void finish(int fd) {
        std::lock_guard lock(mutex_);
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (*it != fd) continue;
            open_.erase(it);
            break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    int targetPort_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    // Guards open_, threads_, bodies_, dropText_ and drops_; mutable so bodies() can lock it.
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::vector<std::string> bodies_;
    std::string dropText_;
    int drops_ = 0;
};

}  // namespace tarvolen::test

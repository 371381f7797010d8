#pragma once
// A tiny HTTP server on a free loopback port, for the transport tests only.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tarvolen::test {

class LoopbackServer {
  public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }

    httplib::Server& server() { return server_; }

    // On a free port, or on `port` when given.
    void start(int port = 0) {
        // Short keep-alive so that stopping does not wait for idle client connections.
        server_.set_keep_alive_timeout(1);
        server_.set_keep_alive_max_count(1);
        if (port) {
            server_.bind_to_port("127.0.0.1", port);
            port_ = port;
        } else {
            port_ = server_.bind_to_any_port("127.0.0.1");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Records the headers of every request (thread-safe).
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.headers);
        bodies_.push_back(req.body);
        paths_.push_back(req.path);
    }
    httplib::Headers lastHeaders() {
        std::lock_guard lock(mutex_);
        return requests_.empty() ? httplib::Headers{} : requests_.back();
    }
    std::string lastBody() {
        std::lock_guard lock(mutex_);
        return bodies_.empty() ? std::string() : bodies_.back();
    }
    size_t requestCount() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<httplib::Headers> requests_;
    std::vector<std::string> bodies_;
    std::vector<std::string> paths_;
};

// A port with nothing listening on it.
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tarvolen::test

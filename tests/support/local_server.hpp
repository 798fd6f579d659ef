// LocalServer: an in-process HTTP or HTTPS server on 127.0.0.1 for client tests; it records every
// request as it arrived (raw target, headers, body, the connection it came on).
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace kmt::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent on the wire, still percent-encoded
    httplib::Headers headers;
    std::string body;  // set by routes that call NoteBody
    int remote_port = 0;

    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class LocalServer {
public:
    explicit LocalServer(bool tls = false) : tls_(tls) {
        if (tls_) {
            makeCertificate();
            server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->set_tcp_nodelay(true);
        server_->set_keep_alive_max_count(1000000);
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    ~LocalServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& Routes() { return *server_; }

    // Binds to a free port on loopback and serves on a thread; call after adding the routes.
    void Start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only reaches a server that is already accepting.
        while (!server_->is_running()) std::this_thread::yield();
    }

    std::string Scheme() const { return tls_ ? "https" : "http"; }
    std::string Port() const { return std::to_string(port_); }
    std::string BaseURL() const { return Scheme() + "://127.0.0.1:" + Port(); }
    // The server's self-signed certificate (HTTPS only), valid for 127.0.0.1 and
    // ::ffff:127.0.0.1: the second reaches this server without being taken for a loopback host.
    const std::string& CertPath() const { return cert_; }

    // The body is read after the request was recorded: a route hands it over here.
    void NoteBody(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
            if (it->remote_port == req.remote_port) {
                it->body = req.body;
                return;
            }
        }
    }

    std::vector<RecordedRequest> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : Requests()) targets.push_back(request.method + " " + request.target);
        return targets;
    }
    // The number of TCP connections the requests came on.
    size_t Connections() const {
        std::set<int> ports;
        for (const auto& request : Requests()) ports.insert(request.remote_port);
        return ports.size();
    }

private:
    void makeCertificate() {
        cert_dir_.emplace();
        cert_ = (cert_dir_->path() / "cert.pem").string();
        key_ = (cert_dir_->path() / "key.pem").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,IP:::ffff:127.0.0.1 -keyout " +
            key_ + " -out " + cert_ + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a certificate");
    }

    bool tls_;
    std::optional<TempDir> cert_dir_;
    std::string cert_, key_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace kmt::test

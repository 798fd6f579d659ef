// Request rate of the legacy client's device access read against a plain HTTP load generator
// (wrk, one connection, one thread) on the same path of the same server, in the same run.
//
//   threex_bench [--seconds N] [--standin PATH | --in-process]
//
// --seconds: rounds of one second each for the client and for wrk (default 3); the ratio is
// given for the totals and as the median of the rounds, which a busy machine disturbs less.
//
// By default it runs the stand-in legacy server (build/standin-server) when it is built, else an
// in-process server.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "entity/entity.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "support/standin_process.hpp"
#include "threex/threex.hpp"

namespace {

// Measures one read in two ways against the same local server: through the legacy client and
// through wrk. Main starts the server, opens the client, logs in a second time with a plain HTTP
// client to get a token for wrk, and looks for a device whose setting carries its own account. It
// then alternates rounds of both and compares their rates. The server objects are declared before
// the client, so the client is destroyed first, while its server still runs.
const std::string k_username = "admin";
const std::string k_password = "bench-secret";

// A minimal legacy server in this process, for when the stand-in is not built.
class InProcessServer {
public:
    // Registers the routes, binds the port and only then starts the listening thread. The
    // constructor returns once the server reports that it is running, so a caller can connect at
    // once.
    InProcessServer() {
        // Nagle's algorithm can hold back small packets, and such a delay would distort the rate
        // of these short answers.
        server_.set_tcp_nodelay(true);
        // The limit is far above what a run can send, so a connection is not closed after a number
        // of requests and reconnecting stays out of the measurement.
        server_.set_keep_alive_max_count(100000000);
        // The request is ignored, so any credentials get the same fixed token, and the routes
        // below do not check it either.
        server_.Post("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"talvikGateway":"bench-token"})", "application/json");
        });
        server_.Get("/api/users", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"username":"admin","authority":65537}])", "application/json");
        });
        server_.Get("/api/users/admin/preferences", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"topology_style":1}])", "application/json");
        });
        server_.Get("/api/sites/online", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"site_id":"site-1"}])", "application/json");
        });
        server_.Get("/api/devices", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"id":1,"ip":"10.0.0.1"}])", "application/json");
        });
        // The pattern takes any single path segment as the address, but the site must be the one
        // listed by the sites route. The answer has its own username and password with the global
        // account switched off, which is what the device search in main looks for.
        server_.Get(R"(/api/devices/ip/([^/]+)/access/site/site-1)", [](const httplib::Request&,
                                                                        httplib::Response& res) {
            res.set_content(
                R"([{"ip":"","site_id":"site-1","icmp_polling_interval":60,"snmp_polling_interval":60,)"
                R"("use_global_account":false,"username":"dev","password":"pw","snmp_username":"s",)"
                R"("snmp_password":"sp","snmp_port":161,"snmp_version":2,"read_community":"public",)"
                R"("write_community":"private","snmpv3_encryption_key":"k","telnet":23,"ssh":22,"http":80,"https":443}])",
                "application/json");
        });
        // Binding is separate from listening so that the port number is known before the thread
        // starts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~InProcessServer() {
        // Stopping comes first because it makes the listening call return; a join before it would
        // wait forever. The join itself is required, since destroying a joinable std::thread
        // terminates the program.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Runs wrk through the shell and picks the rate out of its output. The result is 0 when the pipe
// cannot be opened or no rate line appears, for example when wrk is not installed, and main then
// leaves the round out of the ratios.
double wrkRate(const std::string& url, const std::string& token, int seconds) {
    const std::string command = "wrk -c 1 -t 1 -d " + std::to_string(seconds) +
                                "s -H 'Authorization: " + token + "' '" + url + "' 2>&1";
    // wrk sizes its event loop for its own few descriptors: it must not inherit this process's
    // sockets, or its connection lands on a descriptor number it cannot watch.
    for (int fd = 3; fd < 4096; ++fd) {
        // A negative answer means the number is not an open descriptor. Counting starts at 3 to
        // leave the standard streams alone, and the flag acts only at exec, so this process keeps
        // using its sockets.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::getenv("KMT_BENCH_VERBOSE")) std::fputs(line, stderr);
        // The blank at the start of the format matches any amount of white space, including none.
        // Lines that do not fit leave rate at 0.
        if (std::sscanf(line, " Requests/sec: %lf", &rate) == 1) break;
    }
    ::pclose(pipe);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kmt;
    int seconds = 3;
    std::string standin = std::string(KMT_BINARY_DIR) + "/standin-server";
    // This default is settled before the options are read, and a later option overrides an earlier
    // one: --in-process followed by --standin PATH runs the process at PATH.
    bool in_process = !std::filesystem::exists(standin);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails this test and ends in the usage message.
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::stoi(argv[++i]);
        else if (arg == "--standin" && i + 1 < argc)
            standin = argv[++i], in_process = false;
        else if (arg == "--in-process")
            in_process = true;
        else {
            std::cerr << "usage: threex_bench [--seconds N] [--standin PATH | --in-process]\n";
            return 2;
        }
    }

    std::unique_ptr<test::StandinProcess> child;
    std::unique_ptr<InProcessServer> local;
    int port = 0;
    if (in_process) {
        local = std::make_unique<InProcessServer>();
        port = local->port();
    } else {
        child = std::make_unique<test::StandinProcess>(
            std::vector<std::string>{"--role", "legacy", "--quiet", "--password", k_password, "--username",
                                     k_username, "--generate", "devices=50,links=50,groups=5,events=5"},
            standin);
        if (!child->ok()) throw std::runtime_error(child->error());
        port = child->port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::cout << "server: " << (in_process ? "in-process" : standin) << " on " << base << std::endl;

    auto opened = threex::NewThreeX({threex::Scheme("http"), threex::Host("127.0.0.1"),
                                     threex::Port(std::to_string(port)), threex::Username(k_username),
                                     threex::Password(in_process ? "x" : k_password)});
    if (!opened) {
        std::cerr << "open: " << opened.error().message << "\n";
        return 1;
    }
    // A reference into the object that opened owns, so opened must stay alive for the rest of
    // main.
    auto& client = *opened.value();

    // A device with its own account, so that one read is one request, like wrk's.
    auto devices = client.GetAllDevices();
    // Three cases end here: a failed call, a null list and an empty one.
    if (!devices || !devices->has_value() || devices->value().empty()) {
        std::cerr << "no devices to read\n";
        return 1;
    }
    // Without cookies the login is carried by the Authorization header alone, which is also all
    // that wrk sends.
    auto raw = net::NewCurlClient({.cookies = false});
    auto login = raw->Do({.method = "POST",
                          .url = base + "/login",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"password":")" + (in_process ? std::string("x") : k_password) +
                                  R"(","username":")" + k_username + R"("})"});
    // A failed login is turned into a failed token result, so one check below covers both the
    // request and the decoding.
    auto token = login ? entity::Unmarshal<entity::TalvikToken>(login->body)
                       : Result<entity::TalvikToken>(login.error());
    if (!token) {
        std::cerr << "login for wrk: " << token.error().message << "\n";
        return 1;
    }
    // The first device is the fallback when the search finds none with its own account.
    std::string ip = devices->value().front().IP;
    for (const auto& device : devices->value()) {
        auto answer = raw->Do({.method = "GET",
                               .url = base + "/api/devices/ip/" + net::EscapePathSegment(device.IP) +
                                      "/access/site/" + net::EscapePathSegment(client.SiteID()),
                               .headers = {{"Authorization", token->TalvikGateway}}});
        // One device that cannot be read does not matter here, as any suitable one will do.
        if (!answer) continue;
        auto list = entity::Unmarshal<entity::List<entity::DeviceAccessSetting>>(answer->body);
        if (list && list->has_value() && !list->value().empty()) {
            const auto& setting = list->value().front();
            if (!setting.UseGlobalAccount && !setting.Username.empty() && !setting.Password.IsNull()) {
                ip = device.IP;
                break;
            }
        }
    }
    const std::string path = "/api/devices/ip/" + net::EscapePathSegment(ip) + "/access/site/" +
                             net::EscapePathSegment(client.SiteID());

    // Warm up, then alternate one-second rounds of the client and of wrk, so that both see the
    // same load on this machine.
    for (int i = 0; i < 100; ++i) (void)client.GetDeviceAccessSetting(ip);
    // These sums cover all rounds, while ratios gets one entry per round in which wrk gave a rate.
    long reads = 0;
    double client_seconds = 0;
    double wrk_sum = 0;
    std::vector<double> ratios;
    for (int round = 0; round < seconds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(1);
        long round_reads = 0;
        // The clock is checked before a read, so the last read may end after the second is over.
        // The rate therefore uses the measured time: 5000 reads in 1.02 s count as about 4902 per
        // second, not 5000.
        while (std::chrono::steady_clock::now() < end) {
            auto setting = client.GetDeviceAccessSetting(ip);
            if (!setting) {
                std::cerr << "read: " << setting.error().message << "\n";
                return 1;
            }
            ++round_reads;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Runs after elapsed has been taken, so the time wrk needs does not count against the
        // client.
        const double round_wrk = wrkRate(base + path, token->TalvikGateway, 1);
        reads += round_reads;
        client_seconds += elapsed;
        wrk_sum += round_wrk;
        // The test avoids a division by zero and keeps a failed wrk run out of the median.
        if (round_wrk > 0) ratios.push_back(round_reads / elapsed / round_wrk);
    }
    // Dividing the total reads by the total time weights each round by its real length.
    const double client_rate = reads / client_seconds;
    const double wrk_rate = wrk_sum / seconds;
    // The median is read by position below, so the list must be sorted. With an even count the
    // upper of the two middle values is taken: index 2 of 4.
    std::sort(ratios.begin(), ratios.end());

    std::printf("path: %s\n", path.c_str());
    std::printf("GetDeviceAccessSetting: %.0f requests/s\n", client_rate);
    std::printf("wrk -c 1 -t 1:          %.0f requests/s\n", wrk_rate);
    if (wrk_rate > 0) std::printf("ratio of the totals: %.2f\n", client_rate / wrk_rate);
    if (!ratios.empty()) {
        std::printf("ratio, median of %zu rounds: %.2f (aim: at least 0.80)\n", ratios.size(),
                    ratios[ratios.size() / 2]);
    }
    return 0;
}

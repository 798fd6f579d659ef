// standin-server: the legacy or the new server simulated on 127.0.0.1, for the end-to-end tests,
// the demo and the benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "roles.hpp"

namespace standin {
namespace {

// Goes to standard output for --help, and to standard error after the message of any exception
// that leaves `Run`. Keep it in step with `ParseOptions`.
const char k_usage[] =
    "usage: standin-server --role legacy|new [options]\n"
    "       standin-server --generate devices=N,links=N,groups=N,events=N   (prints a legacy site)\n"
    "\n"
    "  --role legacy|new          which server to stand in for\n"
    "  --fixture PATH             legacy: the site to serve (default: the hand-written site);\n"
    "                             new: optional preset state\n"
    "  --generate RECIPE          legacy: serve a generated site instead of a fixture\n"
    "  --version-generation 1|2   new: login generation (1: /login, 2: /auth); default 1\n"
    "  --port N                   port on 127.0.0.1, 0 (the default) picks a free one\n"
    "  --print-port               print the port on the first line of standard output\n"
    "  --tls                      HTTPS with a self-signed certificate made at start\n"
    "  --cert-out PATH            with --tls: write that certificate as PEM\n"
    "  --username NAME            accepted login user (default admin)\n"
    "  --password TEXT            accepted login password (default pelk)\n"
    "  --data-dir DIR             new: the server's data root, listed in the state dump\n"
    "  --fault JSON               a fault rule, as POST /__standin/faults takes it (repeatable)\n"
    "  --quiet                    do not log refused requests on standard error\n";

// `Server` keeps a reference to this, so it has to outlive the server. The fault texts stay
// unparsed here and are checked when `Server` is built.
struct Options {
    std::string role;
    std::string fixture;
    std::string generate;
    int generation = 1;
    int port = 0;
    bool print_port = false;
    bool tls = false;
    bool quiet = false;
    std::string cert_out;
    std::string data_dir;
    Login login;
    std::vector<std::string> faults;
};

// A fault rule: requests to `path` (the path itself or its route pattern), counted from the
// moment the rule was set, get the fault from the `nth` on, `times` times (0: for ever).
struct Fault {
    // The method and path select the requests, `nth` and `times` the window among them, and the
    // other members the effects, several of which can be combined in one rule.
    std::string method;  // empty: any
    std::string path;
    long long nth = 1;
    long long times = 1;
    // Answers in place of the handler, so nothing is applied; compare `status_after_apply`.
    std::optional<int> status;
    std::string body;
    // Sends half of the body and then cuts the connection.
    bool close = false;
    // Waits before the request is handled, so a write is not applied until the delay is over.
    long long delay_ms = 0;
    // The request is handled (a write is applied) and the connection then dropped without a byte
    // of the answer: with an end of stream, or with a reset.
    bool drop_after_apply = false;
    bool reset_after_apply = false;
    // The answer's body goes out one byte at a time, this many milliseconds apart.
    long long trickle_ms = 0;
    // The request is handled (a write is applied and counted in the state dump) and only then is
    // the answer held back this long: a client can be killed, or give up, after the server applied
    // the write and before it hears so.
    long long delay_after_apply_ms = 0;
    // The request is handled, and then answered with this status and `body` instead of its own.
    std::optional<int> status_after_apply;
    // Requests that matched so far, whether or not they fell into the window. Counted on the rule
    // in the server's list under `faults_mutex_`, not on the copy a request works with.
    long long seen = 0;
};

// Throws on an unknown member, so a misspelt effect cannot pass as a rule that quietly does
// nothing. Values of the wrong type throw from the JSON library, and callers catch both as
// `std::exception`.
Fault ParseFault(const json& rule) {
    Fault fault;
    // A "body" that is a string is taken as it is; any other JSON value is stored as its text, so
    // a rule can hold an object directly.
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        const std::string& key = it.key();
        if (key == "method")
            fault.method = it->get<std::string>();
        else if (key == "path")
            fault.path = it->get<std::string>();
        else if (key == "nth")
            fault.nth = it->get<long long>();
        else if (key == "times")
            fault.times = it->get<long long>();
        else if (key == "status")
            fault.status = it->get<int>();
        else if (key == "body")
            fault.body = it->is_string() ? it->get<std::string>() : it->dump();
        else if (key == "close")
            fault.close = it->get<bool>();
        else if (key == "delay_ms")
            fault.delay_ms = it->get<long long>();
        else if (key == "drop_after_apply")
            fault.drop_after_apply = it->get<bool>();
        else if (key == "reset_after_apply")
            fault.reset_after_apply = it->get<bool>();
        else if (key == "trickle_ms")
            fault.trickle_ms = it->get<long long>();
        else if (key == "delay_after_apply_ms")
            fault.delay_after_apply_ms = it->get<long long>();
        else if (key == "status_after_apply")
            fault.status_after_apply = it->get<int>();
        else
            throw std::invalid_argument("fault rule: unknown member \"" + key + "\"");
    }
    if (fault.path.empty()) throw std::invalid_argument("fault rule: member \"path\" missing");
    if (fault.nth < 1) throw std::invalid_argument("fault rule: \"nth\" counts from 1");
    // A rule with only a path would count requests without changing them, so at least one effect
    // is demanded. A "close" of false does not count as one.
    if (!fault.status && !fault.close && fault.delay_ms == 0 && !fault.drop_after_apply &&
        !fault.reset_after_apply && fault.trickle_ms == 0 && fault.delay_after_apply_ms == 0 &&
        !fault.status_after_apply)
        throw std::invalid_argument(
            "fault rule: give \"status\", \"close\", \"delay_ms\", \"drop_after_apply\", "
            "\"reset_after_apply\", \"trickle_ms\", \"delay_after_apply_ms\" or \"status_after_apply\"");
    if (fault.trickle_ms < 0) throw std::invalid_argument("fault rule: \"trickle_ms\" is not negative");
    if (fault.delay_after_apply_ms < 0)
        throw std::invalid_argument("fault rule: \"delay_after_apply_ms\" is not negative");
    return fault;
}

// Lists only the effects that are set, while "seen" is always there, so a test can tell how many
// requests reached the rule.
json FaultJson(const Fault& f) {
    json j = {{"path", f.path}, {"nth", f.nth}, {"times", f.times}, {"seen", f.seen}};
    if (!f.method.empty()) j["method"] = f.method;
    if (f.status) j["status"] = *f.status, j["body"] = f.body;
    if (f.close) j["close"] = true;
    if (f.delay_ms) j["delay_ms"] = f.delay_ms;
    if (f.drop_after_apply) j["drop_after_apply"] = true;
    if (f.reset_after_apply) j["reset_after_apply"] = true;
    if (f.trickle_ms) j["trickle_ms"] = f.trickle_ms;
    if (f.delay_after_apply_ms) j["delay_after_apply_ms"] = f.delay_after_apply_ms;
    if (f.status_after_apply) j["status_after_apply"] = *f.status_after_apply, j["body"] = f.body;
    return j;
}

// One object serves all connections. The HTTP library calls `Handle` from several threads at once,
// so the fault list is locked here and the role locks its own state.
class Server {
public:
    // Rules from the command line are parsed here, before `Run` binds a port, so a bad one stops
    // the program at start.
    Server(Role& role, const Options& options) : role_(role), options_(options) {
        for (const auto& text : options.faults) faults_.push_back(ParseFault(json::parse(text)));
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        // Control requests come before faults, tokens and the request log. A rule therefore cannot
        // hit them, and a test can always read the state or clear the faults.
        if (req.path.rfind("/__standin/", 0) == 0) {
            Send(Control(req), false, res);
            return;
        }
        Captures captures;
        bool path_known = false;
        // The router wants the path still percent-encoded, which `target` holds together with the
        // query. "/api/users?x=1" becomes "/api/users"; without a question mark `find` gives npos
        // and the whole target is kept.
        const std::string raw_path = req.target.substr(0, req.target.find('?'));
        const Route* route = role_.Routes().Match(req.method, raw_path, captures, path_known);
        // Without a route the pattern is the path itself, so rules also work on paths the role
        // does not serve.
        const std::string pattern = route ? route->pattern : req.path;

        // Faults first: they stand for a server that misbehaves whatever was asked.
        Fault applied;
        // The rule is copied into `applied`, so the lock is free before any waiting starts and a
        // DELETE of the rules cannot disturb a request under way.
        bool faulty = false;
        {
            std::lock_guard lock(faults_mutex_);
            // The first rule whose window is open takes the request and ends the search; rules
            // after it neither act on this request nor count it. A matching rule whose window is
            // closed counts it and lets the search go on.
            for (auto& fault : faults_) {
                if (!fault.method.empty() && fault.method != req.method) continue;
                if (fault.path != req.path && fault.path != pattern) continue;
                const long long n = ++fault.seen;
                // With `nth` 2 and `times` 3 the fault hits requests 2, 3 and 4: n must be at
                // least 2 and below 5. With `times` 0 it hits from the second on without end.
                if (n >= fault.nth && (fault.times == 0 || n < fault.nth + fault.times)) {
                    applied = fault;
                    faulty = true;
                    break;
                }
            }
        }
        if (faulty && applied.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(applied.delay_ms));

        Reply reply;
        std::string reason;
        // A status fault comes before the route, token and body checks, and the handler does not
        // run. `reason` stays empty, so the answer is recorded but not logged as a refusal.
        if (faulty && applied.status) {
            reply.status = *applied.status;
            reply.body = applied.body;
            // A body that parses as JSON is labelled so, and anything else is sent as plain text.
            reply.content_type =
                json::accept(applied.body) ? "application/json" : "text/plain; charset=utf-8";
        } else if (!route) {
            reply = path_known ? ErrorReply(405, "method " + req.method + " not allowed on " + req.path)
                               : ErrorReply(404, "404 page not found");
            reason = reply.body;
        } else if (route->needs_token && !role_.TokenValid(req.get_header_value("Authorization"))) {
            // The header's value is compared as a whole; no scheme word is stripped from it.
            reply = ErrorReply(401, "unauthorized: the Authorization header must hold the login token");
            reason = "no valid token";
        } else if (auto fault = route->rule ? CheckBody(*route->rule, req) : std::nullopt) {
            // Reached only with a valid token or on a route that needs none, so a bad body sent
            // without a token gives 401 and not 400.
            reply = ErrorReply(400, *fault);
            reason = *fault;
        } else {
            try {
                reply = route->handler(req, captures);
                // A handler's 401 and 404 are ordinary answers, such as a failed login or an
                // absent file, and leave `reason` empty. Its other errors from 400 up count as
                // rejections.
                if (reply.status >= 400 && reply.status != 401 && reply.status != 404) reason = reply.body;
            } catch (const std::exception& e) {
                // An exception from a handler costs only this request: it becomes a 500 with the
                // message as its reason.
                reply = ErrorReply(500, e.what());
                reason = e.what();
            }
        }
        if (!reason.empty() && !options_.quiet)
            std::cerr << "standin: " << req.method << " " << req.path << " -> " << reply.status << ": "
                      << reason << std::endl;
        // Recorded before the effects that follow, with the status the handler gave. If it
        // answered 200 and `status_after_apply` is 503, the log says 200 while the client sees
        // 503.
        role_.Record(req.method, req.path, reply.status, reason);
        if (faulty && applied.delay_after_apply_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(applied.delay_after_apply_ms));
        // Only the status, body and type are replaced; headers the handler set still go out.
        if (faulty && applied.status_after_apply) {
            reply.status = *applied.status_after_apply;
            reply.body = applied.body;
            reply.content_type =
                json::accept(applied.body) ? "application/json" : "text/plain; charset=utf-8";
        }
        // Returns without filling `res`, as the connection is already gone. This outranks
        // trickling and cutting the answer.
        if (faulty && (applied.drop_after_apply || applied.reset_after_apply)) {
            DropConnection(req.remote_port, applied.reset_after_apply);
            return;
        }
        // Takes precedence over `close`, which has no effect when both are set.
        if (faulty && applied.trickle_ms > 0) {
            Trickle(reply, applied.trickle_ms, res);
            return;
        }
        Send(reply, faulty && applied.close, res);
    }

private:
    Reply Control(const httplib::Request& req) {
        if (req.path == "/__standin/state" && req.method == "GET") {
            // Collected before `faults_mutex_` is taken, so the role's locks are never held
            // together with it.
            json state = role_.State();
            {
                std::lock_guard lock(faults_mutex_);
                // Set even when there are no rules, so the dump always has the member.
                state["faults"] = json::array();
                for (const auto& f : faults_) state["faults"].push_back(FaultJson(f));
            }
            if (!options_.data_dir.empty()) state["data_dir_files"] = ListDataDir();
            return JsonReply(state);
        }
        if (req.path == "/__standin/site") return role_.Site(req);
        if (req.path == "/__standin/faults" && req.method == "POST") {
            try {
                // All rules are parsed before the first is added, so one bad rule in a list means
                // none takes effect. A single rule may be sent without the list around it.
                json rules = json::parse(req.body);
                if (!rules.is_array()) rules = json::array({rules});
                std::vector<Fault> parsed;
                for (const auto& rule : rules) parsed.push_back(ParseFault(rule));
                std::lock_guard lock(faults_mutex_);
                for (auto& f : parsed) faults_.push_back(std::move(f));
            } catch (const std::exception& e) {
                return ErrorReply(400, e.what());
            }
            return JsonReply(json{{"result", "ok"}});
        }
        if (req.path == "/__standin/faults" && req.method == "DELETE") {
            // The counters go with the rules, so a rule set again afterwards starts counting from
            // its first request.
            std::lock_guard lock(faults_mutex_);
            faults_.clear();
            return JsonReply(json{{"result", "ok"}});
        }
        return ErrorReply(
            404,
            "control paths: GET /__standin/state, GET and POST /__standin/site, POST and DELETE "
            "/__standin/faults");
    }

    // Maps each regular file's path below the data directory, with forward slashes, to its size in
    // bytes. Errors go to `ec` and not to an exception, so a directory that does not exist yet
    // gives an empty object.
    json ListDataDir() {
        namespace fs = std::filesystem;
        json files = json::object();
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(options_.data_dir, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file(ec))
                files[fs::relative(it->path(), options_.data_dir, ec).generic_string()] = it->file_size(ec);
        }
        return files;
    }

    // Ends the connection of the client at `remote_port` before any of the answer goes out: the
    // socket is found among the process's own, so the HTTP library's write of the answer then fails.
    static void DropConnection(int remote_port, bool reset) {
        // The cap keeps the scan short where the process may open a very large number of files.
        const long open_max = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 0; fd < open_max && fd < 65536; ++fd) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // Fails for descriptors that are not connected sockets, such as plain files and the
            // listening socket, and those are passed over.
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
            if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != remote_port) continue;
            // The plain drop shuts both directions down, so the client sees an end of stream, and
            // leaves the descriptor for the library to close. The reset turns lingering on with a
            // time of zero, which makes the close send a reset.
            if (reset) {
                // The connection's last descriptor goes with an abortive close, and a socket whose
                // peer is gone takes its number, for the library to fail on at once and close.
                linger abortive{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                // `dup2` closes the client's socket and puts the new one under the same number in
                // one step. The number is never free in between, so no other thread can be given
                // it while the library still uses it.
                int ended[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ended) == 0) {
                    ::dup2(ended[0], fd);
                    ::close(ended[0]);
                    ::close(ended[1]);
                }
            } else {
                ::shutdown(fd, SHUT_RDWR);
            }
            return;
        }
    }

    // The status and headers at once, then the body one byte every `gap_ms`, for as long as the
    // client stays.
    static void Trickle(const Reply& reply, long long gap_ms, httplib::Response& res) {
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // The library calls the provider after `Handle` has returned and its `reply` is gone, so
        // the body is copied and owned by the lambda.
        auto body = std::make_shared<std::string>(reply.body);
        // The full length is announced, so the client keeps waiting for the rest. Each call sends
        // the byte at `offset`; five bytes with a gap of 200 take about a second.
        res.set_content_provider(body->size(), reply.content_type,
                                 [body, gap_ms](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
                                     // Returns false once the client has left, which ends the
                                     // answer early.
                                     return sink.write(body->data() + offset, 1);
                                 });
    }

    static void Send(const Reply& reply, bool cut, httplib::Response& res) {
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (!cut) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        // Announce the whole body, send half of it and drop the connection.
        auto body = std::make_shared<std::string>(reply.body);
        // One more than the body holds, so the length is never zero and the promise is never kept.
        // For 10 bytes of body, 11 are announced and 5 are sent.
        res.set_content_provider(body->size() + 1, reply.content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0 && !body->empty())
                                         sink.write(body->data(), body->size() / 2);
                                     // Tells the library that the body failed, so it closes the
                                     // connection short of the announced length.
                                     return false;
                                 });
    }

    Role& role_;
    // A reference to the options in `Run`, which stay in place until listening ends.
    const Options& options_;
    // Guards the list and the `seen` counters in it.
    std::mutex faults_mutex_;
    std::vector<Fault> faults_;
};

// Owns both parts, and a copy would free them twice, so pass it by reference. Both free functions
// accept null, so an object filled only halfway is released properly when `MakeSelfSigned` throws.
struct OpenSslKeyAndCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~OpenSslKeyAndCert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void MakeSelfSigned(OpenSslKeyAndCert& out) {
    out.key = EVP_EC_gen("P-256");
    if (!out.key) throw std::runtime_error("cannot make a key");
    out.cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which the extension below requires.
    X509_set_version(out.cert, 2);
    // Taken from the clock, so certificates made at different seconds have different serial
    // numbers.
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), static_cast<long>(std::time(nullptr)));
    // Valid from an hour ago, so a client whose clock is slightly behind still accepts it, until
    // seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // The issuer is the subject itself, which is what makes the certificate self-signed.
    X509_set_issuer_name(out.cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, out.cert, out.cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
        X509_add_ext(out.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Must stay last: the signature covers all the fields set above, and a later change would
    // break it.
    if (!X509_sign(out.cert, out.key, EVP_sha256())) throw std::runtime_error("cannot sign the certificate");
}

// Throws on anything it cannot use, and `main` turns that into the usage text and exit code 2. A
// repeated option overrides the earlier one, except --fault, which adds up.
Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves `i` on to the value, so the loop does not read it as an option. For "--port 8080"
        // at 1 and 2 it returns the text at 2, and the loop goes on at 3.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--role")
            o.role = value();
        else if (arg == "--fixture")
            o.fixture = value();
        else if (arg == "--generate")
            o.generate = value();
        else if (arg == "--version-generation")
            o.generation = std::stoi(value());
        else if (arg == "--port")
            o.port = std::stoi(value());
        else if (arg == "--print-port")
            o.print_port = true;
        else if (arg == "--tls")
            o.tls = true;
        else if (arg == "--cert-out")
            o.cert_out = value();
        else if (arg == "--username")
            o.login.username = value();
        else if (arg == "--password")
            o.login.password = value();
        else if (arg == "--data-dir")
            o.data_dir = value();
        else if (arg == "--fault")
            o.faults.push_back(value());
        else if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--help" || arg == "-h") {
            std::cout << k_usage;
            std::exit(0);
        } else
            throw std::invalid_argument("unknown argument " + arg);
    }
    // A missing role is accepted only together with a recipe; `Run` relies on this and prints the
    // generated site.
    if (o.role.empty() && o.generate.empty()) throw std::invalid_argument("--role is required");
    if (!o.role.empty() && o.role != "legacy" && o.role != "new")
        throw std::invalid_argument("--role is legacy or new");
    if (o.generation != 1 && o.generation != 2) throw std::invalid_argument("--version-generation is 1 or 2");
    if (o.port < 0 || o.port > 65535) throw std::invalid_argument("--port out of range");
    return o;
}

int Run(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    if (options.role.empty()) {
        std::cout << GenerateSite(options.generate).dump(1) << "\n";
        return 0;
    }

    std::unique_ptr<Role> role;
    if (options.role == "legacy") {
        json site;
        std::string dir = ".";
        if (!options.generate.empty()) {
            site = GenerateSite(options.generate);
        } else {
            const std::string path = options.fixture.empty() ? STANDIN_DEFAULT_FIXTURE : options.fixture;
            site = json::parse(ReadWholeFile(path));
            // Image files are looked up as directory, slash, name. A bare "site.json" has no
            // parent path, and an empty directory would turn "logo.png" into "/logo.png", so the
            // current directory stands in.
            dir = std::filesystem::path(path).parent_path().string();
            if (dir.empty()) dir = ".";
        }
        role = NewLegacyRole(std::move(site), dir, options.login);
    } else {
        // Without a fixture the new role is handed a JSON null.
        json preset = options.fixture.empty() ? json() : json::parse(ReadWholeFile(options.fixture));
        role = NewNewRole(options.generation, preset, options.login);
    }

    // Signals go to one waiting thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread is started, because threads inherit the mask. A thread with the
    // signals unblocked could receive one and end the process before `sigwait` sees it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that left must not end the server: a write to its connection fails instead.
    ::signal(SIGPIPE, SIG_IGN);

    // Declared before `http` so that it is destroyed after it: the TLS server is built from this
    // key and certificate.
    OpenSslKeyAndCert tls;
    std::unique_ptr<httplib::Server> http;
    if (options.tls) {
        MakeSelfSigned(tls);
        // Written before the port is bound and printed, so a client that waits for the port finds
        // the certificate ready.
        if (!options.cert_out.empty()) {
            FILE* f = std::fopen(options.cert_out.c_str(), "w");
            if (!f || !PEM_write_X509(f, tls.cert))
                throw std::runtime_error("cannot write " + options.cert_out);
            std::fclose(f);
        }
        http = std::make_unique<httplib::SSLServer>(tls.cert, tls.key);
    } else {
        http = std::make_unique<httplib::Server>();
    }
    if (!http->is_valid()) throw std::runtime_error("cannot set up the server");
    // Without TCP_NODELAY every kept-alive answer waits for the peer's delayed acknowledgement.
    http->set_tcp_nodelay(true);
    // High limits, so that connections are not closed in the middle of a long run just for the
    // number of requests they carried.
    http->set_keep_alive_max_count(1000000);
    http->set_keep_alive_timeout(60);
    // 512 MiB; the library refuses larger request bodies before `Handle` sees them.
    http->set_payload_max_length(512ull * 1024 * 1024);

    Server server(*role, options);
    auto handler = [&server](const httplib::Request& req, httplib::Response& res) {
        server.Handle(req, res);
    };
    // All paths of these methods lead to the one handler, which leaves the choice between 404 and
    // 405 to the role's router.
    http->Get(".*", handler);
    http->Post(".*", handler);
    http->Put(".*", handler);
    http->Delete(".*", handler);
    http->Patch(".*", handler);

    int port = options.port;
    if (port == 0) {
        port = http->bind_to_any_port("127.0.0.1");
    } else if (!http->bind_to_port("127.0.0.1", port)) {
        // The same value `bind_to_any_port` gives on failure, so one check covers both ways of
        // binding.
        port = -1;
    }
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(options.port));
    // The port really bound, which matters when 0 was asked for. `std::endl` flushes, so a parent
    // process reading a pipe gets the line at once.
    if (options.print_port) std::cout << port << std::endl;
    std::cerr << "standin: " << options.role << " role on " << (options.tls ? "https" : "http")
              << "://127.0.0.1:" << port << std::endl;

    std::thread waiter([&] {
        int signal = 0;
        // Takes the blocked signal as a return value and not in a signal handler, so `stop` can be
        // called here as in ordinary code.
        sigwait(&signals, &signal);
        http->stop();
    });
    // Not joined: if listening ends without a signal, a join would wait in `sigwait` for ever.
    waiter.detach();
    // Blocks until the waiter calls `stop`, so a stop by signal ends in exit code 0.
    http->listen_after_bind();
    return 0;
}

}  // namespace
}  // namespace standin

// Errors in the options, the fixture, a fault rule, the certificate or the binding all arrive here
// as exceptions and give exit code 2.
int main(int argc, char** argv) {
    try {
        return standin::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "standin-server: " << e.what() << "\n" << standin::k_usage;
        return 2;
    }
}

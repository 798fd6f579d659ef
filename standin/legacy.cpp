// The legacy server: every read answered from the fixture, scoped to the fixture's one site; the
// site can be changed while it runs.
#include <memory>
#include <mutex>
#include <set>

#include "roles.hpp"

namespace standin {

namespace {

// Fixture members answered as they stand, and the paths that answer them.
struct PlainRead {
    // The member's name in the fixture, and also the key of its encoded answer in `plain_answers`.
    const char* key;
    // A route pattern; where it holds {site}, `Get` compares the captured value with the fixture's
    // site before answering.
    const char* path;
};
// One row is all a new plain read needs: `BuildAnswers` encodes the member and `BuildRoutes`
// registers the path from this same table. A member the fixture lacks is answered as an empty
// array.
const PlainRead k_plain_reads[] = {
    {"users", "/api/users"},
    {"devices", "/api/devices"},
    {"groups", "/api/groups"},
    {"login_messages", "/login/messages"},
    {"password_policy", "/api/sites/site/{site}/preferences/password_policy"},
    {"suppress", "/api/sites/site/{site}/preferences/login/suppress"},
    {"link_thresholds", "/api/sites/site/{site}/preferences/severityThreshold/links"},
    {"device_alias", "/api/sites/site/{site}/preferences/device_alias"},
    {"link_colors", "/api/sites/site/{site}/preferences/colors/link"},
    {"management_interfaces", "/api/sites/site/{site}/preferences/managementInterfaces"},
    {"background", "/api/sites/site/{site}/preferences/colors/background"},
    {"bottom_label", "/api/sites/site/{site}/preferences/bottom_label"},
    {"topology_style", "/api/sites/site/{site}/preferences/topology/style"},
    {"access", "/api/sites/site/{site}/preferences/access"},
    {"custom_events", "/api/sites/site/{site}/preferences/custom_events"},
    {"security_view", "/api/sites/site/{site}/securityView/settings"},
    {"security_view_items", "/api/sites/site/{site}/securityView/profiles/checkItems"},
    {"email", "/api/actions/email/site/{site}"},
    {"actions", "/api/actions/site/{site}"},
    {"notifications", "/api/notifications/site/{site}"},
    {"jobs", "/api/jobSchedulers/site/{site}"},
    {"syslog_settings", "/api/syslog/server/settings/site/{site}"},
    {"syslog_status", "/api/syslog/server/status/site/{site}"},
};

// Everything the site answers, built from one version of the fixture. A change to the site builds
// a new one and swaps it in whole, so a request sees one version from start to end.
struct Answers {
    // Kept whole, because it is what GET /__standin/site returns and what the next change starts
    // from.
    json fixture;
    std::string site_id;
    // User name to password, accepted at login beside the one pair given in the options.
    std::map<std::string, std::string> extra_logins;
    // Keyed by the full request path with its leading slash, since the image route looks up
    // `req.path` as it stands.
    std::map<std::string, std::string> images;
    // A group without links has no entry here; its route answers an empty array instead.
    std::map<long long, Reply> links_by_group;   // each group's links, encoded
    std::map<std::string, Reply> plain_answers;  // the answers of k_plain_reads by fixture member
    std::set<long long> link_ids;                // so a threshold read costs no walk over every link

    // A missing member and a null one both read as an empty array, so callers that expect an
    // object must test `is_object()` first. The reference points into this version or to the
    // static value, so it must not outlive the `Answers` it came from.
    const json& Member(const std::string& key) const {
        static const json empty = json::array();
        auto it = fixture.find(key);
        return it == fixture.end() || it->is_null() ? empty : *it;
    }
};

// Throws on a fixture it cannot use. At start that ends the program; during a change `Site` turns
// it into a 400 and the version in service stays.
std::shared_ptr<const Answers> BuildAnswers(json fixture, const std::string& fixture_dir) {
    auto answers = std::make_shared<Answers>();
    if (!fixture.contains("site") || !fixture["site"].contains("site_id"))
        throw std::runtime_error("fixture: member \"site\" with a \"site_id\" is required");
    answers->site_id = fixture["site"]["site_id"].get<std::string>();
    if (fixture.contains("logins"))
        for (auto it = fixture["logins"].begin(); it != fixture["logins"].end(); ++it)
            answers->extra_logins[it.key()] = it.value().get<std::string>();
    if (fixture.contains("images")) {
        for (auto it = fixture["images"].begin(); it != fixture["images"].end(); ++it) {
            const json& source = it.value();
            // A string names one of the built-in images. Anything else must be an object whose
            // "file" is a path relative to the fixture's directory; a missing member or an
            // unreadable file throws.
            if (source.is_string())
                answers->images[it.key()] = ImageBytes(source.get<std::string>());
            else
                answers->images[it.key()] =
                    ReadWholeFile(fixture_dir + "/" + source.at("file").get<std::string>());
        }
    }
    // Moved only after the site, logins and images were read from the local value, which must not
    // be used past this line. The steps below read through `Member`, which needs the fixture in
    // place.
    answers->fixture = std::move(fixture);
    // Collects the links as JSON first, so that each group is encoded once, after its last link is
    // in.
    std::map<long long, json> links_by_group;
    for (const auto& link : answers->Member("links")) {
        // A link that names no group falls into group 0. Links with groups 3, 3 and none give an
        // array of two under 3 and an array of one under 0.
        auto& group = links_by_group[link.value("group", 0LL)];
        if (group.is_null()) group = json::array();
        group.push_back(link);
        answers->link_ids.insert(link.value("id", 0LL));
    }
    // The larger answers are encoded once per version of the site.
    for (const auto& [group, links] : links_by_group) answers->links_by_group[group] = JsonReply(links);
    // Each row of the table gets an entry, even for an absent member, so the `at` in the route
    // handlers finds its key.
    for (const auto& read : k_plain_reads)
        answers->plain_answers[read.key] = JsonReply(answers->Member(read.key));
    return answers;
}

// The routes are laid down once and stay fixed; what they answer comes from the current `Answers`,
// which `Site` replaces as a whole. Handlers fetch that version per request through `Now`, so no
// route needs to be registered again after a change.
class LegacyRole final : public Role {
public:
    LegacyRole(json fixture, const std::string& fixture_dir, const Login& login)
        : fixture_dir_(fixture_dir), login_(login), answers_(BuildAnswers(std::move(fixture), fixture_dir)) {
        BuildRoutes();
    }

    const Router& Routes() const override { return router_; }

    // `Now` takes and releases `answers_mutex_` itself, so it must be called outside the block
    // below: the mutex is not recursive.
    json State() override {
        json state = {{"role", "legacy"}, {"site_id", Now()->site_id}};
        {
            std::lock_guard lock(answers_mutex_);
            state["site_changes"] = site_changes_;
        }
        state.update(LoginCounts(/*with_active_tokens=*/true));
        state.update(RequestLog());
        return state;
    }

    // The new version is built with only `change_mutex_` held, so reads go on being answered from
    // the old one meanwhile; `answers_mutex_` is held just for the swap. The order is always
    // `change_mutex_` first, then `answers_mutex_`.
    Reply Site(const httplib::Request& req) override {
        if (req.method == "GET") return JsonReply(Now()->fixture);
        if (req.method != "POST") return ErrorReply(405, "GET or POST /__standin/site");
        // One change at a time: each starts from the version the last one made.
        std::lock_guard change_lock(change_mutex_);
        std::shared_ptr<const Answers> changed;
        try {
            // Bad JSON, a change that cannot be applied and a result that `BuildAnswers` refuses
            // all end in the catch, before the swap, so a refused change leaves both site and
            // counter as they were.
            const json change = json::parse(req.body);
            changed = BuildAnswers(ChangeSite(Now()->fixture, change), fixture_dir_);
        } catch (const std::exception& e) {
            return ErrorReply(400, e.what());
        }
        std::lock_guard lock(answers_mutex_);
        // Requests still working on the old version hold their own pointer to it; it is freed when
        // the last of them lets go.
        answers_ = std::move(changed);
        ++site_changes_;
        return JsonReply(json{{"result", "ok"}, {"site_changes", site_changes_}});
    }

private:
    // Returns a copy of the pointer, not a reference, so the caller's version stays alive after
    // the lock is released and a swap follows.
    std::shared_ptr<const Answers> Now() const {
        std::lock_guard lock(answers_mutex_);
        return answers_;
    }

    using Answer = std::function<Reply(const Answers&, const httplib::Request&, const Captures&)>;

    // Site-scoped paths name the one site; any other is unknown to this server.
    void Get(const std::string& pattern, Answer answer, bool needs_token = true) {
        router_.Add("GET", pattern, needs_token, "none",
                    [this, answer](const httplib::Request& req, const Captures& c) {
                        // This local pointer owns the version for as long as `answer` runs on the
                        // reference it is given.
                        const auto now = Now();
                        // Patterns without {site} capture no such name and skip the check.
                        auto site = c.find("site");
                        if (site != c.end() && site->second != now->site_id)
                            return ErrorReply(404, "site " + site->second + " not found");
                        return answer(*now, req, c);
                    });
    }

    void BuildRoutes() {
        // `Server::Handle` checks the body rule before the handler runs. The handler depends on
        // it: `body` is const, and reading an absent member of a const JSON object is undefined,
        // so the rule must go on requiring both strings.
        router_.Add("POST", "/login", false, "json {password:str username:str}",
                    [this](const httplib::Request& req, const Captures&) {
                        const json body = json::parse(req.body);
                        const auto username = body["username"].get<std::string>();
                        const auto password = body["password"].get<std::string>();
                        const bool admin = username == login_.username && password == login_.password;
                        const auto now = Now();
                        // The fixture's logins are looked up per request, so a change to the site
                        // can add or remove them while the server runs.
                        auto extra = now->extra_logins.find(username);
                        const bool other = extra != now->extra_logins.end() && extra->second == password;
                        if (!admin && !other) return RefuseLogin();
                        return GatewayLoginReply(IssueToken());
                    });
        // Needs a token, so a request without a valid session gets its 401 in `Server::Handle` and
        // never reaches `LogOut`.
        router_.Add("POST", "/api/logout", true, "none",
                    [this](const httplib::Request& req, const Captures&) { return LogOut(req); });
        // The answer is a list holding the one site. `at` finds the member because `BuildAnswers`
        // refuses a fixture without it.
        Get("/api/sites/online", [](const Answers& a, const httplib::Request&, const Captures&) {
            return JsonReply(json::array({a.fixture.at("site")}));
        });
        for (const auto& read : k_plain_reads) {
            Get(read.path,
                [key = std::string(read.key)](const Answers& a, const httplib::Request&, const Captures&) {
                    return a.plain_answers.at(key);
                });
        }
        Get("/api/users/{name}/preferences",
            [](const Answers& a, const httplib::Request&, const Captures& c) {
                const json& prefs = a.Member("preferences");
                if (prefs.is_object() && prefs.contains(c.at("name"))) return JsonReply(prefs[c.at("name")]);
                // A user who never saved preferences has none; a name the server does not know is not found.
                for (const auto& user : a.Member("users"))
                    if (user.value("username", "") == c.at("name")) return JsonReply(json::array());
                return ErrorReply(404, "user " + c.at("name") + " not found");
            });
        // An address with no entry gets an empty array, not a 404.
        Get("/api/devices/ip/{ip}/access/site/{site}",
            [](const Answers& a, const httplib::Request&, const Captures& c) {
                const json& access = a.Member("device_access");
                if (!access.is_object() || !access.contains(c.at("ip"))) return JsonReply(json::array());
                return JsonReply(access[c.at("ip")]);
            });
        Get("/api/links/group/{group}/site/{site}",
            [](const Answers& a, const httplib::Request&, const Captures& c) {
                long long group = 0;
                if (!ParseInt64(c.at("group"), group))
                    return ErrorReply(400, "group identifier is not a number");
                auto it = a.links_by_group.find(group);
                return it == a.links_by_group.end() ? JsonReply(json::array()) : it->second;
            });
        Get("/api/links/id/{id}/severityThreshold/site/{site}",
            [](const Answers& a, const httplib::Request&, const Captures& c) {
                // A link without thresholds of its own has the site's.
                long long id = 0;
                if (!ParseInt64(c.at("id"), id)) return ErrorReply(400, "link identifier is not a number");
                // Own thresholds are keyed by the link's id as text, while `link_ids` holds
                // numbers, hence both forms are used here.
                const json& own = a.Member("link_own_thresholds");
                if (own.is_object() && own.contains(c.at("id")))
                    return JsonReply(json::array({own[c.at("id")]}));
                const bool known = a.link_ids.count(id) > 0;
                const json& site = a.Member("link_thresholds");
                if (!known || site.empty()) return JsonReply(json::array());
                // A copy, since the shared version must not change. For a known link 12 without
                // thresholds of its own, the answer is the site's first record with its "id" set
                // to 12; an unknown link gets an empty array.
                json record = site[0];
                record["id"] = id;
                return JsonReply(json::array({record}));
            });
        Get("/api/groups/id/{id}/background/site/{site}",
            [](const Answers& a, const httplib::Request&, const Captures& c) {
                const json& backgrounds = a.Member("group_backgrounds");
                if (!backgrounds.is_object() || !backgrounds.contains(c.at("id")))
                    return JsonReply(json::array());
                return JsonReply(backgrounds[c.at("id")]);
            });
        Get("/api/ConfigCenter/site/{site}/config/records/list/",
            [](const Answers& a, const httplib::Request&, const Captures&) {
                return JsonReply(a.Member("config_center"));
            });
        Get("/api/ConfigCenter/site/{site}/config/records/ip/{ip}",
            [](const Answers& a, const httplib::Request& req, const Captures& c) {
                if (!req.has_param("filename")) return ErrorReply(400, "query parameter filename missing");
                const json& contents = a.Member("config_contents");
                const std::string filename = req.get_param_value("filename");
                // The order matters: the address must be known to exist before the const object is
                // indexed with it.
                if (!contents.is_object() || !contents.contains(c.at("ip")) ||
                    !contents[c.at("ip")].contains(filename))
                    return ErrorReply(404, "config file " + filename + " of " + c.at("ip") + " not found");
                Reply reply;
                reply.body = contents[c.at("ip")][filename].get<std::string>();
                reply.content_type = "application/octet-stream";
                return reply;
            });
        // Images are static resources: the server hands them out without a token.
        Get(
            "/{*}",
            [](const Answers& a, const httplib::Request& req, const Captures&) {
                auto it = a.images.find(req.path);
                if (it == a.images.end()) return ErrorReply(404, "404 page not found");
                Reply reply;
                reply.body = it->second;
                const std::string& b = it->second;
                // `rfind(x, 0) == 0` tests for a prefix. The type comes from the first bytes of
                // the image, so the ending of the path plays no part.
                reply.content_type = b.rfind("\x89PNG", 0) == 0    ? "image/png"
                                     : b.rfind("GIF8", 0) == 0     ? "image/gif"
                                     : b.rfind("\xff\xd8", 0) == 0 ? "image/jpeg"
                                                                   : "application/octet-stream";
                return reply;
            },
            /*needs_token=*/false);
    }

    const std::string fixture_dir_;
    const standin::Login login_;
    // Guards `answers_` and `site_changes_`; mutable because the const `Now` locks it.
    mutable std::mutex answers_mutex_;
    std::shared_ptr<const Answers> answers_;
    int site_changes_ = 0;
    // Held for the whole of a change, so two changes at once cannot both start from the same
    // version and lose one of them.
    std::mutex change_mutex_;
    // Filled in the constructor and only read afterwards, so matching takes no lock. Its handlers
    // keep `this`, so the role must stay where it was made.
    Router router_;
};

}  // namespace

// The only way to get the role from outside, as the class itself is local to this source. Passes
// on whatever `BuildAnswers` throws.
std::unique_ptr<Role> NewLegacyRole(json fixture, const std::string& fixture_dir, const Login& login) {
    return std::make_unique<LegacyRole>(std::move(fixture), fixture_dir, login);
}

}  // namespace standin

// The legacy server: every read answered from the fixture, scoped to the fixture's one site.
#include <set>

#include "roles.hpp"

namespace standin {

namespace {

// Fixture members answered as they stand, and the paths that answer them.
struct PlainRead {
    // Fixture member to answer with; one that is absent or null is answered as an empty array.
    const char* key;
    // Route pattern; a {site} in it is compared with the fixture's site id before the answer is
    // given.
    const char* path;
};
// The table is walked twice, once to encode the answers and once to register the routes, so a new
// row is all that another unprocessed read needs.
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

// The constructor does the expensive work: it checks the fixture, loads the images, groups and
// encodes the links, and registers the routes last. After that the handlers only read these
// members, so the fixture data needs no lock; sessions and counters live in Role. Handlers hold
// this and references into the maps, so an object must stay where it was built, which the factory
// ensures by creating it on the heap.
class LegacyRole final : public Role {
public:
    // Throws when the site id is missing, a login or image entry has the wrong form, or an image
    // file cannot be read, so a bad fixture stops the start instead of failing a later request.
    LegacyRole(json fixture, const std::string& fixture_dir, const Login& login)
        : fixture_(std::move(fixture)), login_(login) {
        if (!fixture_.contains("site") || !fixture_["site"].contains("site_id"))
            throw std::runtime_error("fixture: member \"site\" with a \"site_id\" is required");
        site_id_ = fixture_["site"]["site_id"].get<std::string>();
        // Optional object of username to password, accepted in addition to the login passed in.
        if (fixture_.contains("logins"))
            for (auto it = fixture_["logins"].begin(); it != fixture_["logins"].end(); ++it)
                extra_logins_[it.key()] = it.value().get<std::string>();
        if (fixture_.contains("images")) {
            for (auto it = fixture_["images"].begin(); it != fixture_["images"].end(); ++it) {
                const json& source = it.value();
                // A string names a built-in image; anything else has to be an object whose "file"
                // is a path relative to the fixture directory.
                if (source.is_string())
                    images_[it.key()] = ImageBytes(source.get<std::string>());
                else
                    images_[it.key()] =
                        ReadWholeFile(fixture_dir + "/" + source.at("file").get<std::string>());
            }
        }
        // Sorted in one pass, so that a group read becomes a map lookup. A link without a group is
        // filed under 0, and one without an id is remembered as id 0.
        std::map<long long, json> links_by_group;
        for (const auto& link : Member("links")) {
            auto& group = links_by_group[link.value("group", 0LL)];
            if (group.is_null()) group = json::array();
            group.push_back(link);
            link_ids_.insert(link.value("id", 0LL));
        }
        // The legacy server's data never changes, so its larger answers are encoded once.
        for (const auto& [group, links] : links_by_group) links_by_group_[group] = JsonReply(links);
        for (const auto& read : k_plain_reads) plain_answers_[read.key] = JsonReply(Member(read.key));
        // Has to follow the encoding above: the routes take references to the entries of
        // plain_answers_ and fetch them with at(), which throws on an absent key.
        BuildRoutes();
    }

    const Router& Routes() const override { return router_; }

    // Merges the login counts and the request log into one flat object; on equal names the later
    // update wins. Fixture content is not included.
    json State() override {
        json state = {{"role", "legacy"}, {"site_id", site_id_}};
        state.update(LoginCounts(/*with_active_tokens=*/true));
        state.update(RequestLog());
        return state;
    }

private:
    // Returns a reference, so large members are not copied; the static empty array gives absent
    // and null members something that outlives the call. Members meant to be objects can therefore
    // come back as an array, which is why callers test is_object() before looking up a key.
    const json& Member(const std::string& key) const {
        static const json empty = json::array();
        auto it = fixture_.find(key);
        return it == fixture_.end() || it->is_null() ? empty : *it;
    }

    // Site-scoped paths name the one site; any other is unknown to this server.
    bool SiteOk(const Captures& c) const {
        // A pattern without {site} has no such capture and passes.
        auto it = c.find("site");
        return it == c.end() || it->second == site_id_;
    }

    void Get(const std::string& pattern,
             std::function<Reply(const httplib::Request&, const Captures&)> answer, bool needs_token = true) {
        // Wraps the answer so that the site check runs first, which spares each handler from
        // repeating it. The at("site") in the error is reached only when the capture exists, since
        // SiteOk accepts its absence. The answer is captured by copy because the parameter is gone
        // by the time a request arrives.
        router_.Add("GET", pattern, needs_token, "none",
                    [this, answer](const httplib::Request& req, const Captures& c) {
                        if (!SiteOk(c)) return ErrorReply(404, "site " + c.at("site") + " not found");
                        return answer(req, c);
                    });
    }

    void BuildRoutes() {
        router_.Add("POST", "/login", false, "json {password:str username:str}",
                    [this](const httplib::Request& req, const Captures&) {
                        // Reads both members without testing for them, so it depends on the body
                        // rule given with the route: operator[] on a const json must not be used
                        // with an absent key.
                        const json body = json::parse(req.body);
                        const auto username = body["username"].get<std::string>();
                        const auto password = body["password"].get<std::string>();
                        // Either source of logins is enough. A name present in both may use either
                        // password.
                        const bool admin = username == login_.username && password == login_.password;
                        auto extra = extra_logins_.find(username);
                        const bool other = extra != extra_logins_.end() && extra->second == password;
                        // An unknown name and a wrong password get the same answer, and no token
                        // is issued before this point.
                        if (!admin && !other) return RefuseLogin();
                        return GatewayLoginReply(IssueToken());
                    });
        router_.Add("POST", "/api/logout", true, "none",
                    [this](const httplib::Request& req, const Captures&) { return LogOut(req); });
        Get("/api/sites/online", [this](const httplib::Request&, const Captures&) {
            return JsonReply(json::array({fixture_["site"]}));
        });
        for (const auto& read : k_plain_reads) {
            // The lambda refers to the map entry itself, not to the loop variable, so it remains
            // valid after the loop. The map is not changed once the routes exist, and each request
            // gets a copy of the encoded reply.
            const Reply& answer = plain_answers_.at(read.key);
            Get(read.path, [&answer](const httplib::Request&, const Captures&) { return answer; });
        }
        Get("/api/users/{name}/preferences", [this](const httplib::Request&, const Captures& c) {
            const json& prefs = Member("preferences");
            // Saved preferences are answered even for a name absent from the users member; the
            // user list is consulted only when none are saved.
            if (prefs.is_object() && prefs.contains(c.at("name"))) return JsonReply(prefs[c.at("name")]);
            // A user who never saved preferences has none; a name the server does not know is not found.
            for (const auto& user : Member("users"))
                if (user.value("username", "") == c.at("name")) return JsonReply(json::array());
            return ErrorReply(404, "user " + c.at("name") + " not found");
        });
        Get("/api/devices/ip/{ip}/access/site/{site}", [this](const httplib::Request&, const Captures& c) {
            const json& access = Member("device_access");
            // An address without an access record is answered with an empty array and status 200,
            // not with 404. Stored entries are already arrays and go out unwrapped.
            if (!access.is_object() || !access.contains(c.at("ip"))) return JsonReply(json::array());
            return JsonReply(access[c.at("ip")]);
        });
        Get("/api/links/group/{group}/site/{site}", [this](const httplib::Request&, const Captures& c) {
            long long group = 0;
            // Text that is not a number is a 400, whereas a number without links is an empty
            // array.
            if (!ParseInt64(c.at("group"), group)) return ErrorReply(400, "group identifier is not a number");
            auto it = links_by_group_.find(group);
            return it == links_by_group_.end() ? JsonReply(json::array()) : it->second;
        });
        // There are three outcomes. In a generated site link 11 has its own record with a
        // bandwidth threshold of 82, link 12 gets the site's record with the id changed to 12, and
        // an id no link has gets an empty array.
        Get("/api/links/id/{id}/severityThreshold/site/{site}",
            [this](const httplib::Request&, const Captures& c) {
                // A link without thresholds of its own has the site's.
                long long id = 0;
                if (!ParseInt64(c.at("id"), id)) return ErrorReply(400, "link identifier is not a number");
                const json& own = Member("link_own_thresholds");
                // Looked up by the path text, as the keys are strings, and tried before the check
                // that the link exists. The stored value is a bare record, so it is wrapped in an
                // array to match the other answers.
                if (own.is_object() && own.contains(c.at("id")))
                    return JsonReply(json::array({own[c.at("id")]}));
                const bool known = link_ids_.count(id) > 0;
                const json& site = Member("link_thresholds");
                if (!known || site.empty()) return JsonReply(json::array());
                // Works on a copy, because the fixture's record is shared by all requests and has
                // to keep its own id. Only the first site record is used.
                json record = site[0];
                record["id"] = id;
                return JsonReply(json::array({record}));
            });
        Get("/api/groups/id/{id}/background/site/{site}", [this](const httplib::Request&, const Captures& c) {
            const json& backgrounds = Member("group_backgrounds");
            // The id is compared as text and not parsed, so a malformed one gets an empty array
            // rather than a 400.
            if (!backgrounds.is_object() || !backgrounds.contains(c.at("id")))
                return JsonReply(json::array());
            return JsonReply(backgrounds[c.at("id")]);
        });
        // Lists the files without their text; the route below delivers that by device address and
        // file name.
        Get("/api/ConfigCenter/site/{site}/config/records/list/",
            [this](const httplib::Request&, const Captures&) { return JsonReply(Member("config_center")); });
        Get("/api/ConfigCenter/site/{site}/config/records/ip/{ip}",
            [this](const httplib::Request& req, const Captures& c) {
                if (!req.has_param("filename")) return ErrorReply(400, "query parameter filename missing");
                const json& contents = Member("config_contents");
                const std::string filename = req.get_param_value("filename");
                // The order matters: each lookup is made only after the level above it is known to
                // exist, since indexing a const json with an absent key is undefined.
                if (!contents.is_object() || !contents.contains(c.at("ip")) ||
                    !contents[c.at("ip")].contains(filename))
                    return ErrorReply(404, "config file " + filename + " of " + c.at("ip") + " not found");
                Reply reply;
                reply.body = contents[c.at("ip")][filename].get<std::string>();
                // The file goes out as raw text, not as a JSON string.
                reply.content_type = "application/octet-stream";
                return reply;
            });
        // Images are static resources: the server hands them out without a token.
        router_.Add("GET", "/{*}", false, "none", [this](const httplib::Request& req, const Captures&) {
            // The whole request path is the key, leading slash included, so only exact names from
            // the fixture are found and the disk is not touched.
            auto it = images_.find(req.path);
            if (it == images_.end()) return ErrorReply(404, "404 page not found");
            Reply reply;
            reply.body = it->second;
            const std::string& b = it->second;
            // The type comes from the first bytes, not from the name, so JPEG bytes stored under a
            // .png path are sent as image/jpeg. Calling rfind with position 0 tests the start of
            // the content without searching the rest.
            reply.content_type = b.rfind("\x89PNG", 0) == 0    ? "image/png"
                                 : b.rfind("GIF8", 0) == 0     ? "image/gif"
                                 : b.rfind("\xff\xd8", 0) == 0 ? "image/jpeg"
                                                               : "application/octet-stream";
            return reply;
        });
    }

    // Not changed after construction; Member hands out references into it.
    json fixture_;
    standin::Login login_;
    std::string site_id_;
    std::map<std::string, std::string> extra_logins_;
    // Image bytes by request path, loaded once at construction.
    std::map<std::string, std::string> images_;
    std::map<long long, Reply> links_by_group_;   // each group's links, encoded
    std::map<std::string, Reply> plain_answers_;  // the answers of k_plain_reads by fixture member
    std::set<long long> link_ids_;                // so a threshold read costs no walk over every link
    // Declared last and so destroyed first, which means the handlers are gone before the maps they
    // refer to.
    Router router_;
};

}  // namespace

// The only way to create the role from outside, as the class is local to its namespace block.
// Exceptions from the constructor pass through to the caller.
std::unique_ptr<Role> NewLegacyRole(json fixture, const std::string& fixture_dir, const Login& login) {
    return std::make_unique<LegacyRole>(std::move(fixture), fixture_dir, login);
}

}  // namespace standin

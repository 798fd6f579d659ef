// The new server: writes applied to an in-memory model that assigns identifiers and lists what it holds.
#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "roles.hpp"

namespace standin {

namespace {

// Goes between "json {" and "}" in two rules, the site-wide thresholds and those of one link. The
// pieces are joined as they stand, so each but the last must end with a space.
const char k_thresholds[] =
    "link_down_severity:int link_up_severity:int bandwidth_over_severity:int bandwidth_over_threshold:int "
    "bandwidth_below_severity:int bandwidth_below_threshold:int packet_error_severity:int "
    "packet_error_threshold:int sfp_tx_below_severity:int sfp_tx_below_threshold:int "
    "sfp_rx_below_severity:int "
    "sfp_rx_below_threshold:int sfp_temp_over_severity:int sfp_temp_over_threshold:int "
    "sfp_volt_below_severity:int sfp_volt_below_threshold:int sfp_volt_over_severity:int "
    "sfp_volt_over_threshold:int";

// Site settings: each stored whole under its path pattern.
struct SettingWrite {
    const char* method;
    // Used twice: as the route pattern and, with {site} left unreplaced, as the key in settings_.
    const char* path;
    // A std::string rather than a pointer, because one of the rules is put together from
    // k_thresholds.
    std::string rule;
};
// Built on the first call and kept for the life of the program. To support another setting that is
// merely stored, add an entry here; BuildRoutes makes a route from each.
const std::vector<SettingWrite>& SettingWrites() {
    static const std::vector<SettingWrite> writes = {
        {"PUT", "/api/sites/site/{site}/preferences/password_policy",
         "json {enable_password_strength_check:bool has_digits:bool has_special_chars:bool "
         "min_password_length:int mixed_case:bool}"},
        {"PUT", "/api/sites/site/{site}/preferences/login/messages", "json {fail:str success:str}"},
        {"PUT", "/api/sites/site/{site}/preferences/login/suppress/loginFailRecords", "json {enable:bool}"},
        {"PUT", "/api/sites/site/{site}/preferences/login/suppress/defaultPasswordNotification",
         "json {enable:bool}"},
        {"PUT", "/api/sites/site/{site}/preferences/access",
         "json {icmp_polling_interval:int snmp_polling_interval:int icmp_unreachable_warning_threshold:int "
         "snmp_unreachable_warning_threshold:int username:str password:str snmp_version:int snmp_port:int "
         "snmp_get_community:str snmp_set_community:str snmp_username:str snmp_password:str "
         "snmpv3_authentication_type:int snmpv3_encryption_key:str snmpv3_security_level:int "
         "snmpv3_privacy_protocol:int}"},
        {"PUT", "/api/sites/site/{site}/preferences/severityThreshold/links",
         std::string("json {") + k_thresholds + "}"},
        {"PUT", "/api/sites/site/{site}/preferences/managementInterfaces",
         "json {default_web_protocol:int http:int https:int}"},
        {"PUT", "/api/actions/email/site/{site}",
         "json {encrypt_type:int password:str port:int sender:str server:str username:str}"},
        {"PUT", "/api/syslog/server/settings/site/{site}", "json {port:int}"},
        {"PUT", "/api/sites/site/{site}/preferences/topology/style", "json {topology_style:int}"},
        {"PUT", "/api/sites/site/{site}/preferences/topology/poe", "json {show_poe:bool}"},
        {"PUT", "/api/sites/site/{site}/preferences/colors/background", "json {background_color:str}"},
        {"PUT", "/api/sites/site/{site}/preferences/colors/link",
         "json {poe_color:str link_up_color:str link_down_color:str zarn_ring_color:str "
         "zarn_ring_v2_color:str "
         "zarn_chain_color:str rstp_color:str prp_lan_a_color:str prp_lan_b_color:str hsr_color:str}"},
        {"PUT", "/api/sites/site/{site}/preferences/device_alias", "json {postfix:int prefix:int}"},
        {"PUT", "/api/sites/site/{site}/preferences/bottom_label", "json {type:int}"},
        // The client sends this record without a content type of its own, so it arrives as plain text.
        {"PUT", "/api/sites/site/{site}/securityView/settings",
         "json:text/plain {profile:int color:{high:str medium:str basic:str open:str passed:str failed:str} "
         "site_id:str}"},
        {"POST", "/api/sites/site/{site}/securityView/profiles/checkItems",
         "json {profiles:{*:[str]} site_id:str}"},
    };
    return writes;
}

const char k_role_type[] = "{id:int name:str description:str permissions:[str]? users:[{id:str name:str}]?}";

// Gives 64 lower-case digits. State shows these in place of the passwords, so a test can check
// which password arrived by hashing the one it expects.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // High half of the byte first: 0xAF gives index 10, 'a', then index 15, 'f'.
    for (unsigned i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// What a text member of a device record holds when the client sent a number or nothing.
std::string AsText(const json& value) {
    // Strings are returned as they are, since dump would put quotes round them; the number 12
    // becomes "12" further down.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

// Describes an uploaded file for the state dump. The content goes in as Base64 because JSON text
// cannot hold arbitrary bytes; the size is that of the raw content, not of the encoded text.
json FileInfo(const httplib::MultipartFormData& part) {
    return json{{"filename", part.filename},
                {"content_type", part.content_type},
                {"size", part.content.size()},
                {"base64", Base64(part.content)}};
}

// Keeps the dot and takes only the last part: "a.tar.gz" gives ".gz", and a name without a dot
// gives an empty text.
std::string Extension(const std::string& filename) {
    const auto dot = filename.rfind('.');
    return dot == std::string::npos ? "" : filename.substr(dot);
}

// The constructor fills the model and registers the routes. After that each request reaches a
// handler through router_, and the handler reads or changes the model under mutex_. Writes mostly
// answer a bare success, so a client learns the new identifiers from the matching GET. State dumps
// the whole model for the tests.
class NewRole final : public Role {
public:
    // The order matters: defaults first, then the preset on top of them, then site_id_ and the
    // routes that rely on it. No lock is taken, as no other thread knows the object yet.
    NewRole(int generation, const json& preset, const Login& login) : generation_(generation), login_(login) {
        // Has to be set before the first group is made, because GroupRecord reads the site_id from
        // here.
        site_ = {{"addons", json::array()},
                 {"hidden", false},
                 {"status", true},
                 {"site_id", "b7e0c4f2-sorn-site"},
                 {"severity", 0},
                 {"site_name", "Default Site"},
                 {"talvik_plus", false},
                 {"available_addons", json::array()},
                 {"site_description", "stand-in new server"}};
        // The account list of generation 1. Both account lists are filled whatever the generation;
        // only the routes differ.
        users_.push_back(
            {{"username", login_.username}, {"authority", 65537}, {"accessibleSites", json::array()}});
        roles_ = json::array();
        const char* role_names[][2] = {{"admin", "built-in superuser"},
                                       {"Administrator", "full access"},
                                       {"Supervisor", "manages devices and events"},
                                       {"User", "read-only access"}};
        // The identifiers run from 1 to 4. The first two roles get "all", the third
        // "devices:write" and the fourth "devices:read".
        for (int i = 0; i < 4; ++i)
            roles_.push_back({{"id", i + 1},
                              {"name", role_names[i][0]},
                              {"description", role_names[i][1]},
                              {"permissions", json::array({i < 2    ? "all"
                                                           : i == 2 ? "devices:write"
                                                                    : "devices:read"})},
                              {"users", json::array()}});
        // The login user must be the first entry, because Login returns users_v2_[0]. Users from a
        // preset are appended behind it.
        users_v2_.push_back(NewUserV2(login_.username, json::array({roles_[0]})));
        // Takes identifier 1, so groups from a preset or a client start at 2. Parent 0 means that
        // there is no group above.
        groups_.push_back(GroupRecord(next_group_++, "Root", "", 0, 0, 0));
        if (!preset.is_null()) ApplyPreset(preset);
        // Read after the preset, which may have replaced it. The wrapper in On compares the site
        // in each path with this copy.
        site_id_ = site_["site_id"].get<std::string>();
        // Overwrites the list of every generation 1 user, those from a preset included, so that it
        // names the site actually served.
        for (auto& user : users_) user["accessibleSites"] = json::array({site_id_});
        BuildRoutes();
    }

    // Needs no lock: routes are added only during construction.
    const Router& Routes() const override { return router_; }

    json State() override {
        json state;
        {
            std::lock_guard lock(mutex_);
            // The maps become plain arrays in ascending order of identifier, so a dump does not
            // depend on hashing or on the order of later edits.
            json devices = json::array();
            for (const auto& [id, device] : devices_) devices.push_back(device);
            json links = json::array();
            for (const auto& [id, link] : links_) links.push_back(link);
            state = {{"role", "new"},
                     {"generation", generation_},
                     {"site_id", site_id_},
                     {"groups", groups_},
                     {"group_icons", group_icons_},
                     {"group_backgrounds", group_backgrounds_},
                     {"devices", devices},
                     {"device_accounts", device_accounts_},
                     {"device_icons", device_icons_},
                     {"links", links},
                     {"link_thresholds", link_thresholds_},
                     {"settings", settings_},
                     {"user_preferences", preferences_},
                     {"custom_events", custom_events_},
                     {"actions", actions_},
                     {"notifications", notifications_},
                     {"jobs", jobs_},
                     {"users", users_},
                     {"users_v2", users_v2_},
                     {"user_passwords_sha256", password_hashes_}};
            // Read under the same lock that Login holds while it issues or refuses a token, so the
            // counts agree with the rest of the dump.
            state.update(LoginCounts(/*with_active_tokens=*/false));
        }
        // The request log is merged in after the model's lock has been released.
        state.update(RequestLog());
        return state;
    }

private:
    // The caller takes the identifier from next_group_ and checks the parent; nothing is verified
    // here.
    json GroupRecord(long long id, const std::string& name, const std::string& description, long long x,
                     long long y, long long parent) {
        return {{"id", id}, {"name", name},  {"description", description}, {"x", x},
                {"y", y},   {"severity", 0}, {"parent_id", parent},        {"site_id", site_["site_id"]}};
    }

    // Identifiers are texts in this generation: "1" for the login user, then "2" and so on. The
    // times are fixed, so that two runs with the same requests give the same records. Each call
    // uses up a number, so refuse a request before calling it.
    json NewUserV2(const std::string& name, const json& roles) {
        const std::string id = std::to_string(next_user_v2_++);
        return {
            {"id", id},
            {"createdAt", "2026-01-05T08:30:00Z"},
            {"name", name},
            {"email", ""},
            {"description", nullptr},
            {"roles", roles},
            {"isActive", true},
            {"passwordChangedAt", "2026-01-05T08:30:00Z"},
            {"additionalPerms", {{"home_group", 0}, {"profiles", {{"manage_groups", json::array({0})}}}}}};
    }

    // Builds the complete record that GET /api/devices lists. Members missing from the body get
    // defaults, so a preset device with an empty body is complete too. Body members without a
    // place in the record, such as addMode and snmp_port, are dropped.
    json DeviceRecord(long long id, const std::string& ip, const json& body) {
        // The address is hashed so that a device gets the same MAC each time it is added. The low
        // 24 bits fill the last three bytes: 0x12345678 gives 34:56:78.
        const unsigned h = static_cast<unsigned>(std::hash<std::string>{}(ip));
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:90:e8:%02x:%02x:%02x", (h >> 16) & 255, (h >> 8) & 255, h & 255);
        // The contains test is needed because [] on a const object must not be used with a missing
        // key.
        auto get = [&body](const char* key, json fallback) {
            return body.contains(key) ? body[key] : fallback;
        };
        // The two members that pass through AsText may arrive as numbers or null, since the
        // route's rule accepts any type for them; the record holds text in either case.
        return {{"alias", ""},
                {"group", get("group", 0)},
                {"icmp_polling_interval", 30},
                {"icmp_unreachable_warning_threshold", 3},
                {"icon_id", 0},
                {"icon_url", ""},
                {"id", id},
                {"ip", ip},
                {"location", ""},
                {"mac", mac},
                {"model", get("model", "")},
                {"prphsr_role", ""},
                {"read_community", get("read_community", "public")},
                {"redundancy", 0},
                {"router_role", 0},
                {"severity", 0},
                {"site_id", site_["site_id"]},
                {"snmp_password", AsText(get("snmp_password", ""))},
                {"snmp_polling_interval", 60},
                {"snmp_unreachable_warning_threshold", 3},
                {"snmp_username", get("snmp_username", "")},
                {"snmp_version", get("snmp_version", 2)},
                {"snmpv3_authentication_type", get("snmpv3_authentication_type", 1)},
                {"snmpv3_encryption_key", AsText(get("snmpv3_encryption_key", ""))},
                {"snmpv3_privacy_protocol", get("snmpv3_privacy_protocol", 1)},
                {"snmpv3_security_level", get("snmpv3_security_level", 0)},
                {"status", "unknown"},
                {"sysobjid", ""},
                {"wireless_role", 0},
                {"write_community", get("write_community", "private")},
                {"x", 0},
                {"y", 0}};
    }

    // Runs once, from the constructor, after the defaults are in place. users and roles replace
    // the default lists, site is merged member by member, and the other members are added to what
    // is there.
    void ApplyPreset(const json& preset) {
        if (preset.contains("site")) site_.update(preset["site"]);
        if (preset.contains("users")) users_ = preset["users"];
        if (preset.contains("roles")) roles_ = preset["roles"];
        // A user without a name makes at() throw, which ends the start of the program. Roles are
        // taken as given, without a look at roles_.
        if (preset.contains("users_v2"))
            for (const auto& user : preset["users_v2"])
                users_v2_.push_back(NewUserV2(user.at("name"), user.value("roles", json::array())));
        // Plain names here, and plain addresses for the devices below; everything else in their
        // records is a default.
        if (preset.contains("groups"))
            for (const auto& name : preset["groups"])
                groups_.push_back(GroupRecord(next_group_++, name.get<std::string>(), "", 0, 0, 0));
        if (preset.contains("devices"))
            for (const auto& ip : preset["devices"]) AddDevice(ip.get<std::string>(), json::object());
        // Iterates by value, because the preset is const and each action gets a new identifier,
        // which replaces one it may bring along.
        if (preset.contains("actions"))
            for (auto action : preset["actions"]) {
                action["id"] = next_action_++;
                actions_.push_back(action);
            }
    }

    // Updates devices_ and device_by_ip_ together; other code relies on the two agreeing. The
    // route checks beforehand that the address is new.
    json& AddDevice(const std::string& ip, const json& body) {
        const long long id = next_device_++;
        device_by_ip_[ip] = id;
        return devices_[id] = DeviceRecord(id, ip, body);
    }

    // The pointer leads into the groups_ array and is valid only until a group is added, so use it
    // at once. Null means not found. Group 0 is not in the list, so callers that allow it test for
    // 0 first.
    json* GroupById(long long id) {
        for (auto& group : groups_)
            if (group["id"].get<long long>() == id) return &group;
        return nullptr;
    }

    // Path identifiers must be numbers; the answer for one that is not is the server's 400.
    static std::optional<long long> Id(const Captures& c, const char* key) {
        long long id = 0;
        // The callers treat an empty result like an unknown identifier.
        if (!ParseInt64(c.at(key), id)) return std::nullopt;
        return id;
    }

    using Body = std::function<Reply(const json& body, const Captures& c, const httplib::Request& req)>;

    // Adds a site-scoped route whose handler runs under the model's lock.
    void On(const std::string& method, const std::string& pattern, const std::string& rule,
            Body body_handler) {
        // The third argument asks for a token, so each route added through On needs a login; the
        // login routes are added to router_ directly for that reason.
        router_.Add(method, pattern, true, rule,
                    [this, body_handler, rule](const httplib::Request& req, const Captures& c) {
                        auto site = c.find("site");
                        // Patterns without {site} skip this check. With it, a wrong site gets 404
                        // before the body is parsed or the model locked.
                        if (site != c.end() && site->second != site_id_)
                            return ErrorReply(404, "site " + site->second + " not found");
                        json body;
                        // Also true for "json:text/plain". For "none", "multipart" and "form"
                        // rules the body stays null and the handler reads the request itself.
                        // Server has checked the body against the rule by now, so handlers can use
                        // the members it requires without further tests.
                        if (rule.rfind("json", 0) == 0) body = json::parse(req.body);
                        // Taken after parsing, so a large body does not hold up other requests.
                        // Handlers run with the lock held and must not take it again: std::mutex
                        // is not recursive.
                        std::lock_guard lock(mutex_);
                        return body_handler(body, c, req);
                    });
    }

    // Shared by both generations. It takes the lock itself because the login routes do not pass
    // through On.
    Reply Login(const std::string& username, const std::string& password) {
        std::lock_guard lock(mutex_);
        // A wrong name and a wrong password get the same answer. Only the configured login counts
        // here; accounts created over the API are stored but are not consulted.
        if (username != login_.username || password != login_.password) return RefuseLogin();
        const std::string token = IssueToken();
        if (generation_ == 1) return GatewayLoginReply(token);
        // The entry the constructor made for the login user; generation 2 sends it along with the
        // token.
        json user = users_v2_[0];
        return JsonReply(
            json{{"code", 200}, {"message", "success"}, {"data", {{"token", token}, {"user", user}}}});
    }

    // Called at the end of the constructor. The handlers keep the this pointer, so the object must
    // stay at its address; the factory puts it on the heap.
    void BuildRoutes() {
        // Captured by copy in the handlers, which outlive this function.
        const json ok = {{"result", "success"}};
        // Only one of the two login paths is registered, so a client of the wrong generation gets
        // 404.
        if (generation_ == 1) {
            router_.Add("POST", "/login", false, "json {password:str username:str}",
                        [this](const httplib::Request& req, const Captures&) {
                            const json body = json::parse(req.body);
                            return Login(body["username"], body["password"]);
                        });
        } else {
            // The same login as above, but the user is sent as "name" instead of "username".
            router_.Add("POST", "/auth", false, "json {name:str password:str}",
                        [this](const httplib::Request& req, const Captures&) {
                            const json body = json::parse(req.body);
                            return Login(body["name"], body["password"]);
                        });
        }
        On("POST", "/api/logout", "none",
           [this](const json&, const Captures&, const httplib::Request& req) { return LogOut(req); });
        On("GET", "/api/sites/online", "none", [this](const json&, const Captures&, const httplib::Request&) {
            return JsonReply(json::array({site_}));
        });

        // Groups.
        On("POST", "/api/groups/site/{site}",
           "json {description:str has_image:bool name:str parent_id:int x:int y:int}",
           [this, ok](const json& b, const Captures&, const httplib::Request&) {
               // 0 puts the group at the top level and is not looked up. Another parent must
               // already exist, so a client has to create groups from the top down.
               const long long parent = b["parent_id"];
               if (parent != 0 && !GroupById(parent))
                   return ErrorReply(400, "parent group " + std::to_string(parent) + " not found");
               if (b["name"].get<std::string>().empty()) return ErrorReply(400, "group name is empty");
               groups_.push_back(
                   GroupRecord(next_group_++, b["name"], b["description"], b["x"], b["y"], parent));
               return JsonReply(ok);
           });
        On("GET", "/api/groups/site/{site}", "none",
           [this](const json&, const Captures&, const httplib::Request&) { return JsonReply(groups_); });
        On("PUT", "/api/groups/id/{id}/icon/site/{site}", "multipart files=data",
           [this, ok](const json&, const Captures& c, const httplib::Request& req) {
               auto id = Id(c, "id");
               json* group = id ? GroupById(*id) : nullptr;
               if (!group) return ErrorReply(404, "group " + c.at("id") + " not found");
               const auto& part = req.get_file_value("data");
               (*group)["icon_url"] = "group_icon_" + c.at("id") + Extension(part.filename);
               // Kept outside the group record, so the group list shows only icon_url while the
               // dump has the content. A second upload replaces the first.
               group_icons_[c.at("id")] = FileInfo(part);
               return JsonReply(ok);
           });
        On("PUT", "/api/groups/id/{id}/background/site/{site}",
           "multipart files=data fields=x:int,y:int,width:int,height:int,alpha:int,saturation:int",
           [this, ok](const json&, const Captures& c, const httplib::Request& req) {
               auto id = Id(c, "id");
               if (!id || !GroupById(*id)) return ErrorReply(404, "group " + c.at("id") + " not found");
               json info = FileInfo(req.get_file_value("data"));
               // Form fields arrive as text; they are stored as numbers beside the file's
               // description, so a dump can be compared with numeric values.
               for (const char* field : {"x", "y", "width", "height", "alpha", "saturation"}) {
                   long long value = 0;
                   ParseInt64(req.get_file_value(field).content, value);
                   info[field] = value;
               }
               group_backgrounds_[c.at("id")] = info;
               return JsonReply(ok);
           });
        On("PUT", "/api/groups/site/{site}/id/{id}", "json {x:int y:int}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               auto id = Id(c, "id");
               json* group = id ? GroupById(*id) : nullptr;
               if (!group) return ErrorReply(404, "group " + c.at("id") + " not found");
               (*group)["x"] = b["x"];
               (*group)["y"] = b["y"];
               return JsonReply(ok);
           });

        // Devices.
        On("POST", "/api/devices/ip/{ip}/site/{site}",
           "json {addMode:int auto_detect_model:bool group:int model:str read_community:str snmp_port:int "
           "snmp_username:str snmp_password:any snmp_version:int snmpv3_authentication_type:int "
           "snmpv3_encryption_key:any snmpv3_privacy_protocol:int snmpv3_security_level:int username:str "
           "write_community:str}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               const std::string& ip = c.at("ip");
               // The address is the unique key of a device. Adding it twice gives 400 and changes
               // nothing.
               if (device_by_ip_.count(ip)) return ErrorReply(400, "device " + ip + " already exists");
               const long long group = b["group"];
               // Group 0 is accepted without a lookup, as in the other routes that take a group.
               if (group != 0 && !GroupById(group))
                   return ErrorReply(400, "group " + std::to_string(group) + " not found");
               AddDevice(ip, b);
               return JsonReply(ok);
           });
        On("GET", "/api/devices", "none", [this](const json&, const Captures&, const httplib::Request&) {
            // Written out record by record, so the list is not first copied into a second JSON
            // array, which counts with many devices.
            std::string body = "[";
            // A length above 1 means that a record already follows the bracket, so a comma is due.
            // Without devices the result is "[]".
            for (const auto& [id, device] : devices_) body += (body.size() > 1 ? "," : "") + device.dump();
            Reply reply;
            reply.body = body + "]";
            return reply;
        });
        On("PUT", "/api/devices/id/{id}/site/{site}",
           "json {x:int y:int} | {alias:str password:any use_global_account:bool username:str} | "
           "{icmp_polling_interval:int icmp_unreachable_warning_threshold:int snmp_polling_interval:int "
           "snmp_unreachable_warning_threshold:int}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               auto id = Id(c, "id");
               // An identifier that is not a number ends up at end() as well, so both cases share
               // the 404 below.
               auto it = id ? devices_.find(*id) : devices_.end();
               if (it == devices_.end()) return ErrorReply(404, "device " + c.at("id") + " not found");
               // The rule allows three shapes of body, and only the account shape has an alias.
               // Its alias goes into the device record, while the credentials are kept apart in
               // device_accounts_ and do not appear in GET /api/devices.
               if (b.contains("alias")) {
                   it->second["alias"] = b["alias"];
                   device_accounts_[c.at("id")] = {{"username", b["username"]},
                                                   {"password", b["password"]},
                                                   {"use_global_account", b["use_global_account"]}};
               } else {
                   // A position or polling settings: the members have the same names in the record
                   // and are copied over. The rule limits which names can arrive, so the
                   // identifier and the address cannot be overwritten.
                   for (auto m = b.begin(); m != b.end(); ++m) it->second[m.key()] = m.value();
               }
               return JsonReply(ok);
           });
        On("DELETE", "/api/devices/id/{id}/site/{site}", "none",
           [this, ok](const json&, const Captures& c, const httplib::Request&) {
               auto id = Id(c, "id");
               auto it = id ? devices_.find(*id) : devices_.end();
               if (it == devices_.end()) return ErrorReply(404, "device " + c.at("id") + " not found");
               // Must come before the erase below, which ends the life of the record the address
               // is read from. Afterwards the address can be added again and gets a new
               // identifier.
               device_by_ip_.erase(it->second["ip"].get<std::string>());
               devices_.erase(it);
               return JsonReply(ok);
           });
        On("PUT", "/api/devices/ip/{ip}/icon/site/{site}", "multipart files=icon fields=apply_to_all:bool",
           [this, ok](const json&, const Captures& c, const httplib::Request& req) {
               auto found = device_by_ip_.find(c.at("ip"));
               if (found == device_by_ip_.end())
                   return ErrorReply(404, "device " + c.at("ip") + " not found");
               const auto& part = req.get_file_value("icon");
               json info = FileInfo(part);
               // A form field is text; "true" becomes the boolean true and other text false.
               info["apply_to_all"] = req.get_file_value("apply_to_all").content == "true";
               device_icons_[c.at("ip")] = info;
               // Built from the device's identifier: device 3 with "a.png" gets
               // "dev_images/{standin-3}.png".
               devices_[found->second]["icon_url"] =
                   "dev_images/{standin-" + std::to_string(found->second) + "}" + Extension(part.filename);
               return JsonReply(ok);
           });

        // Links.
        On("POST", "/api/links/site/{site}",
           "json {from_device:str from_port:str group:int to_device:str to_port:str}",
           [this, ok](const json& b, const Captures&, const httplib::Request&) {
               // Ports arrive as text but are stored as numbers, so "01" and "1" would be the same
               // port in the duplicate check.
               long long from_port = 0, to_port = 0;
               if (!ParseInt64(b["from_port"], from_port) || !ParseInt64(b["to_port"], to_port))
                   return ErrorReply(400, "ports must be decimal texts");
               // Clients name the ends by address, while the link stores device identifiers. Both
               // devices must therefore exist before the link.
               auto from = device_by_ip_.find(b["from_device"]);
               auto to = device_by_ip_.find(b["to_device"]);
               if (from == device_by_ip_.end() || to == device_by_ip_.end())
                   return ErrorReply(400,
                                     "device " +
                                         (from == device_by_ip_.end() ? b["from_device"] : b["to_device"])
                                             .get<std::string>() +
                                         " not found");
               const long long group = b["group"];
               if (group != 0 && !GroupById(group))
                   return ErrorReply(400, "group " + std::to_string(group) + " not found");
               // The last check, so that a refused link does not leave its key behind. The key has
               // a direction: device 1 port 1 to device 2 port 2 is a different link from the same
               // cable described the other way round.
               if (!link_keys_.insert({from->second, from_port, to->second, to_port}).second)
                   return ErrorReply(400, "link already exists");
               const long long id = next_link_++;
               // Apart from the ends, the ports, the group and the identifiers, the values are
               // fixed: a link looks the same whatever devices it joins.
               links_[id] = {{"from_port", from_port},
                             {"id", id},
                             {"use_custom_label", false},
                             {"count", 1},
                             {"severity", 0},
                             {"x1", 0},
                             {"from_device", from->second},
                             {"y6", 0},
                             {"type", 0},
                             {"duplex", "full"},
                             {"y5", 0},
                             {"to_device", to->second},
                             {"to_port_label", ""},
                             {"to_port", to_port},
                             {"redundancy", 0},
                             {"status", 1},
                             {"x5", 0},
                             {"group", group},
                             {"y2", 0},
                             {"x2", 0},
                             {"y4", 0},
                             {"x3", 0},
                             {"speed", 1000},
                             {"x4", 0},
                             {"x6", 0},
                             {"y1", 0},
                             {"remote_vpn_connection_name", ""},
                             {"y3", 0},
                             {"vpn_from_ip", ""},
                             {"vpn_to_ip", ""},
                             {"local_vpn_connection_name", ""},
                             {"from_port_label", ""},
                             {"site_id", site_id_}};
               return JsonReply(ok);
           });
        On("GET", "/api/links/site/{site}", "none",
           [this](const json&, const Captures&, const httplib::Request&) {
               // Joined as text in the same way as the device list.
               std::string body = "[";
               for (const auto& [id, link] : links_) body += (body.size() > 1 ? "," : "") + link.dump();
               Reply reply;
               reply.body = body + "]";
               return reply;
           });
        On("PUT", "/api/links/id/{id}/site/{site}",
           "json {from_port_label:str to_port_label:str use_custom_label:bool}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               auto id = Id(c, "id");
               auto it = id ? links_.find(*id) : links_.end();
               if (it == links_.end()) return ErrorReply(404, "link " + c.at("id") + " not found");
               // The rule admits just the two labels and the switch for them, so the ends of the
               // link and its link_keys_ entry stay valid.
               for (auto m = b.begin(); m != b.end(); ++m) it->second[m.key()] = m.value();
               return JsonReply(ok);
           });
        On("PUT", "/api/links/id/{id}/severityThreshold/site/{site}",
           std::string("json {") + k_thresholds + "}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               auto id = Id(c, "id");
               if (!id || !links_.count(*id)) return ErrorReply(404, "link " + c.at("id") + " not found");
               // Stored whole under the identifier as text; a later PUT replaces it. The link
               // record itself does not change.
               link_thresholds_[c.at("id")] = b;
               return JsonReply(ok);
           });

        // Site settings and user preferences.
        for (const auto& write : SettingWrites()) {
            // A copy of the text, which the lambda keeps by value for later requests.
            const std::string pattern = write.path;
            On(write.method, pattern, write.rule,
               [this, ok, pattern](const json& b, const Captures&, const httplib::Request& req) {
                   // Replaces the whole record, so members of an earlier PUT do not survive.
                   settings_[pattern] = b.is_null() ? json::parse(req.body) : b;
                   return JsonReply(ok);
               });
        }
        On("PUT", "/api/users/{name}/preferences",
           "json {+ ~topology_style:int ~show_poe:bool ~language:str ~bottom_label:int "
           "~device_panel_size:int "
           "~ui_profile:str ~table_spacing:int ~topology_text_size:int}",
           [this, ok](const json& b, const Captures& c, const httplib::Request&) {
               // Merged, unlike the site settings: after {"language":"en"} and then
               // {"show_poe":true} both members are held. The first PUT for a name creates its
               // entry, and the name is not looked up among the users.
               preferences_[c.at("name")].update(b);
               return JsonReply(ok);
           });

        // Events, actions, notifications and jobs.
        On("POST", "/api/sites/site/{site}/preferences/custom_events",
           "json {active:bool description:str devices:[int] duration:int name:str recovery_description:str "
           "severity:int threshold:str threshold_type:int}",
           [this](const json& b, const Captures&, const httplib::Request&) {
               const long long id = next_event_++;
               json event = b;
               event["id"] = id;
               custom_events_.push_back(event);
               // The identifier goes back as text, "1", while the stored event holds the number 1.
               // This answer is an array with one entry for the site.
               return JsonReply(
                   json::array({{{"id", std::to_string(id)}, {"result", "success"}, {"site_id", site_id_}}}));
           });
        On("POST", "/api/actions/site/{site}", "json {email:str name:str type:int}",
           [this, ok](const json& b, const Captures&, const httplib::Request&) {
               actions_.push_back({{"id", next_action_++},
                                   {"type", b["type"]},
                                   {"name", b["name"]},
                                   {"email", b["email"]},
                                   {"site_id", site_id_}});
               return JsonReply(ok);
           });
        On("GET", "/api/actions/site/{site}", "none",
           [this](const json&, const Captures&, const httplib::Request&) { return JsonReply(actions_); });
        On("POST", "/api/notifications/site/{site}",
           "json {actions:[int] device_ips:[str] digest:null email_content:str name:str type:int}",
           [this, ok](const json& b, const Captures&, const httplib::Request&) {
               // All actions are checked before a number is taken or anything is stored, so a
               // refused notification leaves no trace. An empty list passes.
               for (const auto& action : b["actions"]) {
                   const bool known = std::any_of(actions_.begin(), actions_.end(),
                                                  [&](const json& a) { return a["id"] == action; });
                   if (!known) return ErrorReply(400, "action " + action.dump() + " not found");
               }
               json notification = b;
               notification["id"] = next_notification_++;
               notifications_.push_back(notification);
               return JsonReply(ok);
           });
        On("POST", "/api/jobSchedulers/site/{site}",
           "form {action:int day:int day_of_month:int day_of_week:int description:str devices:ints "
           "filename:str "
           "frequency:int hour:int minute:int month:int name:str time:int year:int}",
           [this, ok](const json&, const Captures&, const httplib::Request& req) {
               json job = {{"id", next_job_++}};
               // Form values are all text. devices is read as a JSON array; name, description and
               // filename stay text even if they look like numbers, so a job named "42" keeps
               // "42"; the rest become numbers where they can.
               for (const auto& [name, value] : req.params) {
                   long long number = 0;
                   if (name == "devices")
                       job[name] = json::parse(value);
                   else if (name != "name" && name != "description" && name != "filename" &&
                            ParseInt64(value, number))
                       job[name] = number;
                   else
                       job[name] = value;
               }
               // Devices are named by identifier here, not by address, and each must exist;
               // otherwise the job is not stored.
               for (const auto& device : job["devices"])
                   if (!devices_.count(device.get<long long>()))
                       return ErrorReply(400, "device " + device.dump() + " not found");
               jobs_.push_back(job);
               return JsonReply(ok);
           });

        // Accounts of the two generations.
        if (generation_ == 1) {
            On("GET", "/api/users", "none",
               [this](const json&, const Captures&, const httplib::Request&) { return JsonReply(users_); });
            // Creates the user or updates an existing one, so repeating the request does not add a
            // second entry.
            On("PUT", "/api/users/{name}", "json {accessibleSites:[str] authority:int password:str}",
               [this, ok](const json& b, const Captures& c, const httplib::Request&) {
                   const std::string& name = c.at("name");
                   for (const auto& site : b["accessibleSites"])
                       if (site != site_id_)
                           return ErrorReply(400, "site " + site.get<std::string>() + " not found");
                   if (b["password"].get<std::string>().empty()) return ErrorReply(400, "password is empty");
                   auto user = std::find_if(users_.begin(), users_.end(),
                                            [&](const json& u) { return u["username"] == name; });
                   // A new user gets all three members. For a known one the authority and the
                   // password hash change, and the list of sites stays.
                   if (user == users_.end()) {
                       users_.push_back({{"username", name},
                                         {"authority", b["authority"]},
                                         {"accessibleSites", b["accessibleSites"]}});
                   } else {
                       (*user)["authority"] = b["authority"];
                   }
                   password_hashes_[name] = Sha256Hex(b["password"]);
                   return JsonReply(ok);
               });
        } else {
            On("GET", "/users", "none", [this](const json&, const Captures&, const httplib::Request&) {
                // Generation 2 wraps its answers in code, message and data, where generation 1
                // sends the bare list; lists also carry their count.
                return JsonReply(json{
                    {"code", 200}, {"message", "success"}, {"data", users_v2_}, {"count", users_v2_.size()}});
            });
            On("GET", "/roles", "none", [this](const json&, const Captures&, const httplib::Request&) {
                return JsonReply(
                    json{{"code", 200}, {"message", "success"}, {"data", roles_}, {"count", roles_.size()}});
            });
            On("POST", "/users",
               std::string(
                   "json {additionalPerms:{home_group:int profiles:{manage_groups:[int]}} isActive:bool "
                   "name:str password:str roles:[") +
                   k_role_type + "]}",
               [this](const json& b, const Captures&, const httplib::Request&) {
                   const std::string name = b["name"];
                   if (name.empty()) return ErrorReply(400, "name is empty");
                   if (b["password"].get<std::string>().empty()) return ErrorReply(400, "password is empty");
                   // Unlike the PUT of generation 1, this only creates: a known name gives 400.
                   for (const auto& user : users_v2_)
                       if (user["name"] == name) return ErrorReply(400, "user " + name + " already exists");
                   for (const auto& role : b["roles"]) {
                       // Identifier and name must belong to the same role: 2 with "Administrator"
                       // passes with the default roles, 2 with "User" does not. A client that
                       // mixes up the two lists is caught here.
                       const bool known = std::any_of(roles_.begin(), roles_.end(), [&](const json& r) {
                           return r["id"] == role["id"] && r["name"] == role["name"];
                       });
                       if (!known)
                           return ErrorReply(
                               400, "role " + role["id"].dump() + " " + role["name"].dump() + " not found");
                   }
                   // Made after all checks, so refused requests leave no gaps in the identifiers.
                   json user = NewUserV2(name, b["roles"]);
                   // Replaces the defaults that NewUserV2 filled in with what the client sent.
                   user["additionalPerms"] = b["additionalPerms"];
                   user["isActive"] = b["isActive"];
                   users_v2_.push_back(user);
                   password_hashes_[name] = Sha256Hex(b["password"]);
                   return JsonReply(json{{"code", 200}, {"message", "success"}, {"data", user}});
               });
        }
    }

    int generation_;
    // Qualified, because inside the class the plain name Login means the member function.
    standin::Login login_;
    json site_;
    std::string site_id_;
    Router router_;

    // Guards the members below it. Those above are set during construction and only read
    // afterwards.
    std::mutex mutex_;
    // Start at 1, which leaves 0 free to mean no group. They only go up, so the identifier of a
    // deleted device is not given out again.
    long long next_group_ = 1, next_device_ = 1, next_link_ = 1, next_event_ = 1, next_action_ = 1,
              next_notification_ = 1, next_job_ = 1, next_user_v2_ = 1;
    json users_ = json::array(), users_v2_ = json::array(), roles_;
    json groups_ = json::array();
    // Start as empty objects rather than null, so a dump shows {} when nothing was uploaded.
    json group_icons_ = json::object(), group_backgrounds_ = json::object();
    std::map<long long, json> devices_;
    // Finds a device's identifier by address; has an entry for each device in devices_.
    std::map<std::string, long long> device_by_ip_;
    json device_accounts_ = json::object(), device_icons_ = json::object();
    std::map<long long, json> links_;
    // Device and port of the from end, then device and port of the to end, of each link; used to
    // refuse duplicates.
    std::set<std::tuple<long long, long long, long long, long long>> link_keys_;
    json link_thresholds_ = json::object();
    json settings_ = json::object(), preferences_ = json::object();
    json custom_events_ = json::array(), actions_ = json::array(), notifications_ = json::array(),
         jobs_ = json::array();
    json password_hashes_ = json::object();
};

}  // namespace

// The way in for other files, as the class is local to this one. A null fixture means no preset; a
// malformed one throws from the constructor.
std::unique_ptr<Role> NewNewRole(int generation, const json& fixture, const Login& login) {
    return std::make_unique<NewRole>(generation, fixture, login);
}

}  // namespace standin

// Large deterministic legacy sites for the benchmarks: the same counts always give the same site.
#include <sstream>
#include <stdexcept>

#include "roles.hpp"

namespace standin {

namespace {

// Builds a whole legacy fixture in memory from a short recipe of counts. GenerateSite parses the
// recipe first, then fills the fixture member by member; devices must be stored before links,
// because a link reads its group from a stored device. Values come from constants, the counts and
// the loop indexes, with no clock or random source, and ids start at 1 while indexes start at 0.
// Ip depends on nothing but the index, so the device, access, notification and config file records
// agree on an address without passing it along.
const char* const k_models[] = {"EDS-510E-3GTXSFP", "EDS-408A",  "ICS-G7828A",
                                "IKS-6728A",        "AWK-3131A", "NPort-5150"};

std::string Ip(long long n) {
    return "10." + std::to_string(1 + n / 65024) + "." + std::to_string((n / 254) % 256) + "." +
           std::to_string(1 + n % 254);
}

// Serves both the site-wide record (id 0) and the records of single links. Only the id and the
// upper bandwidth threshold differ between records: variant 0 gives 80, variant 14 gives 94, and
// variant 15 is back at 80.
json Thresholds(long long id, const std::string& site, long long variant) {
    return {{"id", id},
            {"link_down_severity", 3},
            {"link_up_severity", 1},
            {"bandwidth_over_severity", 2},
            {"bandwidth_over_threshold", 80 + variant % 15},
            {"bandwidth_below_severity", 1},
            {"bandwidth_below_threshold", 5},
            {"packet_error_severity", 2},
            {"packet_error_threshold", 10},
            {"sfp_tx_below_severity", 2},
            {"sfp_tx_below_threshold", -12},
            {"sfp_rx_below_severity", 2},
            {"sfp_rx_below_threshold", -20},
            {"sfp_temp_over_severity", 3},
            {"sfp_temp_over_threshold", 85},
            {"sfp_volt_below_severity", 2},
            {"sfp_volt_below_threshold", 3},
            {"sfp_volt_over_severity", 2},
            {"sfp_volt_over_threshold", 4},
            {"site_id", site}};
}

}  // namespace

// Takes comma-separated NAME=COUNT items, such as "devices=200,links=300", and throws
// std::invalid_argument on a malformed item, an unknown name or a combination that cannot be
// built. Names left out keep their defaults, so an empty recipe still gives 100 devices and 150
// links.
json GenerateSite(const std::string& recipe) {
    // A files value of -1 means that no count was given; the recipe cannot produce it, because
    // negative counts are rejected.
    long long devices = 100, links = 150, groups = 5, events = 5, files = -1;
    std::stringstream items(recipe);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Empty items are skipped, which lets a trailing or doubled comma pass.
        if (item.empty()) continue;
        const auto eq = item.find('=');
        long long value = 0;
        // The test for a missing "=" has to come first: npos + 1 wraps to 0, so a bare "5" would
        // otherwise be parsed as its own count.
        if (eq == std::string::npos || !ParseInt64(item.substr(eq + 1), value) || value < 0)
            throw std::invalid_argument("--generate: \"" + item + "\" is not NAME=COUNT");
        // A name given twice keeps its last count, as each match simply overwrites the variable.
        // An item such as "=5" has an empty name and ends in the unknown-count error.
        const std::string name = item.substr(0, eq);
        if (name == "devices")
            devices = value;
        else if (name == "links")
            links = value;
        else if (name == "groups")
            groups = value;
        else if (name == "events")
            events = value;
        else if (name == "configfiles")
            files = value;
        else
            throw std::invalid_argument("--generate: unknown count \"" + name + "\"");
    }
    // Resolved after the loop, so that the default follows the final device count wherever it
    // stood in the recipe: 100 devices give 50 files, 20 devices give 20.
    if (files < 0) files = std::min<long long>(devices, 50);
    // A link needs two different ends, and the link loop divides by the device count, so zero
    // devices would be a division by zero. Because links defaults to 150, "devices=1" alone
    // throws; it has to be paired with "links=0".
    if (links > 0 && devices < 2) throw std::invalid_argument("--generate: links need at least two devices");

    const std::string site = "5f3c9a10-gen-site";
    json fixture;
    fixture["site"] = {{"addons", json::array()},
                       {"hidden", false},
                       {"status", true},
                       {"site_id", site},
                       {"severity", 0},
                       {"site_name", "Generated site"},
                       {"talvik_plus", false},
                       {"available_addons", json::array()},
                       {"site_description", "benchmark site"}};
    fixture["users"] = json::array({{{"username", "admin"}, {"authority", 65537}},
                                    {{"username", "supervisor"}, {"authority", 131073}},
                                    {{"username", "viewer"}, {"authority", 131074}}});
    const json pref = {{"topology_style", 1}, {"show_poe", true},        {"language", "en-US"},
                       {"bottom_label", 0},   {"device_panel_size", 1},  {"ui_profile", "default"},
                       {"table_spacing", 1},  {"topology_text_size", 12}};
    // Keyed by username, since the preferences route looks the record up by the name in its path.
    // Each user gets a separate one-record array with the same content.
    for (const auto& user : fixture["users"])
        fixture["preferences"][user["username"].get<std::string>()] = json::array({pref});
    fixture["topology_style"] = json::array({{{"topology_style", 2}, {"site_id", site}}});
    // The legacy role also copies this record for links that have no thresholds of their own,
    // replacing the id 0 with the link's id.
    fixture["link_thresholds"] = json::array({Thresholds(0, site, 0)});
    fixture["access"] = json::array({{{"icmp_polling_interval", 30},
                                      {"snmp_polling_interval", 60},
                                      {"icmp_unreachable_warning_threshold", 3},
                                      {"snmp_unreachable_warning_threshold", 3},
                                      {"site_id", site},
                                      {"username", "admin"},
                                      {"password", "site-wide-pass"},
                                      {"snmp_version", 2},
                                      {"snmp_get_community", "public"},
                                      {"snmp_set_community", "private"},
                                      {"snmpv3_security_level", 1},
                                      {"snmpv3_authentication_type", 1},
                                      {"snmp_username", "snmpuser"},
                                      {"snmp_password", "snmp-pass"},
                                      {"snmpv3_encryption_key", "enc-key-1"},
                                      {"snmpv3_privacy_protocol", 1},
                                      {"snmp_port", 161}}});

    // The root group exists even when the recipe asks for zero groups, and the devices are then
    // placed in it. Its id 1 is why generated groups start at id 2.
    fixture["groups"] = json::array({{{"id", 1},
                                      {"name", "Root"},
                                      {"description", ""},
                                      {"x", 0},
                                      {"y", 0},
                                      {"severity", 0},
                                      {"parent_id", 0},
                                      {"site_id", site}}});
    // Keys are full request paths with the leading slash; values name a built-in image kind rather
    // than a file, so a generated site needs no image files on disk.
    fixture["images"] = {{"/resources/icons/url/{gen-device}.png", "png"},
                         {"/resources/icons/url/{gen-group}.gif", "gif"}};
    for (long long g = 0; g < groups; ++g) {
        // The first four groups hang under the root and all later ones under one of those four, so
        // the tree is never deeper than that and a parent is always listed before its children.
        // For g = 6 the id is 8 and the parent is 2 + 6 % 4 = 4. Positions fill rows of ten: g =
        // 13 lands at x 300, y 100.
        json group = {{"id", g + 2},
                      {"name", "Area " + std::to_string(g + 1)},
                      {"description", "generated group"},
                      {"x", 100 * (g % 10)},
                      {"y", 100 * (g / 10)},
                      {"severity", 0},
                      {"parent_id", g < 4 ? 1 : 2 + g % 4},
                      {"site_id", site}};
        // The name equals the last part of the group icon's key in the images member. Groups
        // without an icon lack the member altogether instead of holding an empty string.
        if (g % 3 == 0) group["icon_url"] = "{gen-group}.gif";
        fixture["groups"].push_back(group);
        if (g % 4 == 0) {
            // The file number follows the group's displayed name, while the background is stored
            // under the group's id: g = 4 gives area5.jpg for "Area 5", filed under "6". The key
            // is text because the background route compares it with the captured path segment.
            const std::string path = "images/backgrounds/area" + std::to_string(g + 1) + ".jpg";
            fixture["group_backgrounds"][std::to_string(g + 2)] = json::array({{{"path", path},
                                                                                {"x", 0},
                                                                                {"y", 0},
                                                                                {"width", 1920},
                                                                                {"height", 1080},
                                                                                {"alpha", 100},
                                                                                {"saturation", 100},
                                                                                {"scale", 1},
                                                                                {"size", 3},
                                                                                {"rotate", 0}}});
            // The background record holds a relative path, but images are looked up by request
            // path, hence the added slash.
            fixture["images"]["/" + path] = "jpeg";
        }
    }

    // Created before the loop so that a count of zero still leaves an empty array in the fixture.
    fixture["devices"] = json::array();
    for (long long d = 0; d < devices; ++d) {
        const std::string ip = Ip(d);
        // Deals the devices out to the groups in turn: with 5 groups, d = 7 goes to group 2 + 7 %
        // 5 = 4. The link loop relies on this pattern to find partners in the same group.
        const long long group = groups > 0 ? 2 + d % groups : 1;
        char mac[24];
        // The index fills the last three bytes, so addresses are distinct for the first 16777216
        // devices; d = 258 ends in 00:01:02. Masking each byte keeps it at two digits, so the 17
        // characters and the terminator fit the buffer.
        std::snprintf(mac, sizeof mac, "00:90:e8:%02llx:%02llx:%02llx", (d >> 16) & 255, (d >> 8) & 255,
                      d & 255);
        // Remainders vary the records in a repeatable way: d = 0, 7, 14 have status 0 and d = 0,
        // 5, 10 have an icon. The 6 in the model lookup has to stay within the length of k_models.
        // Positions form a 20 by 20 grid that starts over at d = 400, so larger sites stack
        // devices on the same spots.
        fixture["devices"].push_back({{"alias", "dev-" + std::to_string(d + 1)},
                                      {"group", group},
                                      {"icmp_polling_interval", 30},
                                      {"icmp_unreachable_warning_threshold", 3},
                                      {"icon_id", 0},
                                      {"icon_url", d % 5 == 0 ? "dev_images/{gen-device}.png" : ""},
                                      {"id", d + 1},
                                      {"ip", ip},
                                      {"location", "rack " + std::to_string(d % 40)},
                                      {"mac", mac},
                                      {"model", k_models[d % 6]},
                                      {"prphsr_role", ""},
                                      {"read_community", "public"},
                                      {"redundancy", 0},
                                      {"router_role", 0},
                                      {"severity", 0},
                                      {"site_id", site},
                                      {"snmp_password", ""},
                                      {"snmp_polling_interval", 60},
                                      {"snmp_unreachable_warning_threshold", 3},
                                      {"snmp_username", ""},
                                      {"snmp_version", 2},
                                      {"snmpv3_authentication_type", 0},
                                      {"snmpv3_encryption_key", ""},
                                      {"snmpv3_privacy_protocol", 0},
                                      {"snmpv3_security_level", 0},
                                      {"status", d % 7 == 0 ? 0 : 1},
                                      {"sysobjid", "1.3.6.1.4.1.8691.7." + std::to_string(d % 50)},
                                      {"wireless_role", 0},
                                      {"write_community", "private"},
                                      {"x", 50 * (d % 20)},
                                      {"y", 50 * ((d / 20) % 20)}});
        const bool own = d % 2 == 0;
        // Even devices have an account of their own, odd ones point to the global account and
        // leave the name and password empty. The own passwords deliberately differ in JSON type: d
        // = 4 gets a number, d = 6 a string. Both branches are wrapped in json because a
        // conditional expression needs one common type. The address is the key, as the access
        // route looks devices up by it.
        fixture["device_access"][ip] = json::array(
            {{{"ip", ip},
              {"site_id", site},
              {"icmp_polling_interval", 30},
              {"snmp_polling_interval", 60},
              {"icmp_unreachable_warning_threshold", 3},
              {"snmp_unreachable_warning_threshold", 3},
              {"use_global_account", !own},
              {"username", own ? "admin" : ""},
              {"password",
               own ? json(d % 4 == 0 ? json(100000 + d) : json("dev-pass-" + std::to_string(d))) : json("")},
              {"snmp_username", ""},
              {"snmp_password", ""},
              {"snmp_port", 161},
              {"snmp_version", 2},
              {"read_community", "public"},
              {"write_community", "private"},
              {"snmpv3_encryption_key", ""},
              {"snmpv3_security_level", 0},
              {"snmpv3_privacy_protocol", 0},
              {"snmpv3_authentication_type", 0},
              {"telnet", 23},
              {"ssh", 22},
              {"http", 80},
              {"https", 443}}});
    }

    // Links join devices of one group, so every link is listed under its group.
    fixture["links"] = json::array();
    // Links are made in rounds of one per device; l / devices is the round and l % devices the
    // device it starts from.
    for (long long l = 0; l < links; ++l) {
        const long long from = l % devices;
        // The step is a multiple of the group count, so the target has the same remainder, and
        // hence the same group, whenever the device count is itself a multiple of the group count.
        // With 100 devices and 5 groups, link index 0 joins devices 0 and 5, and index 100, in the
        // second round, joins 0 and 10.
        long long to = (from + (groups > 0 ? groups : 1) * (1 + l / devices)) % devices;
        // A step that is a multiple of the device count leads back to the start, as with 5 devices
        // in 5 groups; the next device is taken instead. That one differs because at least two
        // devices were required above.
        if (to == from) to = (from + 1) % devices;
        // Stays valid during the push_back below, which grows the links array and leaves the
        // devices array alone. The link is filed under the group of this starting device.
        const json& from_device = fixture["devices"][from];
        // Port numbers grow with the round: index 150 among 100 devices is in round 1 and joins
        // port 2 to port 10. Within a round each device is the start once and the target once, and
        // targets begin at port 9, so no port is used twice during the first eight rounds. The
        // three label members share the test l % 9 == 0 and have to change together.
        fixture["links"].push_back(
            {{"from_port", 1 + l / devices},
             {"id", l + 1},
             {"use_custom_label", l % 9 == 0},
             {"count", 1},
             {"severity", 0},
             {"x1", 0},
             {"from_device", from + 1},
             {"y6", 0},
             {"type", 0},
             {"duplex", "full"},
             {"y5", 0},
             {"to_device", to + 1},
             {"to_port_label", l % 9 == 0 ? "uplink" : ""},
             {"to_port", 1 + l / devices + 8},
             {"redundancy", 0},
             {"status", 1},
             {"x5", 0},
             {"group", from_device["group"]},
             {"y2", 0},
             {"x2", 0},
             {"y4", 0},
             {"x3", 0},
             {"speed", "1G"},
             {"x4", 0},
             {"x6", 0},
             {"y1", 0},
             {"remote_vpn_connection_name", ""},
             {"y3", 0},
             {"vpn_from_ip", ""},
             {"vpn_to_ip", ""},
             {"local_vpn_connection_name", ""},
             {"from_port_label", l % 9 == 0 ? "port " + std::to_string(1 + l / devices) : ""},
             {"site_id", site}});
        // Every tenth link has its own record, stored under its id as text because the threshold
        // route looks it up by the path segment. Link 1 gets variant 1 and a bandwidth threshold
        // of 81, link 11 gets 82; the other links fall back to the site's record.
        if (l % 10 == 0)
            fixture["link_own_thresholds"][std::to_string(l + 1)] = Thresholds(l + 1, site, l / 10 + 1);
    }

    fixture["custom_events"] = json::array();
    for (long long e = 0; e < events; ++e) {
        json ids = json::array();
        // The ids are strings here, unlike the numbers in the job records. With 100 devices, e = 1
        // selects "8", "21" and "34"; small sites may list a device more than once, and a single
        // device appears three times. The devices test prevents a division by zero.
        for (long long k = 0; k < 3 && devices > 0; ++k)
            ids.push_back(std::to_string(1 + (e * 7 + k * 13) % devices));
        // The threshold is text with braces around the number, running from "{70}" to "{94}"
        // before it repeats.
        fixture["custom_events"].push_back({{"id", e + 1},
                                            {"name", "CPU load " + std::to_string(e + 1)},
                                            {"threshold_type", 1},
                                            {"threshold", "{" + std::to_string(70 + e % 25) + "}"},
                                            {"active", e % 2 == 0},
                                            {"severity", 1 + e % 3},
                                            {"description", "CPU over threshold"},
                                            {"recovery_description", "CPU back to normal"},
                                            {"duration", 60},
                                            {"site_id", site},
                                            {"devices", ids}});
    }
    fixture["actions"] = json::array(
        {{{"id", 1}, {"type", 1}, {"name", "mail ops"}, {"email", "ops@example.com"}, {"site_id", site}}});
    // Refers to the action with id 1 above and to the first device's address, so both references
    // resolve. Without devices the item list is empty.
    fixture["notifications"] = json::array(
        {{{"type", 1},
          {"name", "all down"},
          {"email_content", "device down"},
          {"items", devices > 0 ? json::array({{{"id", 1}, {"device_ip", Ip(0)}}}) : json::array()},
          {"actions", json::array({1})},
          {"site_id", site}}});
    fixture["jobs"] = json::array();
    // Capped by the device count as well as by five, since job j names device j + 1, which has to
    // exist.
    for (long long j = 0; j < std::min<long long>(devices, 5); ++j)
        fixture["jobs"].push_back({{"id", j + 1},
                                   {"hour", 2},
                                   {"minute", 30},
                                   {"name", "backup " + std::to_string(j + 1)},
                                   {"action", 1},
                                   {"time", 0},
                                   {"day", 0},
                                   {"month", 0},
                                   {"year", 0},
                                   {"day_of_week", j % 7},
                                   {"day_of_month", 0},
                                   {"frequency", 2},
                                   {"description", "nightly backup"},
                                   {"devices", json::array({j + 1})},
                                   {"filename", ""},
                                   {"site_id", site}});

    json config_files = json::array();
    // Files are dealt out to the devices in turn, and the second number in a name counts the
    // device's earlier files. With 20 devices, f = 45 gives config_6_2.ini, so a name never
    // repeats.
    for (long long f = 0; f < files && devices > 0; ++f) {
        const long long d = f % devices;
        const std::string name =
            "config_" + std::to_string(d + 1) + "_" + std::to_string(f / devices) + ".ini";
        config_files.push_back({{"filename", name},
                                {"createTime", 1700000000 + f * 3600},
                                {"lastUpdatedTime", 1700000000 + f * 3600},
                                {"device_id", d + 1},
                                {"group_id", 0}});
        // The listing identifies a file by device id, but the contents are stored by address and
        // then file name, the two values the download route receives. The revision is the overall
        // file index, so no two files have the same text.
        fixture["config_contents"][Ip(d)][name] =
            "[system]\nhostname=dev-" + std::to_string(d + 1) + "\nrevision=" + std::to_string(f) + "\n";
    }
    // One site record wraps the whole listing, and it is present even when there are no files.
    fixture["config_center"] = json::array({{{"config_files", config_files}, {"site_id", site}}});
    return fixture;
}

}  // namespace standin

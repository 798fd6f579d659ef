// The write and read operations of the new server's client against a recording stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_sorn_server.hpp"

namespace kmt::sorn {
namespace {

using test::AnswerOpening;
using test::FakeServer;
using test::Header;
using test::Open;

using test::Client;

// Gives the access setting values that can be told apart in a request body, so that a mixed-up
// field shows.
entity::Device sampleDevice() {
    entity::Device d;
    d.IP = "10.0.0.5";
    d.Alias = "core<1>";
    d.ReadCommunity = "device-own-community";  // the access setting's values are the ones sent
    auto& a = d.AccessSetting;
    a.ReadCommunity = "public";
    a.WriteCommunity = "private";
    a.SnmpPort = 161;
    a.SnmpUsername = "snmpuser";
    a.SnmpPassword = entity::Any::Text("snmp-secret");
    // A number, not text: PostDevice sends it without quotes, while an error message shows it as a
    // quoted string of eight asterisks.
    a.Snmpv3EncryptionKey = entity::Any::Number(12345678);
    a.Username = "dev-admin";
    a.Password = entity::Any::Text("dev-pass");
    a.IcmpPollingInterval = 30;
    a.IcmpUnreachableWarningThreshold = 3;
    a.SnmpPollingInterval = 60;
    a.SnmpUnreachableWarningThreshold = 4;
    // Zero is a value like others here and must be sent, not left out.
    a.Snmpv3SecurityLevel = 0;
    return d;
}

// Numbers the fields 1 to 18, so two swapped fields cannot go unnoticed. The ID belongs in the
// request path and the SiteID in no expected body.
entity::LinkThresholds sampleThresholds() {
    entity::LinkThresholds t;
    t.ID = 42;
    t.SiteID = "legacy-site";
    t.LinkDownSeverity = 1;
    t.LinkUpSeverity = 2;
    t.BandwidthOverSeverity = 3;
    t.BandwidthOverThreshold = 4;
    t.BandwidthBelowSeverity = 5;
    t.BandwidthBelowThreshold = 6;
    t.PacketErrorSeverity = 7;
    t.PacketErrorThreshold = 8;
    t.SfpTxBelowSeverity = 9;
    t.SfpTxBelowThreshold = 10;
    t.SfpRxBelowSeverity = 11;
    t.SfpRxBelowThreshold = 12;
    t.SfpTempOverSeverity = 13;
    t.SfpTempOverThreshold = 14;
    t.SfpVoltBelowSeverity = 15;
    t.SfpVoltBelowThreshold = 16;
    t.SfpVoltOverSeverity = 17;
    t.SfpVoltOverThreshold = 18;
    return t;
}

// Expected body for sampleThresholds, shared by the link and the global threshold cases. Keys are
// in alphabetical order, not in the order of assignment, so bandwidth_below (5, 6) comes before
// bandwidth_over (3, 4). Neither the ID nor the site of the record is in it.
const std::string k_thresholdsBody =
    R"({"bandwidth_below_severity":5,"bandwidth_below_threshold":6,"bandwidth_over_severity":3,)"
    R"("bandwidth_over_threshold":4,"link_down_severity":1,"link_up_severity":2,"packet_error_severity":7,)"
    R"("packet_error_threshold":8,"sfp_rx_below_severity":11,"sfp_rx_below_threshold":12,)"
    R"("sfp_temp_over_severity":13,"sfp_temp_over_threshold":14,"sfp_tx_below_severity":9,)"
    R"("sfp_tx_below_threshold":10,"sfp_volt_below_severity":15,"sfp_volt_below_threshold":16,)"
    R"("sfp_volt_over_severity":17,"sfp_volt_over_threshold":18})";

// One expected request. The path leaves out scheme, host and port, which the comparison puts in
// front as test::k_prefix.
struct Sent {
    std::string method;
    std::string path;
    std::string body;
};

// Runs each operation on a newly opened client and compares method, URL, body and two headers of
// each request, in order. Bodies are compared as text, so key order and escaping are part of what
// is checked.
TEST(SornWrites, EachOperationSendsItsRequestsWithSortedJsonBodies) {
    // call runs one operation on the opened client; sent lists its requests in the order they must
    // go out.
    struct Case {
        std::string name;
        std::function<Result<void>(Sorn&)> call;
        std::vector<Sent> sent;
    };
    // These records outlive the table below, whose lambdas hold references to them. A change to
    // one of them changes each case that uses it.
    entity::Preference pref;
    pref.TopologyStyle = 2;
    pref.ShowPoe = true;
    pref.Language = "de-DE";
    pref.DevicePanelSize = 3;
    pref.TableSpacing = 1;
    pref.TopologyTextSize = 14;
    entity::LinkColors colors;
    colors.PoeColor = "#1";
    colors.LinkUpColor = "#2";
    colors.LinkDownColor = "#3";
    colors.ZarnRingColor = "#4";
    colors.ZarnRingV2Color = "#5";
    colors.ZarnChainColor = "#6";
    colors.RstpColor = "#7";
    colors.PrpLanAColor = "#8";
    colors.PrpLanBColor = "#9";
    colors.HsrColor = "#10";
    // The site stored in a record is not the one used: requests go to site1, the site reported at
    // opening, and "legacy" turns up in no expected body of this test.
    colors.SiteID = "legacy";
    entity::Background background;
    background.BackgroundColor = "#fff";
    background.SiteID = "legacy";
    entity::Access access;
    access.IcmpPollingInterval = 1;
    access.SnmpPollingInterval = 2;
    access.IcmpUnreachableWarningThreshold = 3;
    access.SnmpUnreachableWarningThreshold = 4;
    access.SiteID = "legacy";
    access.Username = "u";
    // The site's access settings send this as text. 123456 becomes "123456", whereas the larger
    // 12345678 below becomes "1.2345678e+07".
    access.Password = entity::Any::Number(123456);
    access.SnmpVersion = 3;
    access.SnmpGetCommunity = "get";
    access.SnmpSetCommunity = "set";
    access.SnmpUsername = "su";
    access.SnmpPassword = entity::Any::Number(12345678);
    access.Snmpv3AuthenticationType = 2;
    access.Snmpv3EncryptionKey = entity::Any();
    access.Snmpv3SecurityLevel = 1;
    access.Snmpv3PrivacyProtocol = 0;
    access.SnmpPort = 161;
    entity::Email email;
    email.Server = "smtp.local";
    email.Port = 25;
    email.EncryptType = 1;
    email.Username = "mailer";
    email.Password = "m&p";
    email.Sender = "nms@local";
    email.SiteID = "legacy";
    entity::Syslog syslog;
    syslog.Port = 514;
    // Handed to PutSystemSettings, but the expected syslog request carries the port alone.
    entity::SyslogStatus syslog_status;
    syslog_status.Status = true;
    entity::PasswordPolicy policy;
    policy.HasDigits = true;
    policy.MixedCase = false;
    policy.HasSpecialChars = true;
    policy.MinPasswordLength = 8;
    policy.EnablePasswordStrengthCheck = true;
    entity::Messages messages;
    messages.Success = "hi";
    messages.Fail = "no";
    entity::Suppress suppress;
    suppress.LoginFail = true;
    suppress.DefaultPassword = false;
    entity::ManagementInterfaces interfaces;
    // Telnet and SSH are set but not expected in the request, which holds the two web ports and
    // the default protocol.
    interfaces.Telnet = 23;
    interfaces.SSH = 22;
    interfaces.HTTP = 80;
    interfaces.HTTPS = 443;
    interfaces.DefaultWebProtocol = 1;
    entity::DeviceAlias alias;
    alias.Prefix = 1;
    alias.Postfix = 2;
    entity::BottomLabel label;
    label.Type = 4;
    entity::NewLink link;
    link.FromDevice = "10.0.0.1";
    link.ToDevice = "10.0.0.2";
    link.FromPort = "1";
    link.ToPort = "24";
    link.Group = 7;
    // The ID goes into the path and the three label fields into the body. FromPort is set to show
    // that it stays out.
    entity::LinkGetFromSorn listed_link;
    listed_link.ID = 99;
    listed_link.FromPortLabel = "up";
    listed_link.ToPortLabel = "down";
    listed_link.UseCustomLabel = true;
    listed_link.FromPort = 5;
    entity::User user;
    user.Username = "operator";
    user.Authority = 131074;
    entity::VornuRole role;
    role.ID = 2;
    role.Name = "operator";
    role.Description = "ops";
    role.Permissions = std::vector<std::string>{"read"};
    entity::VornuUser vuser;
    // ID and email must not reach the request; their text would make it plain if they did.
    vuser.ID = "ignored";
    vuser.Name = "ops1";
    vuser.Email = "ignored@x";
    // The new user is expected with isActive true and a home_group of 0, whatever this record
    // says. False here and the 9 below prove that neither is copied.
    vuser.IsActive = false;
    vuser.Roles = std::vector<entity::VornuRole>{role};
    vuser.AdditionalPerms.HomeGroup = 9;

    const entity::Device device = sampleDevice();
    const std::string site_pref = "/api/sites/site/site1/preferences/";
    // PostDevice sends the user name without its password, which follows in PostDeviceAlias.
    // PutSystemSettings sends the e-mail settings before the syslog port, though its arguments
    // come the other way round. In the PutUserV2 bodies the outer keys are sorted, but a role
    // keeps the order id, name, description, permissions, users, and its unset user list is
    // written as null.
    const std::vector<Case> cases = {
        {"PostDevice",
         [&](Sorn& s) { return s.PostDevice(device, 12); },
         {{"POST", "/api/devices/ip/10.0.0.5/site/site1",
           R"({"addMode":0,"auto_detect_model":true,"group":12,"model":"","read_community":"public",)"
           R"("snmp_password":"snmp-secret","snmp_port":161,"snmp_username":"snmpuser","snmp_version":1,)"
           R"("snmpv3_authentication_type":1,"snmpv3_encryption_key":12345678,"snmpv3_privacy_protocol":1,)"
           R"("snmpv3_security_level":0,"username":"dev-admin","write_community":"private"})"}}},
        {"MoveDevice",
         [](Sorn& s) { return s.MoveDevice(31, -5, 7); },
         {{"PUT", "/api/devices/id/31/site/site1", R"({"x":-5,"y":7})"}}},
        {"PostDeviceAlias",
         [&](Sorn& s) { return s.PostDeviceAlias(device, 31, access); },
         {{"PUT", "/api/devices/id/31/site/site1",
           R"({"alias":"core\u003c1\u003e","password":"dev-pass","use_global_account":false,"username":"dev-admin"})"}}},
        {"PutDevicePollingSetting",
         [&](Sorn& s) { return s.PutDevicePollingSetting(device, 31); },
         {{"PUT", "/api/devices/id/31/site/site1",
           R"({"icmp_polling_interval":30,"icmp_unreachable_warning_threshold":3,"snmp_polling_interval":60,)"
           R"("snmp_unreachable_warning_threshold":4})"}}},
        {"MoveGroup",
         [](Sorn& s) { return s.MoveGroup(8, 100, 200); },
         {{"PUT", "/api/groups/site/site1/id/8", R"({"x":100,"y":200})"}}},
        {"PostLink",
         [&](Sorn& s) { return s.PostLink(link); },
         {{"POST", "/api/links/site/site1",
           R"({"from_device":"10.0.0.1","from_port":"1","group":7,"to_device":"10.0.0.2","to_port":"24"})"}}},
        {"PutLinkPortLable",
         [&](Sorn& s) { return s.PutLinkPortLable(listed_link); },
         {{"PUT", "/api/links/id/99/site/site1",
           R"({"from_port_label":"up","to_port_label":"down","use_custom_label":true})"}}},
        {"PutLinkThreshold",
         [](Sorn& s) { return s.PutLinkThreshold(sampleThresholds()); },
         {{"PUT", "/api/links/id/42/severityThreshold/site/site1", k_thresholdsBody}}},
        {"PutPasswordPolicy",
         [&](Sorn& s) { return s.PutPasswordPolicy(policy); },
         {{"PUT", site_pref + "password_policy",
           R"({"enable_password_strength_check":true,"has_digits":true,"has_special_chars":true,)"
           R"("min_password_length":8,"mixed_case":false})"}}},
        {"PutMessages",
         [&](Sorn& s) { return s.PutMessages(messages, suppress); },
         {{"PUT", site_pref + "login/messages", R"({"fail":"no","success":"hi"})"},
          {"PUT", site_pref + "login/suppress/loginFailRecords", R"({"enable":true})"},
          {"PUT", site_pref + "login/suppress/defaultPasswordNotification", R"({"enable":false})"}}},
        {"PutDeviceSettingsTemplate",
         [&](Sorn& s) { return s.PutDeviceSettingsTemplate(access); },
         {{"PUT", site_pref + "access",
           R"({"icmp_polling_interval":1,"icmp_unreachable_warning_threshold":3,"password":"123456",)"
           R"("snmp_get_community":"get","snmp_password":"1.2345678e+07","snmp_polling_interval":2,"snmp_port":161,)"
           R"("snmp_set_community":"set","snmp_unreachable_warning_threshold":4,"snmp_username":"su",)"
           R"("snmp_version":3,"snmpv3_authentication_type":2,"snmpv3_encryption_key":"\u003cnil\u003e",)"
           R"("snmpv3_privacy_protocol":0,"snmpv3_security_level":1,"username":"u"})"}}},
        {"PutGlobalDeviceSettings",
         [&](Sorn& s) { return s.PutGlobalDeviceSettings(sampleThresholds(), interfaces); },
         {{"PUT", site_pref + "severityThreshold/links", k_thresholdsBody},
          {"PUT", site_pref + "managementInterfaces",
           R"({"default_web_protocol":1,"http":80,"https":443})"}}},
        {"PutSystemSettings",
         [&](Sorn& s) { return s.PutSystemSettings(syslog, syslog_status, email); },
         {{"PUT", "/api/actions/email/site/site1",
           R"({"encrypt_type":1,"password":"m\u0026p","port":25,"sender":"nms@local","server":"smtp.local",)"
           R"("username":"mailer"})"},
          {"PUT", "/api/syslog/server/settings/site/site1", R"({"port":514})"}}},
        {"PutAppearanceSettings",
         [&](Sorn& s) { return s.PutAppearanceSettings(pref, colors, background); },
         {{"PUT", site_pref + "topology/style", R"({"topology_style":2})"},
          {"PUT", site_pref + "topology/poe", R"({"show_poe":true})"},
          {"PUT", site_pref + "colors/background", R"({"background_color":"#fff"})"},
          {"PUT", site_pref + "colors/link",
           R"({"hsr_color":"#10","link_down_color":"#3","link_up_color":"#2","poe_color":"#1",)"
           R"("prp_lan_a_color":"#8","prp_lan_b_color":"#9","rstp_color":"#7","zarn_chain_color":"#6",)"
           R"("zarn_ring_color":"#4","zarn_ring_v2_color":"#5"})"},
          {"PUT", "/api/users/admin/preferences", R"({"topology_text_size":14})"}}},
        {"PutPreferenceDeviceSettings",
         [&](Sorn& s) { return s.PutPreferenceDeviceSettings(alias, pref); },
         {{"PUT", site_pref + "device_alias", R"({"postfix":2,"prefix":1})"},
          {"PUT", "/api/users/admin/preferences", R"({"device_panel_size":3})"}}},
        {"PutTableSpacingSettings",
         [&](Sorn& s) { return s.PutTableSpacingSettings(pref); },
         {{"PUT", "/api/users/admin/preferences", R"({"table_spacing":1})"}}},
        {"PutLanguage",
         [&](Sorn& s) { return s.PutLanguage(pref, "ops1"); },
         {{"PUT", "/api/users/ops1/preferences", R"({"language":"de-DE"})"}}},
        {"PutTopologyStyle",
         [&](Sorn& s) { return s.PutTopologyStyle(pref); },
         {{"PUT", site_pref + "topology/style", R"({"topology_style":2})"}}},
        {"PutBottomLabelSetting",
         [&](Sorn& s) { return s.PutBottomLabelSetting(label); },
         {{"PUT", site_pref + "bottom_label", R"({"type":4})"}}},
        {"PutUser",
         [&](Sorn& s) { return s.PutUser(user, "Gen3rated!"); },
         {{"PUT", "/api/users/operator",
           R"({"accessibleSites":["site1"],"authority":131074,"password":"Gen3rated!"})"}}},
        {"PutUserV2",
         [&](Sorn& s) { return s.PutUserV2(vuser, "Gen3rated!"); },
         {{"POST", "/users",
           R"({"additionalPerms":{"home_group":0,"profiles":{"manage_groups":[0]}},"isActive":true,)"
           R"("name":"ops1","password":"Gen3rated!","roles":[{"id":2,"name":"operator","description":"ops",)"
           R"("permissions":["read"],"users":null}]})"}}},
        {"PutUserV2 without roles",
         [&](Sorn& s) {
             // Works on a copy, since vuser is shared with the other cases. Clearing the optional
             // list gives "roles":null.
             entity::VornuUser bare = vuser;
             bare.Roles.reset();
             return s.PutUserV2(bare, "Gen3rated!");
         },
         {{"POST", "/users",
           R"({"additionalPerms":{"home_group":0,"profiles":{"manage_groups":[0]}},"isActive":true,)"
           R"("name":"ops1","password":"Gen3rated!","roles":null})"}}},
        {"PutUserV2 with an empty role list",
         [&](Sorn& s) {
             entity::VornuUser bare = vuser;
             // A list that is present but empty gives "roles":[], which must stay distinct from
             // the null of the case before.
             bare.Roles.emplace();
             return s.PutUserV2(bare, "Gen3rated!");
         },
         {{"POST", "/users",
           R"({"additionalPerms":{"home_group":0,"profiles":{"manage_groups":[0]}},"isActive":true,)"
           R"("name":"ops1","password":"Gen3rated!","roles":[]})"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so requests of an earlier operation cannot be counted. Sent
        // leaves out the requests that opened the client.
        Client client;
        const auto result = c.call(*client);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        const auto sent = client.Sent();
        // Stops before the loop if the counts differ, because the loop indexes both lists with the
        // same i.
        ASSERT_EQ(sent.size(), c.sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].method, c.sent[i].method);
            EXPECT_EQ(sent[i].url, std::string(test::k_prefix) + c.sent[i].path);
            EXPECT_EQ(sent[i].body, c.sent[i].body);
            EXPECT_EQ(Header(sent[i], "Content-Type"), "application/json");
            // All cases, PutUserV2 included, run on a client opened with the older login, hence
            // tok-1.
            EXPECT_EQ(Header(sent[i], "Authorization"), "tok-1");
        }
    }
}

// Uses 201 and 204, success codes in HTTP, to show that the write operations accept nothing but
// 200.
TEST(SornWrites, AnyStatusBut200FailsWithTheMaskedBody) {
    Client client;
    const std::string path = "/api/devices/ip/10.0.0.5/site/site1";
    client.server->Answer("POST " + path, 201, "{\"created\":true}");
    const auto result = client->PostDevice(sampleDevice(), 12);
    ASSERT_FALSE(result.has_value());
    // The message repeats the server's answer, the URL, the method and the body with secrets
    // masked. A mask is as long as its value: "snmp-secret" gives 11 asterisks, and the number
    // 12345678 gives 8 and turns into a string.
    EXPECT_EQ(
        result.error().message,
        "API fail: {\"created\":true}, url: http://nms.test:8443" + path +
            ", method: POST, body: "
            R"({"addMode":0,"auto_detect_model":true,"group":12,"model":"","read_community":"public",)"
            R"("snmp_password":"***********","snmp_port":161,"snmp_username":"snmpuser","snmp_version":1,)"
            R"("snmpv3_authentication_type":1,"snmpv3_encryption_key":"********","snmpv3_privacy_protocol":1,)"
            R"("snmpv3_security_level":0,"username":"dev-admin","write_community":"private"})");
    // The wire carried the real values.
    EXPECT_NE(client.Sent().back().body.find("\"snmp_password\":\"snmp-secret\""), std::string::npos);

    // The same rule for an answer without a body: the text after "API fail: " is empty, and
    // "abc123" is shown as six asterisks.
    Client users;
    users.server->Answer("PUT /api/users/operator", 204, "");
    entity::User user;
    user.Username = "operator";
    const auto put = users->PutUser(user, "abc123");
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().message,
              "API fail: , url: http://nms.test:8443/api/users/operator, method: PUT, body: "
              R"({"accessibleSites":["site1"],"authority":0,"password":"******"})");
}

// An operation made of several requests must stop at the first one that fails, so the number of
// requests sent shows where it stopped.
TEST(SornWrites, AFailedRequestStopsTheOperation) {
    struct Case {
        std::string name;
        std::string failing;
        std::function<Result<void>(Sorn&)> call;
        // Counts the failing request too.
        std::size_t sent;
    };
    entity::Email email;
    entity::Syslog syslog;
    entity::Preference pref;
    entity::LinkColors colors;
    entity::Background background;
    // E-mail goes out first, so its failure leaves one request and the syslog settings unsent. The
    // background colour follows topology style and PoE, so failing there leaves three, with link
    // colours and text size unsent.
    const std::vector<Case> cases = {
        {"e-mail first", "PUT /api/actions/email/site/site1",
         [&](Sorn& s) { return s.PutSystemSettings(syslog, {}, email); }, 1},
        {"background colour third", "PUT /api/sites/site/site1/preferences/colors/background",
         [&](Sorn& s) { return s.PutAppearanceSettings(pref, colors, background); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.server->Answer(c.failing, 500, "err");
        const auto result = c.call(*client);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message.rfind("API fail: err, url: ", 0), 0u);
        EXPECT_EQ(client.Sent().size(), c.sent);
    }
    // Here no HTTP answer arrives at all. The transport's own message is passed on unchanged,
    // without the "API fail" text around it.
    Client transport;
    transport.server->transport_errors["PUT /api/devices/id/1/site/site1"] = "connection reset";
    const auto moved = transport->MoveDevice(1, 0, 0);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message, "connection reset");
}

// User name and password are replaced as a pair: if either is an empty text, both come from the
// site's access settings. A null or a number in the password is not an empty text, so the device
// keeps its own account, even with the number 0.
TEST(SornWrites, DeviceAliasFallsBackToTheSiteAccountOnlyForMissingText) {
    struct Case {
        std::string name;
        std::string username;
        entity::Any password;
        // The part of the body after the alias; the check adds the empty alias in front and the
        // closing brace behind.
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"own account", "dev", entity::Any::Text("pw"),
         R"("password":"pw","use_global_account":false,"username":"dev")"},
        {"empty password", "dev", entity::Any::Text(""),
         R"("password":"site-pw","use_global_account":false,"username":"site-user")"},
        {"null password", "dev", entity::Any(),
         R"("password":null,"use_global_account":false,"username":"dev")"},
        {"number password", "dev", entity::Any::Number(0),
         R"("password":0,"use_global_account":false,"username":"dev")"},
        {"empty user name", "", entity::Any::Text("pw"),
         R"("password":"site-pw","use_global_account":false,"username":"site-user")"},
    };
    entity::Access site;
    site.Username = "site-user";
    site.Password = entity::Any::Text("site-pw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        entity::Device device;
        device.AccessSetting.Username = c.username;
        device.AccessSetting.Password = c.password;
        ASSERT_TRUE(client->PostDeviceAlias(device, 3, site).has_value());
        EXPECT_EQ(client.Sent().back().body, R"({"alias":"",)" + c.sent + "}");
    }
}

// Values from records and from the server are escaped before they enter a path, so a slash,
// question mark, hash or percent sign in them cannot start a new segment, a query or a fragment.
TEST(SornWrites, PathValuesStayOneSegment) {
    // The server is set up by hand because the site id itself has to hold special characters; it
    // is taken from the answer to the online-sites request.
    auto server = std::make_shared<FakeServer>();
    server->Answer("POST /login", 200, R"({"talvikGateway":"tok"})");
    server->Answer("GET /api/users", 200, R"([{"username":"admin","authority":65537}])");
    server->Answer("GET /api/sites/online", 200, R"([{"site_id":"a/b?c"}])");
    auto opened = Open(server, "1.6.1");
    ASSERT_TRUE(opened.sorn.has_value());
    auto& sorn = **opened.sorn;
    entity::Device device;
    // The slashes become %2F and the hash %23. The dots stay as they are, because here they are
    // only part of a longer segment.
    device.IP = "10.0.0.1/../x#y";
    ASSERT_TRUE(sorn.PostDevice(device, 0).has_value());
    entity::User user;
    user.Username = "ops/1?%";
    ASSERT_TRUE(sorn.PutUser(user, "p").has_value());
    entity::Preference pref;
    // A segment that is nothing but ".." would be read as a step up in the path, and encoding
    // slashes would not help, so its dots are encoded as %2E%2E.
    ASSERT_TRUE(sorn.PutLanguage(pref, "..").has_value());
    // Skips the requests made while opening, so index 0 is the device, 1 the user and 2 the
    // language.
    const auto sent = server->Since(opened.opening_requests);
    EXPECT_EQ(FakeServer::PathOf(sent[0].url), "/api/devices/ip/10.0.0.1%2F..%2Fx%23y/site/a%2Fb%3Fc");
    EXPECT_EQ(FakeServer::PathOf(sent[1].url), "/api/users/ops%2F1%3F%25");
    EXPECT_EQ(FakeServer::PathOf(sent[2].url), "/api/users/%2E%2E/preferences");
}

// Unlike the writes, these reads do not look at the status: a body that can be decoded is a result
// even with 500 or 401, and one that cannot is an error.
TEST(SornReads, ListReadsIgnoreTheStatusButNotTheBody) {
    Client client;
    client.server->Answer(
        "GET /api/devices", 500,
        R"([{"ip":"10.0.0.1","id":4,"status":"up"},{"ip":"10.0.0.2","id":5},{"ip":"10.0.0.1","id":6}])");
    const auto devices = client->GetNewDeviceIDMap();
    ASSERT_TRUE(devices.has_value()) << devices.error().message;
    EXPECT_EQ(*devices, (DeviceIDMap{{"10.0.0.1", 6}, {"10.0.0.2", 5}}));

    Client refused;
    // This fails because the body is an object where a list is needed, not because of the 401.
    refused.server->Answer("GET /api/devices", 401, R"({"error":"unauthorized"})");
    EXPECT_FALSE(refused->GetNewDeviceIDMap().has_value());

    Client users;
    // Opening the client asks this route as well; the empty list is for the read that follows.
    users.server->answers["GET /api/users"].push_back({401, {}, "[]"});
    const auto listed = users->GetUsers();
    ASSERT_TRUE(listed.has_value());
    // The outer check is for a successful read, the inner one for a list being present. "[]"
    // yields a list with no entries, not a missing one.
    ASSERT_TRUE(listed->has_value());
    EXPECT_TRUE((*listed)->empty());

    Client links;
    // The entry holds three fields, and those it lacks do not make the read fail.
    links.server->Answer("GET /api/links/site/site1", 200, R"([{"id":3,"speed":1000,"from_port":2}])");
    const auto all = links->GetAllLinks();
    ASSERT_TRUE(all.has_value()) << all.error().message;
    ASSERT_EQ((*all)->size(), 1u);
    EXPECT_EQ((**all)[0].Speed, 1000);

    // Version 1.7.0 selects the newer login, so the requests carry tok-2. Both answers wrap the
    // list in "data", which the role read unwraps; the user read returns the wrapper with its
    // count.
    Client v2("1.7.0");
    v2.server->Answer("GET /roles", 200,
                      R"({"code":0,"data":[{"id":1,"name":"admin"},{"id":2,"name":"operator"}]})");
    v2.server->Answer("GET /users", 200, R"({"code":0,"data":[{"id":"u1","name":"ops1"}],"count":1})");
    const auto roles = v2->GetRolesV2();
    ASSERT_TRUE(roles.has_value()) << roles.error().message;
    ASSERT_EQ((*roles)->size(), 2u);
    EXPECT_EQ((**roles)[1].Name, "operator");
    const auto vusers = v2->GetUsersV2();
    ASSERT_TRUE(vusers.has_value()) << vusers.error().message;
    EXPECT_EQ(vusers->Count, 1);
    EXPECT_EQ((*vusers->Data)[0].Name, "ops1");
    for (const auto& r : v2.Sent()) {
        EXPECT_EQ(Header(r, "Authorization"), "tok-2");
        EXPECT_TRUE(r.body.empty());
    }

    // An empty body cannot be decoded, so the read fails even with status 200.
    Client empty;
    empty.server->Answer("GET /users", 200, "");
    EXPECT_FALSE(empty->GetUsersV2().has_value());
}

// Here the record is sent as it is encoded, its own site_id included, while the path still names
// site1.
TEST(SornWrites, SecurityViewBodiesAreTheRecordsEncodedWhole) {
    entity::SecurityView view;
    view.Profile = 2;
    view.Color.High = "#f00";
    view.SiteID = "legacy-site";
    entity::SecurityView second;
    second.Profile = 9;
    entity::SecurityViewItems items;
    items.SiteID = "legacy-site";

    Client both;
    // Two views go in, but a single PUT with the first one comes out, followed by a POST with the
    // check items.
    ASSERT_TRUE(both->PutSecurityViewSettings(std::vector{view, second}, std::vector{items}).has_value());
    const auto sent = both.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(FakeServer::PathOf(sent[0].url), "/api/sites/site/site1/securityView/settings");
    // Comparing with Marshal ties the body to the record's encoding without spelling it out. The
    // search in the next line makes sure that the stored site is really in it.
    EXPECT_EQ(sent[0].body, *entity::Marshal(view));
    EXPECT_NE(sent[0].body.find("\"site_id\":\"legacy-site\""), std::string::npos);
    // The two requests differ in content type: the settings go out as plain text, the check items
    // as JSON.
    EXPECT_EQ(Header(sent[0], "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(FakeServer::PathOf(sent[1].url), "/api/sites/site/site1/securityView/profiles/checkItems");
    EXPECT_EQ(sent[1].body, *entity::Marshal(items));
    EXPECT_EQ(Header(sent[1], "Content-Type"), "application/json");

    // An empty list of views skips the PUT, and the check items are still sent.
    Client only_items;
    ASSERT_TRUE(only_items->PutSecurityViewSettings(std::vector<entity::SecurityView>{}, std::vector{items})
                    .has_value());
    ASSERT_EQ(only_items.Sent().size(), 1u);
    EXPECT_EQ(only_items.Sent()[0].method, "POST");

    // With both lists missing there is nothing to send, and that counts as success.
    Client none;
    ASSERT_TRUE(none->PutSecurityViewSettings(std::nullopt, std::nullopt).has_value());
    EXPECT_TRUE(none.Sent().empty());

    // The failed PUT ends the operation, so the POST for the items is not sent. For this request
    // the error shows the body as quoted Base64 of the encoded record, not as JSON.
    Client failing;
    failing.server->Answer("PUT /api/sites/site/site1/securityView/settings", 400, "bad");
    const auto result = failing->PutSecurityViewSettings(std::vector{view}, std::vector{items});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "API fail: bad, url: http://nms.test:8443/api/sites/site/site1/securityView/"
              "settings, method: PUT, body: \"" +
                  entity::EncodeBase64(*entity::Marshal(view)) + "\"");
    EXPECT_EQ(failing.Sent().size(), 1u);
}

}  // namespace
}  // namespace kmt::sorn

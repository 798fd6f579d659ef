// Group creation with icons and backgrounds, custom events, actions, notifications and jobs.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_sorn_server.hpp"
#include "support/test_support.hpp"

namespace kmt::sorn {
namespace {

using test::Client;
using test::FakeServer;
using test::Header;

// The length is given because the text contains zero bytes; without it the string would end at the
// first of them, after 8 of the 16 bytes.
const std::string k_png = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);

// Derives description and position from the identifier so that a request body shows which group it
// came from: group 7 gives "d7", x 70 and y 140. The site "legacy" must never reach the server,
// since requests use the site found while opening.
entity::Group group(std::int64_t id, std::string name, std::int64_t parent, std::string icon = "") {
    entity::Group g;
    g.ID = id;
    g.Name = std::move(name);
    g.Description = "d" + std::to_string(id);
    g.X = id * 10;
    g.Y = id * 20;
    g.Severity = 3;
    g.ParentID = parent;
    g.SiteID = "legacy";
    g.IconURL = std::move(icon);
    return g;
}

const std::string k_groups = "/api/groups/site/site1";

// Covers the whole creation loop: sort by old identifier, skip "Root", create, list the groups to
// learn the new identifier, then upload the icon if there is one. Later groups use the identifiers
// learned from earlier ones as their parents.
TEST(PutGroupSettings, CreatesInIdentifierOrderWithTranslatedParentsAndPauses) {
    test::TempDir data;
    test::WriteText(data.path() / "icons/router.png", k_png);
    Client client;
    // The listing after each creation: the server's groups so far.
    client.server->Answer("GET " + k_groups, 200, R"([{"id":100,"name":"A"}])");
    client.server->Answer("GET " + k_groups, 200, R"([{"id":100,"name":"A"},{"id":101,"name":"C"}])");
    client.server->Answer("GET " + k_groups, 200,
                          R"([{"id":100,"name":"A"},{"id":101,"name":"C"},{"id":102,"name":"B"}])");
    client.server->Answer(
        "GET " + k_groups, 200,
        R"([{"id":100,"name":"A"},{"id":101,"name":"C"},{"id":102,"name":"B"},{"id":103,"name":"root"}])");

    // The input is shuffled on purpose; identifiers 3, 5, 7, 9 give the creation order. Group 5
    // names the later group 7 as its parent, and group 9 hangs under the skipped "Root".
    const std::vector<entity::Group> groups = {group(7, "B", 3, "icons/router.png"), group(5, "C", 7),
                                               group(1, "Root", 0), group(3, "A", 0), group(9, "root", 1)};
    const auto map = client->PutGroupSettings(data.path().string(), groups);
    ASSERT_TRUE(map.has_value()) << map.error().message;
    // Maps old identifiers to new ones. Identifier 1 is missing because "Root" is not created, and
    // "root" in lower case is an ordinary group.
    EXPECT_EQ(*map, (IDMap{{3, 100}, {5, 101}, {7, 102}, {9, 103}}));
    EXPECT_EQ(client->GroupMap(), *map);

    // The event log records pauses along with requests. Each POST and PUT is preceded by a pause
    // of 1000, while the listing follows its creation without one.
    const std::vector<std::string> expected_events = {
        "sleep 1000",      "POST " + k_groups,
        "GET " + k_groups,  // 3 "A"
        "sleep 1000",      "POST " + k_groups,
        "GET " + k_groups,  // 5 "C", parent 7 not yet known
        "sleep 1000",      "POST " + k_groups,
        "GET " + k_groups,                                            // 7 "B", parent 3
        "sleep 1000",      "PUT /api/groups/id/102/icon/site/site1",  // its icon
        "sleep 1000",      "POST " + k_groups,
        "GET " + k_groups,  // 9 "root" is not "Root"
    };
    EXPECT_EQ(client.server->events, expected_events);

    // Sent() holds requests only, without the pauses, so the indices differ from those of the
    // event log: creations are at 0, 2, 4 and 7, listings at 1, 3, 5 and 8, and the icon upload at
    // 6.
    const auto sent = client.Sent();
    EXPECT_EQ(sent[0].body,
              R"({"description":"d3","has_image":false,"name":"A","parent_id":0,"x":30,"y":60})");
    // Parent 7 has no new identifier when group 5 is created, so the group goes to the top level
    // with parent_id 0 and is not corrected later.
    EXPECT_EQ(sent[2].body,
              R"({"description":"d5","has_image":false,"name":"C","parent_id":0,"x":50,"y":100})");
    // Parent 3 was created first and became 100, so it can be translated here. The flag has_image
    // is already true although the icon is uploaded only after this request.
    EXPECT_EQ(sent[4].body,
              R"({"description":"d7","has_image":true,"name":"B","parent_id":100,"x":70,"y":140})");
    // The parent was "Root", which has no entry in the map, so this group also gets parent_id 0.
    EXPECT_EQ(sent[7].body,
              R"({"description":"d9","has_image":false,"name":"root","parent_id":0,"x":90,"y":180})");

    const auto& icon = sent[6];
    ASSERT_TRUE(icon.parts.has_value());
    ASSERT_EQ(icon.parts->size(), 1u);
    const auto& part = icon.parts->front();
    EXPECT_EQ(part.name, "data");
    // Only the last component of the icon path is sent, without the "icons/" directory.
    EXPECT_EQ(part.filename, "router.png");
    EXPECT_EQ(part.content_type, "image/png");
    EXPECT_EQ(part.data, k_png);
    EXPECT_EQ(Header(icon, "Authorization"), "tok-1");
}

TEST(PutGroupSettings, FindsEachCreatedGroupByNameAndParentAndSkipsUnlisted) {
    struct Case {
        std::string name;
        std::vector<entity::Group> groups;
        std::vector<std::string> listings;  // the answer to each listing, the last one repeated
        IDMap known;                        // groups an earlier run created
        IDMap map;
        std::vector<std::string> icons;  // where the icons went
    };
    const Case cases[] = {
        {"one name under two parents: each under its own parent",
         {group(1, "Hall A", 0), group(2, "Hall B", 0), group(3, "Lab", 1, "b.png"),
          group(4, "Lab", 2, "b.png")},
         {R"([{"id":10,"name":"Hall A","parent_id":0}])",
          R"([{"id":10,"name":"Hall A","parent_id":0},{"id":11,"name":"Hall B","parent_id":0}])",
          R"([{"id":5,"name":"Lab","parent_id":0},{"id":10,"name":"Hall A","parent_id":0},)"
          R"({"id":11,"name":"Hall B","parent_id":0},{"id":12,"name":"Lab","parent_id":10}])",
          R"([{"id":5,"name":"Lab","parent_id":0},{"id":10,"name":"Hall A","parent_id":0},)"
          R"({"id":11,"name":"Hall B","parent_id":0},{"id":12,"name":"Lab","parent_id":10},)"
          R"({"id":13,"name":"Lab","parent_id":11}])"},
         {},
         {{1, 10}, {2, 11}, {3, 12}, {4, 13}},
         {"/api/groups/id/12/icon/site/site1", "/api/groups/id/13/icon/site/site1"}},
        {"one name twice under one parent: the first not mapped yet; an unlisted name is skipped",
         {group(1, "Same", 0), group(2, "Same", 0, "b.png"), group(4, "Renamed", 0, "b.png")},
         {R"([{"id":50,"name":"Same"},{"id":51,"name":"Same"}])"},
         {},
         {{1, 50}, {2, 51}},
         {"/api/groups/id/51/icon/site/site1"}},
        {"a group an earlier run created is not taken for a new one",
         {group(1, "Same", 0), group(2, "Same", 0)},
         {R"([{"id":50,"name":"Same"},{"id":51,"name":"Same"}])"},
         {{1, 50}},
         {{1, 50}, {2, 51}},
         {}},
        {"a server that lists the parent otherwise: the first of the name not mapped yet",
         {group(1, "Hall", 0), group(2, "Lab", 1), group(3, "Lab", 1)},
         {R"([{"id":10,"name":"Hall","parent_id":1}])",
          R"([{"id":10,"name":"Hall","parent_id":1},{"id":20,"name":"Lab","parent_id":99}])",
          R"([{"id":10,"name":"Hall","parent_id":1},{"id":20,"name":"Lab","parent_id":99},)"
          R"({"id":21,"name":"Lab","parent_id":99}])"},
         {},
         {{1, 10}, {2, 20}, {3, 21}},
         {}},
        {"every group of the name mapped already: the first of the name, as before",
         {group(1, "Same", 0), group(2, "Same", 0)},
         {R"([{"id":50,"name":"Same"}])"},
         {},
         {{1, 50}, {2, 50}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data;
        test::WriteText(data.path() / "b.png", k_png);
        Client client;
        for (const auto& listing : c.listings) client.server->Answer("GET " + k_groups, 200, listing);
        const auto map = client->PutGroupSettings(data.path().string(), c.groups, c.known, {});
        ASSERT_TRUE(map.has_value()) << map.error().message;
        EXPECT_EQ(*map, c.map);
        std::vector<std::string> icon_uploads;
        for (const auto& r : client.Sent())
            if (r.method == "PUT") icon_uploads.push_back(FakeServer::PathOf(r.url));
        EXPECT_EQ(icon_uploads, c.icons);
    }
}

// Breaks one step of the group creation per row. Every kind of listing failure, whether status,
// body or transport, gives the same message, whereas a refused write reports the answer, the
// address, the method and the body.
TEST(PutGroupSettings, Failures) {
    struct Case {
        std::string name;
        std::function<void(FakeServer&)> arrange;
        std::vector<entity::Group> groups;
        std::string error;  // empty: a file-system error
    };
    const std::vector<Case> cases = {
        {"creation refused",
         [](FakeServer& s) { s.Answer("POST " + k_groups, 400, "dup"); },
         {group(1, "A", 0)},
         R"(API fail: dup, url: http://nms.test:8443/api/groups/site/site1, method: POST, body: )"
         R"({"description":"d1","has_image":false,"name":"A","parent_id":0,"x":10,"y":20})"},
        {"listing status",
         [](FakeServer& s) { s.Answer("GET " + k_groups, 500, "[]"); },
         {group(1, "A", 0)},
         "[Query Group] status code is not 200"},
        {"listing body",
         [](FakeServer& s) { s.Answer("GET " + k_groups, 200, "{}"); },
         {group(1, "A", 0)},
         "[Query Group] status code is not 200"},
        {"listing transport",
         [](FakeServer& s) { s.transport_errors["GET " + k_groups] = "reset"; },
         {group(1, "A", 0)},
         "[Query Group] status code is not 200"},
        {"icon missing",
         [](FakeServer& s) { s.Answer("GET " + k_groups, 200, R"([{"id":8,"name":"A"}])"); },
         {group(1, "A", 0, "icons/missing.png")},
         ""},
        {"icon outside the data directory",
         [](FakeServer& s) { s.Answer("GET " + k_groups, 200, R"([{"id":8,"name":"A"}])"); },
         {group(1, "A", 0, "../../etc/passwd")},
         "group icon \"../../etc/passwd\" leads out of the data directory"},
        {"icon upload refused",
         [](FakeServer& s) {
             // The listing has to give A an identifier first; without it the icon step would be
             // skipped and the upload could not fail.
             s.Answer("GET " + k_groups, 200, R"([{"id":8,"name":"A"}])");
             s.Answer("PUT /api/groups/id/8/icon/site/site1", 413, "too big");
         },
         {group(1, "A", 0, "icons/router")},
         R"(API fail: too big, url: http://nms.test:8443/api/groups/id/8/icon/site/site1, method: PUT, body: )"
         R"({"_fileExt":"","id":8})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data;
        // The file has no extension on purpose, which is why the error for the refused upload
        // shows an empty "_fileExt".
        test::WriteText(data.path() / "icons/router", "GIF89a");
        Client client;
        c.arrange(*client.server);
        const auto map = client->PutGroupSettings(data.path().string(), c.groups);
        ASSERT_FALSE(map.has_value());
        if (c.error.empty()) {
            // The rest of a file-system message depends on the platform, so only the file name is
            // looked for.
            EXPECT_NE(map.error().message.find("missing.png"), std::string::npos) << map.error().message;
        } else {
            EXPECT_EQ(map.error().message, c.error);
        }
        // The map is published only after the whole run succeeds. In the icon rows group A was
        // already created and listed as 8, yet GroupMap() stays empty.
        EXPECT_TRUE(client->GroupMap().empty());
    }
}

// Backgrounds depend on the group map, so groups must be created through the same client first.
// Without an entry in that map the upload is not skipped but goes to group 0.
TEST(PutGroupBackgroundSettings, UploadsEachImageToItsTranslatedGroup) {
    test::TempDir data;
    test::WriteText(data.path() / "images/bg.jpg", "\xFF\xD8\xFF\xE0rest");
    Client client;
    client.server->Answer("GET " + k_groups, 200, R"([{"id":100,"name":"A"}])");
    // Fills the map with 3 to 100, which the upload below needs for its path.
    ASSERT_TRUE(client->PutGroupSettings(data.path().string(), std::vector{group(3, "A", 0)}).has_value());
    client.server->events.clear();
    // The event log can be cleared but the list of sent requests keeps the group creation, so its
    // current size marks where the uploads begin.
    const std::size_t before = client.Sent().size();

    entity::GroupBackground known;
    // The leading slash does not make the path absolute: the file is looked up below the data
    // directory.
    known.Path = "/images/bg.jpg";
    known.ID = 3;
    known.X = 1;
    known.Y = -2;
    known.Width = 800;
    known.Height = 600;
    known.Alpha = 50;
    known.Saturation = 70;
    // Scale, size and rotation are given a value only to show that they are not sent; the expected
    // parts below do not contain them.
    known.Scale = 9;
    known.Size = 9;
    known.Rotate = 9;
    entity::GroupBackground unknown = known;
    // No group 77 was created, so this upload is addressed to identifier 0.
    unknown.ID = 77;
    ASSERT_TRUE(
        client->PutGroupBackgroundSettings(data.path().string(), std::vector{known, unknown}).has_value());

    EXPECT_EQ(client.server->events,
              (std::vector<std::string>{"sleep 1000", "PUT /api/groups/id/100/background/site/site1",
                                        "sleep 1000", "PUT /api/groups/id/0/background/site/site1"}));
    const auto sent = client.Sent();
    const auto& upload = sent[before];
    ASSERT_TRUE(upload.parts.has_value());
    std::vector<std::string> parts;
    for (const auto& p : *upload.parts) {
        // Flattens a part to one string for comparison: files become
        // "data=file:bg.jpg:image/jpeg", plain fields become "x=1". Plain fields must not carry a
        // content type.
        parts.push_back(p.name + "=" + (p.filename ? "file:" + *p.filename + ":" + p.content_type : p.data));
        if (!p.filename) {
            EXPECT_TRUE(p.content_type.empty());
        }
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"data=file:bg.jpg:image/jpeg", "x=1", "y=-2", "width=800",
                                               "height=600", "alpha=50", "saturation=70"}));

    // A new client has an empty group map, so even the known group 3 is sent to 0. The error
    // describes the form by its extension and identifier instead of quoting the uploaded bytes.
    Client failing;
    failing.server->Answer("PUT /api/groups/id/0/background/site/site1", 500, "");
    const auto result = failing->PutGroupBackgroundSettings(data.path().string(), std::vector{known});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "API fail: , url: http://nms.test:8443/api/groups/id/0/background/site/site1, "
              "method: PUT, body: {\"ext\":\".jpg\",\"id\":0}");

    Client missing;
    entity::GroupBackground absent = known;
    absent.Path = "images/none.png";
    EXPECT_FALSE(missing->PutGroupBackgroundSettings(data.path().string(), std::vector{absent}).has_value());
    // The image is read before the request is built, so a missing file fails without contacting
    // the server.
    EXPECT_TRUE(missing.Sent().empty());

    Client nothing;
    EXPECT_TRUE(
        nothing->PutGroupBackgroundSettings(data.path().string(), std::vector<entity::GroupBackground>{})
            .has_value());
    // An empty list causes no pause either, not only no request.
    EXPECT_TRUE(nothing.server->events.empty());
}

// The icon is addressed by the device's IP address, so no identifier has to be translated and no
// earlier call is needed. Unlike the group images, the path given here is complete and is not
// joined to a data directory.
TEST(ChangeDeviceIcon, UploadsTheFileWithApplyToAllFalse) {
    test::TempDir data;
    test::WriteText(data.path() / "dev_images/switch.gif", "GIF87a....");
    Client client;
    // The "./" in the path checks that only "switch.gif" ends up as the uploaded file name.
    ASSERT_TRUE(
        client->ChangeDeviceIcon("10.0.0.9", data.path().string() + "/dev_images/./switch.gif").has_value());
    const auto sent = client.Sent();
    const auto& r = sent.back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(FakeServer::PathOf(r.url), "/api/devices/ip/10.0.0.9/icon/site/site1");
    ASSERT_TRUE(r.parts.has_value());
    ASSERT_EQ(r.parts->size(), 2u);
    EXPECT_EQ((*r.parts)[0].name, "icon");
    EXPECT_EQ((*r.parts)[0].filename, "switch.gif");
    EXPECT_EQ((*r.parts)[0].content_type, "image/gif");
    EXPECT_EQ((*r.parts)[1].name, "apply_to_all");
    EXPECT_EQ((*r.parts)[1].data, "false");
    EXPECT_FALSE((*r.parts)[1].filename.has_value());

    client.server->Answer("PUT /api/devices/ip/10.0.0.9/icon/site/site1", 400, "no");
    const auto refused =
        client->ChangeDeviceIcon("10.0.0.9", data.path().string() + "/dev_images/switch.gif");
    ASSERT_FALSE(refused.has_value());
    // For this upload the error shows null as the body. Only the end is compared, which leaves out
    // the server's text and the address.
    EXPECT_TRUE(refused.error().message.ends_with(", method: PUT, body: null")) << refused.error().message;

    const std::size_t before = client.Sent().size();
    EXPECT_FALSE(
        client->ChangeDeviceIcon("10.0.0.9", data.path().string() + "/dev_images/none.gif").has_value());
    // An unreadable icon fails before anything is sent, so the count stays the same.
    EXPECT_EQ(client.Sent().size(), before);
}

// Sets the old device identifiers "1" and "2" as well as the addresses. Only the addresses may be
// used, because the old identifiers mean nothing on the new server; the old site is likewise not
// sent.
entity::CustomEvent event(std::int64_t id, std::string threshold, entity::List<std::string> ips) {
    entity::CustomEvent e;
    e.ID = id;
    e.Name = "ev" + std::to_string(id);
    e.ThresholdType = 1;
    e.Threshold = std::move(threshold);
    e.Active = true;
    e.Severity = 2;
    e.Description = "desc";
    e.RecoveryDescription = "rec";
    e.Duration = 60;
    e.SiteID = "legacy";
    e.Devices = std::vector<std::string>{"1", "2"};
    e.DevicesIP = std::move(ips);
    return e;
}

// One device listing supplies the translation from address to identifier, then each event is
// posted on its own and the identifier in its answer goes into the map.
TEST(PutCustomEventSettings, TranslatesDevicesStripsBracesAndRecordsNumericIdentifiers) {
    Client client;
    const std::string path = "/api/sites/site/site1/preferences/custom_events";
    client.server->Answer("GET /api/devices", 200,
                          R"([{"ip":"10.0.0.1","id":11},{"ip":"10.0.0.2","id":12}])");
    // One answer per event, in input order. The identifiers arrive as strings: "501", "504" and
    // "505" can be recorded, while the empty list and "abc" leave events 2 and 3 without an entry
    // but do not stop the run.
    client.server->Answer("POST " + path, 200, R"([{"id":"501","result":"ok"}])");
    client.server->Answer("POST " + path, 200, R"([])");
    client.server->Answer("POST " + path, 200, R"([{"id":"abc"}])");
    client.server->Answer("POST " + path, 200, R"([{"id":"504"}])");
    client.server->Answer("POST " + path, 200, R"([{"id":"505"}])");
    // The thresholds cover brace stripping: exactly one enclosing pair is removed, so "{80}"
    // becomes "80", "{}" becomes empty and "{{5}}" becomes "{5}". The lone "{" is not a pair and
    // stays as it is.
    const std::vector<entity::CustomEvent> events = {
        event(1, "{80}", std::vector<std::string>{"10.0.0.2", "10.9.9.9", "10.0.0.1"}),
        event(2, "80", std::nullopt),
        event(3, "{", std::vector<std::string>{}),
        event(4, "{}", std::nullopt),
        event(5, "{{5}}", std::nullopt),
    };
    ASSERT_TRUE(client->PutCustomEventSettings(events).has_value());
    const auto sent = client.Sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(FakeServer::PathOf(sent[0].url), "/api/devices");
    EXPECT_EQ(sent[1].body,
              R"({"active":true,"description":"desc","devices":[12,0,11],"duration":60,"name":"ev1",)"
              R"("recovery_description":"rec","severity":2,"threshold":"80","threshold_type":1})");
    const std::vector<std::string> thresholds = {"\"80\"", "\"{\"", "\"\"", "\"{5}\""};
    // Index 0 is the device listing and index 1 the first event, checked in full above, so the
    // remaining four events start at index 2.
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(sent[i + 2].body.find("\"threshold\":" + thresholds[i]), std::string::npos)
            << sent[i + 2].body;
        // An absent list and an empty one must both be sent as [], never as null.
        EXPECT_NE(sent[i + 2].body.find("\"devices\":[]"), std::string::npos);
    }
    ASSERT_TRUE(client->CustomEventMap().has_value());
    EXPECT_EQ(*client->CustomEventMap(), (IDMap{{1, 501}, {4, 504}, {5, 505}}));
}

TEST(PutCustomEventSettings, StopsAtTheFirstFailure) {
    Client client;
    const std::string path = "/api/sites/site/site1/preferences/custom_events";
    client.server->Answer("GET /api/devices", 200, "[]");
    client.server->Answer("POST " + path, 200, R"([{"id":"7"}])");
    client.server->Answer("POST " + path, 200, "not json");
    const auto result = client->PutCustomEventSettings(
        std::vector{event(1, "", std::nullopt), event(2, "", std::nullopt), event(3, "", std::nullopt)});
    EXPECT_FALSE(result.has_value());
    // The device listing and two events make three requests; the third event is not sent once the
    // second answer cannot be decoded.
    EXPECT_EQ(client.Sent().size(), 3u);

    Client no_devices;
    no_devices.server->Answer("GET /api/devices", 200, "{}");
    EXPECT_FALSE(no_devices->PutCustomEventSettings(std::vector{event(1, "", std::nullopt)}).has_value());
    EXPECT_EQ(no_devices.Sent().size(), 1u);
    // The map is still absent, not empty, when the device listing fails before the first event is
    // posted.
    EXPECT_FALSE(no_devices->CustomEventMap().has_value());

    Client empty;
    empty.server->Answer("GET /api/devices", 200, "[]");
    ASSERT_TRUE(empty->PutCustomEventSettings(std::vector<entity::CustomEvent>{}).has_value());
    // The devices are fetched even when there are no events to translate.
    EXPECT_EQ(empty.Sent().size(), 1u);
}

// The result has three states: an error, success without a map for actions that are not sent, and
// success with a map that may be empty. Callers have to keep the last two apart.
TEST(PostAction, OnlyEmailActionsAndTheLastListedIdentifier) {
    Client client;
    const std::string path = "/api/actions/site/site1";
    entity::Action other;
    other.ID = 4;
    other.Type = 2;
    other.Name = "run";
    const auto untouched = client->PostAction(other);
    ASSERT_TRUE(untouched.has_value());
    // An action of type 2 is passed over: the call succeeds but holds no map, and nothing is sent.
    EXPECT_FALSE(untouched->has_value());
    EXPECT_TRUE(client.Sent().empty());

    entity::Action mail;
    mail.ID = 5;
    mail.Type = 1;
    mail.Name = "notify";
    mail.Email = "ops@x";
    mail.Description = "not sent";
    // The first listing fails although the action was created. That is no error for PostAction;
    // the map is merely returned empty.
    client.server->Answer("GET " + path, 500, "[]");
    client.server->Answer("GET " + path, 200,
                          R"([{"id":30,"type":1,"name":"a"},{"id":31,"type":1,"name":"notify"}])");
    const auto first = client->PostAction(mail);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE((*first)->empty());
    mail.ID = 6;
    const auto second = client->PostAction(mail);
    ASSERT_TRUE(second.has_value());
    // The second listing ends with 31, which is recorded for action 6. Action 5 stays missing
    // because its own listing failed and is not repeated.
    EXPECT_EQ(**second, (IDMap{{6, 31}}));
    EXPECT_EQ(client->ActionMap(), *second);
    const auto sent = client.Sent();
    // Two actions, each with one POST and one listing. The first body also shows that the
    // description is left out.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"email":"ops@x","name":"notify","type":1})");
    EXPECT_EQ(sent[1].method, "GET");

    Client refused;
    refused.server->Answer("POST " + path, 403, "forbidden");
    EXPECT_FALSE(refused->PostAction(mail).has_value());
    // A refused creation ends the call before the listing, and ActionMap() stays absent.
    EXPECT_EQ(refused.Sent().size(), 1u);
    EXPECT_FALSE(refused->ActionMap().has_value());
}

// The old action identifiers are translated through the map handed in, and those without an entry
// are dropped. If none remains, the notification would trigger nothing, so it is not sent and the
// call still succeeds.
TEST(PostNotification, SendsOnlyWithTranslatedActions) {
    entity::Notification n;
    n.Type = 3;
    n.Name = "n1";
    n.EmailContent = "x<y";
    n.Actions = std::vector<std::int64_t>{8, 9};
    // The repeated address and the empty one are deliberate: both are passed on as they stand,
    // without removing duplicates or blanks.
    n.Items = std::vector<entity::NotificationItem>{{1, "10.0.0.1"}, {2, ""}, {3, "10.0.0.1"}};
    struct Case {
        std::string name;
        std::optional<IDMap> map;
        entity::List<entity::NotificationItem> items;
        std::string body;  // empty: nothing sent
    };
    const std::vector<Case> cases = {
        {"absent map", std::nullopt, n.Items, ""},
        {"no mapped action", IDMap{{1, 2}}, n.Items, ""},
        {"second action mapped", IDMap{{9, 90}}, n.Items,
         R"({"actions":[90],"device_ips":["10.0.0.1","","10.0.0.1"],"digest":null,"email_content":"x\u003cy",)"
         R"("name":"n1","type":3})"},
        {"no items", IDMap{{8, 80}, {9, 90}}, std::nullopt,
         R"({"actions":[80,90],"device_ips":[],"digest":null,"email_content":"x\u003cy","name":"n1","type":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        entity::Notification copy = n;
        copy.Items = c.items;
        ASSERT_TRUE(client->PostNotification(c.map, copy).has_value());
        const auto sent = client.Sent();
        if (c.body.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(FakeServer::PathOf(sent[0].url), "/api/notifications/site/site1");
        EXPECT_EQ(sent[0].body, c.body);
    }
}

// Keeps every report as "kind outcome n" or "kind reason n".
struct RecordingTally final : usecase::Tally {
    std::vector<std::string> reports;
    void Count(usecase::Kind kind, usecase::Outcome outcome, std::int64_t n) override {
        reports.push_back(std::string(usecase::KindName(kind)) + " " +
                          std::to_string(static_cast<int>(outcome)) + " " + std::to_string(n));
    }
    void Count(usecase::Kind kind, usecase::Reason reason, std::int64_t n) override {
        reports.push_back(std::string(usecase::KindName(kind)) + " " +
                          std::string(usecase::InfoOf(reason).id) + " " + std::to_string(n));
    }
};

// The client sends nothing for what the rules of carriage leave behind and does not count it
// either (the import does); it reports the writes it makes and why one failed.
TEST(WithTally, TheClientReportsItsWritesAndLeavesTheSkipsToTheImport) {
    RecordingTally tally;
    Client client("1.6.1", {WithTally(tally)});
    client.server->Answer("POST /api/actions/site/site1", 403, "forbidden");
    entity::Action action;
    action.Type = 2;
    ASSERT_TRUE(client->PostAction(action).has_value());
    action.Type = 1;
    EXPECT_FALSE(client->PostAction(action).has_value());
    entity::Notification notification;
    notification.Actions = std::vector<std::int64_t>{8};
    ASSERT_TRUE(client->PostNotification(IDMap{{9, 90}}, notification).has_value());
    ASSERT_TRUE(client->PutGroupSettings("", std::vector<entity::Group>{group(1, "Root", 0)}).has_value());
    entity::ConfigCenter center;
    center.ConfigFiles = std::vector<entity::ConfigCenterFile>(1);
    center.ConfigFiles->front().Filename = "..";
    ASSERT_TRUE(client->SaveConfigCenterFiles(std::vector<entity::ConfigCenter>{center, center}).has_value());
    EXPECT_EQ(tally.reports, (std::vector<std::string>{"actions refused 1"}));
    // Only the e-mail action was sent.
    EXPECT_EQ(client.Sent().size(), 1u);
}

// Jobs are sent as a form and not as JSON. The fields come out sorted by name, which makes the
// body predictable enough to compare as one string.
TEST(PostJob, SendsAUrlEncodedFormSortedByName) {
    entity::Job job;
    job.ID = 3;
    job.Name = "nightly backup";
    // Chosen to contain the two form separators; unescaped, "a&b=c" would split into a second
    // field named b.
    job.Description = "a&b=c";
    job.Action = 2;
    // The list travels as one field holding the text "[12,15]", whose brackets and comma are
    // escaped as %5B, %2C and %5D. The device identifiers are sent as given, without translation.
    job.Devices = std::vector<std::int64_t>{12, 15};
    job.Time = 1735689600;
    job.Year = 2025;
    job.Month = 1;
    job.Day = 31;
    job.Hour = 23;
    job.Minute = 59;
    job.DayOfWeek = -1;
    job.DayOfMonth = 0;
    job.Frequency = 4;
    job.Filename = "cfg_~1.ini";
    job.SiteID = "legacy";
    Client client;
    ASSERT_TRUE(client->PostJob(job).has_value());
    const auto sent = client.Sent();
    const auto& r = sent.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(FakeServer::PathOf(r.url), "/api/jobSchedulers/site/site1");
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(r, "Authorization"), "tok-1");
    // Shows the encoding rules side by side: a space becomes "+", "&" and "=" become %26 and %3D,
    // and "_", "~" and "." stay plain. The negative weekday is sent unchanged, while the old job
    // identifier and site do not appear.
    EXPECT_EQ(r.body,
              "action=2&day=31&day_of_month=0&day_of_week=-1&description=a%26b%3Dc&devices=%5B12%2C15%5D&"
              "filename=cfg_~1.ini&frequency=4&hour=23&minute=59&month=1&name=nightly+backup&time=1735689600&"
              "year=2025");

    // A job with nothing set still sends every field, with zeros, empty texts and "[]" for the
    // devices.
    entity::Job empty;
    client.server->Answer("POST /api/jobSchedulers/site/site1", 400, "bad job");
    const auto result = client->PostJob(empty);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(client.Sent().back().body.find("devices=%5B%5D"), std::string::npos);
    // The error shows the form before encoding, as a JSON object in which each name has a list
    // with its one value. It is therefore not the text that was sent, where the same devices field
    // reads %5B%5D.
    EXPECT_EQ(
        result.error().message,
        "API fail: bad job, url: http://nms.test:8443/api/jobSchedulers/site/site1, method: POST, body: "
        R"({"action":["0"],"day":["0"],"day_of_month":["0"],"day_of_week":["0"],"description":[""],)"
        R"("devices":["[]"],"filename":[""],"frequency":["0"],"hour":["0"],"minute":["0"],"month":["0"],)"
        R"("name":[""],"time":["0"],"year":["0"]})");
}

}  // namespace
}  // namespace kmt::sorn

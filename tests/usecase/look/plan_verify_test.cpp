/*
 * Checks the two views built from one Look, which holds the data directory, what the target server
 * has and the journal: the plan of what an import would still send, and the verification of what
 * has arrived. Both MakePlan and MakeVerify take the decisions that LookDecisions derives from the
 * same Look, so a test must finish changing the Look before it asks for them. The tests start from
 * smallSite or a bare Look, alter the target or the journal, and compare counts, marks and printed
 * lines.
 */
#include <gtest/gtest.h>

#include "entity/rules.hpp"
#include "usecase/look/plan.hpp"
#include "usecase/look/verify.hpp"

namespace kmt::usecase {
namespace {

// Journal entries carry this target and JournalIndex is asked for the same one, so the recorded
// entries belong to the server being checked.
const JournalTarget k_target{"https", "127.0.0.1", "443", "site-1"};

entity::Group group(std::int64_t id, std::string name, std::string icon = {}) {
    entity::Group g;
    g.ID = id;
    g.Name = std::move(name);
    g.IconURL = std::move(icon);
    return g;
}

entity::Action action(std::int64_t id, std::int64_t type) {
    entity::Action a;
    a.ID = id;
    a.Name = "action " + std::to_string(id);
    a.Type = type;
    return a;
}

// A data directory of two groups (one with an icon and a background), three devices, two links
// between them, two actions (one e-mail) and one custom event.
Look smallSite() {
    Look look;
    auto& data = look.data;
    data.groups = {group(1, "Root"), group(2, "Hall", "hall.png"), group(3, "Yard")};
    // All three devices sit in group 2. Their addresses end in the ID, which gives the printed
    // names such as 10.0.0.1.
    for (std::int64_t id : {1, 2, 3}) {
        entity::Device d;
        d.ID = id;
        d.IP = "10.0.0." + std::to_string(id);
        d.Group = 2;
        data.devices.push_back(d);
    }
    for (std::int64_t id : {1, 2}) {
        entity::Link l;
        l.ID = id;
        l.FromDevice = id;
        l.ToDevice = id + 1;
        l.FromPort = 1;
        l.ToPort = 2;
        data.links.push_back(l);
    }
    data.actions = {action(1, entity::k_emailActionType), action(2, 7)};
    entity::CustomEvent event;
    event.ID = 9;
    event.Name = "door open";
    data.customEvents = {event};
    entity::GroupBackground background;
    background.ID = 2;
    data.backgrounds = {background};
    look.target.apiKeys = std::set<std::string>{};
    // Four requests in 0.2 seconds make 0.05 seconds per request, the figure the plan test expects
    // back.
    look.requests = 4;
    look.requestSeconds = 0.2;
    return look;
}

// The report's section of one kind; nullptr when it has none.
const VerifySection* sectionOf(const VerifyReport& report, Kind kind) {
    // The result points into report.sections, so the report must stay alive and unchanged while it
    // is used. With two sections of one kind the first would be returned.
    for (const auto& section : report.sections)
        if (section.kind == kind) return &section;
    return nullptr;
}

TEST(Plan, TimeComesFromThePausesOfWhatIsStillToSend) {
    struct Case {
        const char* name;
        bool groupsThere;  // both groups already on the server
        double least;
        std::int64_t create;
    };
    // The least time is the sum of the pauses: 4 + 0.3 + 0.1 + 1 = 5.4 seconds on the empty server
    // and 3.4 once both groups exist. The creations fall from 9 to 7 by those two groups. The root
    // group is not among them, and neither is action 2.
    const Case cases[] = {
        // 2 groups + 1 icon + 1 background, 3 devices at 0.1, 2 links at 0.05, the e-mail action.
        {"empty server", false, 4 + 0.3 + 0.1 + 1, 2 + 3 + 2 + 1 + 1},
        // The groups there get their icon and background again: no read shows them.
        {"groups there", true, 2 + 0.3 + 0.1 + 1, 3 + 2 + 1 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Look look = smallSite();
        // The IDs 20 and 30 differ from the 2 and 3 of the data directory while the names agree,
        // so the groups have to be recognised by name.
        if (c.groupsThere) look.target.groups = {group(20, "Hall"), group(30, "Yard")};
        const Plan plan = MakePlan(look, LookDecisions(look));
        EXPECT_NEAR(plan.time.Least(), c.least, 1e-9);
        EXPECT_NEAR(plan.time.secondsPerRequest, 0.05, 1e-9);
        // The upper bound adds the measured 0.05 seconds for each planned request to the pauses.
        EXPECT_NEAR(plan.time.Most(), c.least + static_cast<double>(plan.time.work.requests) * 0.05, 1e-9);
        std::int64_t create = 0;
        for (const auto& row : plan.rows) create += row.create;
        EXPECT_EQ(create, c.create);
        EXPECT_TRUE(plan.Pending());
        EXPECT_FALSE(plan.Conflicts());
    }
}

// The plan names every record it sends something for, with what and why, and what stays behind;
// "No changes" only when nothing at all is sent.
TEST(Plan, ListsRecordByRecordWhatIsSentAndWhy) {
    Look look = smallSite();
    look.target.groups = {group(20, "Hall"), group(30, "Yard")};
    // Index 1 is Yard. Moving it to X 3 gives it a position change of its own, while Hall, left at
    // the same position, is listed for its icon and background alone.
    look.target.groups[1].X = 3;
    const std::string table = PlanTable(MakePlan(look, LookDecisions(look)));
    // The lines are matched with their line end where they have one, so further text after a
    // reason would fail the test as well.
    for (const char* line : {
             "groups                        0        2        0        1         0\n",
             "  - Root: the root group is the new server's own\n",
             "  ~ Hall: icon (no icon on the new server), background (the new server "
             "offers no read of a group's background)\n",
             "  ~ Yard: position (at 3,0 on the new server)\n",
             "  + 10.0.0.1: creation, position, alias and login account, polling\n",
             "  + 10.0.0.1:1-10.0.0.2:2: creation, port labels\n",
             "  - action 2: not an e-mail action\n",
             "Changes pending: `import all` would send 21 write(s)",
         })
        EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
    EXPECT_EQ(table.find("No changes"), std::string::npos);

    // Everything there as the import would leave it: nothing is listed and nothing is sent.
    Look done;
    // Yard has no icon and no background and stands at the same position on both sides. Root is
    // never sent, so nothing is left to do.
    done.data.groups = {group(1, "Root"), group(2, "Yard")};
    done.target.groups = {group(20, "Yard")};
    done.target.apiKeys = std::set<std::string>{};
    const Plan finished = MakePlan(done, LookDecisions(done));
    EXPECT_FALSE(finished.Pending());
    const std::string quiet = PlanTable(finished);
    EXPECT_NE(quiet.find("No changes: `import all` would send nothing"), std::string::npos) << quiet;
    // An empty plan must be free of both list markers, the one for creations and the one for
    // changes, and not merely carry the closing sentence.
    EXPECT_EQ(quiet.find("  + "), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("  ~ "), std::string::npos) << quiet;
}

TEST(Verify, WhatTheServerCannotListIsJudgedByTheJournalWhenThereIsOne) {
    struct Case {
        const char* name;
        bool journalFound;
        std::vector<JournalEntry> journal;
        Mark event;
    };
    // The entry names the event by its ID as text, "9", and by its name, matching the custom event
    // of smallSite.
    const JournalEntry recorded{
        "2024-05-06T09:08:09+02:00", k_target, Kind::CustomEvents, "9", "door open", 0};
    const Case cases[] = {
        {"no journal: cannot tell", false, {}, Mark::Unverified},
        {"journal without it: missing", true, {}, Mark::Wrong},
        {"journal with it: arrived", true, {recorded}, Mark::Arrived},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Look look = smallSite();
        look.journalFound = c.journalFound;
        // The journal is indexed after smallSite has built the Look and before LookDecisions reads
        // it; set later, it would not reach the decisions.
        look.index = JournalIndex(c.journal, k_target);
        const VerifyReport report = MakeVerify(look, LookDecisions(look));
        const VerifySection* events = sectionOf(report, Kind::CustomEvents);
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->lines.size(), 1u);
        EXPECT_EQ(events->lines[0].mark, c.event);
        // Nothing of the small site is on the empty server: the groups and devices are missing.
        EXPECT_EQ(report.Count(Mark::Wrong), 2 + 3 + 2 + (c.event == Mark::Wrong ? 1 : 0) +
                                                 (c.journalFound ? 1 : 0));  // the e-mail action
        EXPECT_FALSE(report.Complete());
        EXPECT_NE(VerifyJson(report).find("\"result\": \"incomplete\""), std::string::npos);
    }
}

// The roles come as one comma-separated text. "User,Administrator" contains the expected role and
// counts as arrived, "Supervisor,User" lacks it and counts as wrong.
TEST(Verify, AUserHoldingTheExpectedRoleAmongOthersArrivedAsThePlanFindsNoDrift) {
    struct Case {
        const char* roles;
        Mark mark;
    };
    for (const Case& c : {Case{"Administrator", Mark::Arrived}, Case{"User,Administrator", Mark::Arrived},
                          Case{"Supervisor,User", Mark::Wrong}}) {
        SCOPED_TRACE(c.roles);
        Look look;
        look.nextVersion = true;
        entity::User user;
        user.Username = "u";
        user.Authority = 0x10001;  // Administrator
        look.data.users = {user};
        look.target.users = {"u"};
        look.target.roles = std::vector<entity::VornuRole>{};
        look.target.userRoles = {{"u", c.roles}};
        look.target.apiKeys = std::set<std::string>{};
        // The user is recorded in the journal in all three cases, so the role text is the one
        // thing that changes the outcome.
        look.journalFound = true;
        look.index =
            JournalIndex({{"2024-05-06T09:08:09+02:00", k_target, Kind::Users, "u", "", 0}}, k_target);
        const Decisions decided = LookDecisions(look);
        // Plan and verification have to agree: no drift in the decisions exactly when the
        // verification marks the user as arrived. If they differed, one command would report a
        // problem that the other does not see.
        EXPECT_EQ(decided.Of(Kind::Users).records.at(0).drift.empty(), c.mark == Mark::Arrived);
        const VerifyReport report = MakeVerify(look, decided);
        const VerifySection* users = sectionOf(report, Kind::Users);
        ASSERT_NE(users, nullptr);
        ASSERT_EQ(users->lines.size(), 1u);
        EXPECT_EQ(users->lines[0].mark, c.mark);
    }
}

}  // namespace
}  // namespace kmt::usecase

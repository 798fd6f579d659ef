// The built program against a new server that applies a creation and then loses its answer (a
// reset, an end of stream, a 500, half an answer, a stall) or whose client is killed while the
// answer is on its way, kind by kind: one more run to the end leaves every object exactly once,
// every created account with its password, every API key. And a record the server refuses holds up
// nothing else; a creation in doubt of a kind the server cannot list waits for --retry-in-doubt.
#include <gtest/gtest.h>

#include "support/fault_soak.hpp"
#include "support/migration_site.hpp"

namespace kmt::test {
namespace {

// The kinds the new server lists, where the next run settles a doubt by reading.
bool Listed(const std::string& kind) {
    return kind != "custom events" && kind != "notifications" && kind != "jobs";
}

const nlohmann::json* Row(const nlohmann::json& summary, const std::string& kind) {
    if (!summary.is_object()) return nullptr;
    for (const auto& row : summary["kinds"])
        if (row["kind"] == kind) return &row;
    return nullptr;
}

class InDoubtSoak : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!MigrationSite::DatabaseAvailable())
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
    }
};

// A kill while the answer is held back, and one lost answer of another sort, on each kind.
TEST_P(InDoubtSoak, AKillOrALostAnswerAfterTheServerAppliedACreationLeavesEveryObjectOnce) {
    SoakWorld world;
    ASSERT_TRUE(world.ok()) << world.error();
    SoakWorker worker(world);
    ASSERT_TRUE(worker.ok()) << worker.error();
    const auto reference = worker.Run(std::nullopt);
    ASSERT_EQ(reference.final, 0) << reference.finalOutput;

    constexpr FaultKind k_other[] = {FaultKind::Reset,       FaultKind::ServerError, FaultKind::HalfAnswer,
                                     FaultKind::Stall,       FaultKind::Drop,        FaultKind::Reset,
                                     FaultKind::ServerError, FaultKind::HalfAnswer};
    const auto route = CreationRoutes(world.options().generation)[static_cast<std::size_t>(GetParam())];
    for (const FaultPoint& point :
         {FaultPoint{route, FaultKind::Kill, 1},
          FaultPoint{route, k_other[GetParam()], route.kind == "devices" ? 2 : 1}}) {
        SCOPED_TRACE(point.Name());
        const auto got = worker.Run(point);
        ASSERT_TRUE(got.error.empty()) << got.error;
        ASSERT_TRUE(got.hit) << got.firstOutput;
        EXPECT_EQ(Differences(reference, got), "") << got.firstOutput << got.finalOutput;
        // What the server lists is settled by its reads; what it cannot list stays in doubt, and
        // is there once, not twice.
        EXPECT_EQ(got.final, Listed(route.kind) ? 0 : 2) << got.finalOutput;
        if (point.fault == FaultKind::Kill) {
            EXPECT_EQ(got.first, 128 + SIGKILL);
            continue;
        }
        // The lost answer is in doubt, never counted failed as if refused, and sent once.
        EXPECT_EQ(got.first, 2) << got.firstOutput;
        const auto* row = Row(got.firstSummary, route.kind);
        ASSERT_NE(row, nullptr) << got.firstSummary.dump(1);
        EXPECT_EQ((*row)["failed"], 0) << row->dump();
        EXPECT_EQ((*row)["in_doubt"], 1) << row->dump();
        EXPECT_EQ(Handled(got.firstState, route), Handled(reference.firstState, route)) << "sent once";
        if (!Listed(route.kind)) {
            const auto* final = Row(got.finalSummary, route.kind);
            ASSERT_NE(final, nullptr);
            EXPECT_EQ((*final)["in_doubt"], 1) << final->dump();
            EXPECT_NE(got.finalOutput.find("--retry-in-doubt"), std::string::npos) << got.finalOutput;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, InDoubtSoak, ::testing::Range(0, 8), [](const auto& param_info) {
    std::string name = CreationRoutes(2)[static_cast<std::size_t>(param_info.param)].kind;
    for (auto& c : name)
        if (c == ' ') c = '_';
    return name;
});

class InDoubtE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MigrationSite::DatabaseAvailable())
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        ASSERT_TRUE(world_.ok()) << world_.error();
        ASSERT_TRUE(worker_.ok()) << worker_.error();
        reference_ = worker_.Run(std::nullopt);
        ASSERT_EQ(reference_.final, 0) << reference_.finalOutput;
    }

    SoakWorld world_;
    SoakWorker worker_{world_};
    PointResult reference_;
};

// A group, a device or a link the server refuses: it is counted failed once, nothing is addressed
// to it (a device's move would go to identifier 0, a group's children would land at the top), every
// later step still runs, the run ends with 2, and the next run creates what is missing.
TEST_F(InDoubtE2E, ARefusedGroupDeviceOrLinkHoldsUpNothingElse) {
    for (const auto& [index, nth] : {std::pair{0, 1}, {1, 2}, {2, 1}}) {
        const auto route = CreationRoutes(2)[static_cast<std::size_t>(index)];
        SCOPED_TRACE(route.kind);
        PointPlan plan;
        plan.rule = {{"method", "POST"},
                     {"path", route.pattern},
                     {"nth", nth},
                     {"status", 400},
                     {"body", R"({"error":"refused"})"}};
        const auto got = worker_.Run(FaultPoint{route, FaultKind::ServerError, nth}, plan);
        ASSERT_TRUE(got.hit) << got.firstOutput;
        EXPECT_EQ(got.first, 2) << got.firstOutput;
        const auto* row = Row(got.firstSummary, route.kind);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["failed"], 1) << row->dump();
        EXPECT_EQ((*row)["created"].get<int>() + 1, (*row)["read"].get<int>() - (*row)["skipped"].get<int>())
            << "one failure counted once: " << row->dump();
        // Nothing was sent to what is not there: no write went to identifier 0. (A link names its
        // from-device's legacy group as it stands, untranslated, so with the first group refused
        // the server may refuse one naming a group it numbered otherwise.)
        for (const auto& refused : got.firstState["rejected"]) {
            EXPECT_EQ(refused["path"].get<std::string>().find("/id/0/"), std::string::npos) << refused.dump();
            if (index != 0) ADD_FAILURE() << "refused: " << refused.dump();
        }
        for (const char* kind : {"users", "API keys", "custom events", "actions", "notifications"}) {
            const auto* later = Row(got.firstSummary, kind);
            ASSERT_NE(later, nullptr) << kind;
            EXPECT_GT((*later)["created"].get<int>(), 0) << kind << ": " << later->dump();
            EXPECT_EQ((*later)["status"], "done") << kind;
        }
        EXPECT_EQ(got.final, 0) << got.finalOutput;
        EXPECT_EQ(Differences(reference_, got), "");
    }
}

// A custom event whose creation came back with a 500 that the server did not apply: the next runs
// create nothing and say so, plan and verify list it with what to check, and --retry-in-doubt
// creates it once.
TEST_F(InDoubtE2E, ACreationInDoubtOfAKindTheServerCannotListWaitsForRetryInDoubt) {
    const auto events = CreationRoutes(2)[5];
    PointPlan plan;
    plan.rule = {{"method", "POST"},
                 {"path", events.pattern},
                 {"nth", 1},
                 {"status", 500},
                 {"body", R"({"error":"internal"})"}};
    plan.then = {{"plan", "--detailed-exitcode"},
                 {"verify"},
                 {"all", "--retry-in-doubt", "--no-progress"},
                 {"all", "--no-progress"}};
    const auto got = worker_.Run(FaultPoint{events, FaultKind::ServerError, 1}, plan);
    ASSERT_TRUE(got.hit);
    EXPECT_EQ(got.first, 2) << got.firstOutput;
    EXPECT_EQ(got.final, 2) << got.finalOutput;
    EXPECT_NE(got.finalOutput.find("in doubt"), std::string::npos) << got.finalOutput;
    const auto* row = Row(got.finalSummary, "custom events");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["created"], 0);
    EXPECT_EQ((*row)["in_doubt"], 1) << row->dump();
    ASSERT_EQ(got.then.size(), 4u);
    const auto& planned = got.then[0];
    EXPECT_EQ(planned.status, 1) << planned.out;
    EXPECT_NE(planned.out.find("  ? CPU load 1: in doubt"), std::string::npos) << planned.out;
    EXPECT_NE(planned.out.find("--retry-in-doubt"), std::string::npos) << planned.out;
    const auto& verified = got.then[1];
    EXPECT_EQ(verified.status, 1) << verified.out;
    EXPECT_NE(verified.out.find("?? in doubt"), std::string::npos) << verified.out;
    EXPECT_EQ(got.then[2].status, 0) << got.then[2].out << got.then[2].err;
    EXPECT_EQ(got.then[3].status, 0) << "settled: " << got.then[3].out << got.then[3].err;
    EXPECT_EQ(Differences(reference_, got), "");
}

// The journal names the server by its site: resumed through another spelling of the same host,
// nothing is created twice.
TEST_F(InDoubtE2E, ResumingThroughAnotherSpellingOfTheHostCreatesNothingTwice) {
    const auto devices = CreationRoutes(2)[1];
    PointPlan plan;
    plan.finalFlags = {"--dest-host", "localhost"};
    const auto got = worker_.Run(FaultPoint{devices, FaultKind::Kill, 2}, plan);
    ASSERT_TRUE(got.hit);
    EXPECT_EQ(got.first, 128 + SIGKILL);
    EXPECT_EQ(got.final, 0) << got.finalOutput;
    const auto* groups = Row(got.finalSummary, "groups");
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ((*groups)["created"], 0) << groups->dump();
    EXPECT_EQ(Differences(reference_, got), "");
}

}  // namespace
}  // namespace kmt::test

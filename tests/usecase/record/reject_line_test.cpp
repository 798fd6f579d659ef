// The reject file's lines as they are written: the format first, the kind by its stable id, the
// texts as they stand.
#include <gtest/gtest.h>

#include <string>

#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "usecase/record/rejects.hpp"

namespace kmt::usecase {
namespace {

TEST(RejectLine, FormatFirstKindByStableIdMarkupKept) {
    struct Case {
        Kind kind;
        Outcome outcome;
        Subject subject;
        std::string reason;
        std::string line;
    };
    const Case cases[] = {
        {Kind::APIKeys,
         Outcome::Exists,
         {"k-1", "backup <nightly> & co", ""},
         "API key already in the database",
         R"({"format":1,"time":"t","kind":"api_keys","key":"k-1","name":"backup <nightly> & co",)"
         R"("outcome":"exists","reason":"API key already in the database","error":""})"},
        {Kind::LinkThresholds,
         Outcome::NotTranslatable,
         {"500", "link 500", ""},
         "an end device is not in the data directory",
         R"({"format":1,"time":"t","kind":"link_thresholds","key":"500","name":"link 500",)"
         R"("outcome":"not translatable","reason":"an end device is not in the data directory","error":""})"},
        {Kind::Devices,
         Outcome::Failed,
         {"7", "10.0.0.7", "API fail: \"ip\"\n"},
         "in conflict with an object on the new server",
         R"({"format":1,"time":"t","kind":"devices","key":"7","name":"10.0.0.7","outcome":"failed",)"
         R"("reason":"in conflict with an object on the new server","error":"API fail: \"ip\"\n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(EncodeRejectLine("t", c.kind, c.outcome, c.subject, c.reason), c.line);
    }
}

}  // namespace
}  // namespace kmt::usecase

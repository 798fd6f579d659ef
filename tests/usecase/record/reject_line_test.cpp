// The reject file's lines as they are written: the format first, the kind and the reason by their
// stable id, the texts as they stand.
#include <gtest/gtest.h>

#include <string>

#include "usecase/record/rejects.hpp"

namespace kmt::usecase {
namespace {

// Each case is encoded with the fixed time "t" and compared as one string, so field order,
// escaping and wording all count. Comparing parsed JSON would let a reordered field or an escaped
// < pass.
TEST(RejectLine, FormatFirstKindAndReasonByStableIdMarkupKept) {
    struct Case {
        Kind kind;
        Reason reason;
        Subject subject;
        std::string line;
    };
    const Case cases[] = {
        {Kind::APIKeys,
         Reason::APIKeyExists,
         {"k-1", "backup <nightly> & co", ""},
         R"({"format":1,"time":"t","kind":"api_keys","key":"k-1","name":"backup <nightly> & co",)"
         R"("outcome":"exists","reason_id":"api_key_exists","reason":"API key already in the database","error":""})"},
        {Kind::LinkThresholds,
         Reason::LinkEndUnknown,
         {"500", "link 500", ""},
         R"({"format":1,"time":"t","kind":"link_thresholds","key":"500","name":"link 500",)"
         R"("outcome":"not translatable","reason_id":"link_end_unknown",)"
         R"("reason":"an end device is not in the data directory","error":""})"},
        {Kind::Devices,
         Reason::NotRead,
         {"7", "10.0.0.7", "open \"dev_images/{x}.png\"\n"},
         R"({"format":1,"time":"t","kind":"devices","key":"7","name":"10.0.0.7","outcome":"failed",)"
         R"("reason_id":"not_read","reason":"could not be read on this host: open \"dev_images/{x}.png\"\n",)"
         R"("error":"open \"dev_images/{x}.png\"\n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(EncodeRejectLine("t", c.kind, c.reason, c.subject), c.line);
    }
}

}  // namespace
}  // namespace kmt::usecase

// verify-report.json as it is kept: the format first, the kinds by their stable id, the data
// directory's indented layout with the texts as they stand.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "usecase/look/verify.hpp"

namespace kmt::usecase {
namespace {

using VerifyReportFile = test::Scratch;

TEST_F(VerifyReportFile, FormatFirstKindsByStableIdInTheIndentedLayout) {
    VerifyReport report;
    report.journalFound = true;
    report.sections.push_back({Kind::APIKeys, {{Mark::Arrived, "backup <nightly>", "backup <nightly>", ""}}});
    report.sections.push_back(
        {Kind::LinkThresholds,
         {{Mark::Wrong, "10.0.0.1:1-10.0.0.2:2 +thresholds", "", "missing on the new server"},
          {Mark::Unverified, "link 7", "", "the new server offers no read of it"}}});
    report.sections.push_back({Kind::Jobs, {}});
    ASSERT_TRUE(WriteVerifyReport(dir().string(), report));
    EXPECT_EQ(test::ReadText(dir() / "verify-report.json"),
              "{\n"
              " \"format\": 1,\n"
              " \"result\": \"incomplete\",\n"
              " \"missing_or_different\": 1,\n"
              " \"unverified\": 1,\n"
              " \"journal\": true,\n"
              " \"kinds\": [\n"
              "  {\n"
              "   \"kind\": \"api_keys\",\n"
              "   \"objects\": [\n"
              "    {\n"
              "     \"mark\": \"==\",\n"
              "     \"legacy\": \"backup <nightly>\",\n"
              "     \"new\": \"backup <nightly>\",\n"
              "     \"difference\": \"\"\n"
              "    }\n"
              "   ]\n"
              "  },\n"
              "  {\n"
              "   \"kind\": \"link_thresholds\",\n"
              "   \"objects\": [\n"
              "    {\n"
              "     \"mark\": \"!!\",\n"
              "     \"legacy\": \"10.0.0.1:1-10.0.0.2:2 +thresholds\",\n"
              "     \"new\": \"\",\n"
              "     \"difference\": \"missing on the new server\"\n"
              "    },\n"
              "    {\n"
              "     \"mark\": \"??\",\n"
              "     \"legacy\": \"link 7\",\n"
              "     \"new\": \"\",\n"
              "     \"difference\": \"the new server offers no read of it\"\n"
              "    }\n"
              "   ]\n"
              "  },\n"
              "  {\n"
              "   \"kind\": \"jobs\",\n"
              "   \"objects\": []\n"
              "  }\n"
              " ]\n"
              "}\n");
    EXPECT_EQ(platform::GetMode(dir() / "verify-report.json").value(), 0600u);
    EXPECT_FALSE(WriteVerifyReport((dir() / "missing").string(), report));
}

}  // namespace
}  // namespace kmt::usecase

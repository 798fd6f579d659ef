// The new server's client over real HTTP and HTTPS against an in-process server on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/recording_sleeper.hpp"
#include "sorn/sorn.hpp"
#include "support/local_server.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::sorn {
namespace {

// Owns copies of one multipart part, because the request that httplib hands to a handler is gone
// once the handler returns, while the test looks at the part much later.
struct ReceivedPart {
    std::string name, filename, content_type, content;
};

// Runs the client against a real listening server. The first parameter picks HTTPS (true) or HTTP
// (false), the second is the installed version, which decides the login that the client uses.
class SornOverLoopback : public test::Scratch,
                         public ::testing::WithParamInterface<std::tuple<bool, std::string>> {
protected:
    SornOverLoopback() : server_(std::get<0>(GetParam())) {}

    // Routes are registered before Start, so the server knows them all when the first request
    // arrives. The two logins hand out different tokens, tok-1 and tok-2, so a later Authorization
    // header shows which one was used.
    void SetUp() override {
        auto& routes = server_.Routes();
        routes.Post("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"talvikGateway":"tok-1"})", "application/json");
        });
        routes.Post("/auth", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"({"code":200,"data":{"token":"tok-2","user":{"roles":[{"id":1,"name":"admin"}]}}})",
                "application/json");
        });
        routes.Get("/api/users", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"username":"admin","authority":65537}])", "application/json");
        });
        routes.Get("/api/sites/online", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_content(R"([{"site_id":"site1"}])", "application/json");
        });
        // A handler that sets nothing leaves httplib to answer 200 with an empty body, which the
        // client takes as success.
        routes.Post("/api/groups/site/site1", [](const httplib::Request&, httplib::Response&) {});
        // The new server's id for the group: "Plant" is created by the POST above and found again
        // here as 40, which then appears in the icon path.
        routes.Get("/api/groups/site/site1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"id":40,"name":"Plant"}])", "application/json");
        });
        routes.Put(R"(/api/groups/id/40/icon/site/site1)",
                   [this](const httplib::Request& req, httplib::Response&) {
                       std::lock_guard lock(mutex_);
                       for (const auto& [name, file] : req.files)
                           parts_.push_back({file.name, file.filename, file.content_type, file.content});
                   });
        routes.Post("/api/jobSchedulers/site/site1", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            bodies_[req.path] = req.body;
        });
        // The 201 is deliberate: the body is still recorded, but PutUser must report a failure for
        // it.
        routes.Put(R"(/api/users/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_[req.path] = req.body;
            res.status = 201;
        });
        routes.Post("/api/logout", [](const httplib::Request&, httplib::Response&) {});
        server_.Start();

        // An installation tree: the program in bin/, its version file in configs/.
        std::filesystem::create_directories(dir() / "install/bin");
        test::WriteText(dir() / "install/configs/version.json",
                        R"({"version":")" + std::get<1>(GetParam()) + R"("})");
        // The literal holds NUL bytes, so its length is given: 8 bytes of signature, 4 of chunk
        // length and 4 of "IHDR" make 16. With 2000 fill bytes the file has 2016, the size checked
        // in the received part.
        test::WriteText(dir() / "icons/plant.png",
                        std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + std::string(2000, 'x'));
    }

    Result<std::unique_ptr<Sorn>> open() {
        const std::string version = std::get<1>(GetParam());
        return NewSorn({Scheme(server_.Scheme()), Host("127.0.0.1"), Port(server_.Port()), Username("admin"),
                        Password("pw"), InstalledVersion(version), WithSleeper(sleeper_)});
    }

    test::LocalServer server_;
    test::RecordingSleeper sleeper_;
    // Guards parts_ and bodies_, which handlers fill on the server's side while the test's thread
    // reads them.
    std::mutex mutex_;
    std::vector<ReceivedPart> parts_;
    std::map<std::string, std::string> bodies_;  // by path, as the handlers received them
};

TEST_P(SornOverLoopback, TheVersionFileChoosesTheLoginThenUploadsFormsAndLogsOut) {
    auto opened = open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& sorn = **opened;
    // Compares text: "1.6.1" sorts before "1.7", and "1.7.0" after it because it is longer with
    // the same start. That is enough for the two versions used here.
    const bool next = std::get<1>(GetParam()) >= "1.7";
    EXPECT_EQ(sorn.IsNextVersion(), next);

    entity::Group plant;
    plant.ID = 2;
    plant.Name = "Plant";
    plant.IconURL = "icons/plant.png";
    const auto map = sorn.PutGroupSettings(dir().string(), std::vector{plant});
    ASSERT_TRUE(map.has_value()) << map.error().message;
    // Old group ID 2 maps to 40, the id listed for the same name. The recorded pauses must be
    // exactly two of one second each.
    EXPECT_EQ(*map, (IDMap{{2, 40}}));
    EXPECT_EQ(sleeper_.pauses,
              (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));

    entity::Job job;
    job.Name = "a b";
    job.Devices = std::vector<std::int64_t>{3, 7};
    ASSERT_TRUE(sorn.PostJob(job).has_value());

    entity::User user;
    user.Username = "operator";
    const auto put = sorn.PutUser(user, "secret");
    // The route answers 201 with no body, so nothing stands between "API fail: " and the comma.
    // The six characters of "secret" show as six asterisks.
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().message, "API fail: , url: " + server_.BaseURL() +
                                       "/api/users/operator, method: PUT, body: "
                                       R"({"accessibleSites":["site1"],"authority":0,"password":"******"})");
    ASSERT_TRUE(sorn.LogOut().has_value());

    const auto requests = server_.Requests();
    std::vector<std::string> targets;
    for (const auto& r : requests) targets.push_back(r.method + " " + r.target);
    const std::string login = next ? "POST /auth" : "POST /login";
    // The older login needs one more request, the user list, so each later request sits one place
    // further back: the icon upload is at index 4 after /auth and at 5 after /login.
    std::vector<std::string> expected = {login};
    if (!next) expected.push_back("GET /api/users");
    for (const char* t :
         {"GET /api/sites/online", "POST /api/groups/site/site1", "GET /api/groups/site/site1",
          "PUT /api/groups/id/40/icon/site/site1", "POST /api/jobSchedulers/site/site1",
          "PUT /api/users/operator", "POST /api/logout"})
        expected.push_back(t);
    EXPECT_EQ(targets, expected);
    // One connection for the whole run shows that the client reuses it from login to logout.
    EXPECT_EQ(server_.Connections(), 1u);

    for (const auto& r : requests) {
        SCOPED_TRACE(r.target);
        if (r.target == "/login" || r.target == "/auth") {
            // No token exists yet when the login is sent.
            EXPECT_FALSE(r.HasHeader("Authorization"));
            continue;
        }
        EXPECT_EQ(r.Header("Authorization"), next ? "tok-2" : "tok-1");
        EXPECT_FALSE(r.HasHeader("Expect"));
        // The cookie the site list set comes back on later requests.
        if (r.target != "/api/users" && r.target != "/api/sites/online") {
            EXPECT_EQ(r.Header("Cookie"), "session=abc");
        }
    }

    const auto& upload = requests[next ? 4 : 5];
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // boundary open.
    EXPECT_EQ(upload.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    std::lock_guard lock(mutex_);
    ASSERT_EQ(parts_.size(), 1u);
    EXPECT_EQ(parts_[0].name, "data");
    EXPECT_EQ(parts_[0].filename, "plant.png");
    EXPECT_EQ(parts_[0].content_type, "image/png");
    EXPECT_EQ(parts_[0].content.size(), 2016u);
    // A length was declared, large enough for the part and its headers.
    EXPECT_GT(std::stoul(upload.Header("Content-Length")), 2016u);

    const auto& form = requests[next ? 5 : 6];
    EXPECT_EQ(form.Header("Content-Type"), "application/x-www-form-urlencoded");
    // Keys are sorted, unset numbers go out as 0 and unset texts as empty. The space in "a b"
    // becomes "+", and the list [3,7] is sent as JSON text, percent-encoded to %5B3%2C7%5D.
    EXPECT_EQ(
        bodies_["/api/jobSchedulers/site/site1"],
        "action=0&day=0&day_of_month=0&day_of_week=0&description=&devices=%5B3%2C7%5D&filename=&frequency=0&"
        "hour=0&minute=0&month=0&name=a+b&time=0&year=0");
    const auto& json = requests[next ? 6 : 7];
    EXPECT_EQ(json.Header("Content-Type"), "application/json");
    // The server got the real password; the asterisks appear in the error message alone.
    EXPECT_EQ(bodies_["/api/users/operator"],
              R"({"accessibleSites":["site1"],"authority":0,"password":"secret"})");
}

INSTANTIATE_TEST_SUITE_P(SchemesAndGenerations, SornOverLoopback,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("1.6.1", "1.7.0")),
                         [](const auto& p) {
                             // GoogleTest allows no dots in a test name, so the version becomes a
                             // generation: true with "1.7.0" gives "https_v2".
                             return std::string(std::get<0>(p.param) ? "https" : "http") + "_v" +
                                    (std::get<1>(p.param) == "1.7.0" ? "2" : "1");
                         });

}  // namespace
}  // namespace kmt::sorn

// FakeExportUseCase: records which export operations ran, in order; any of them can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "usecase/ports/export_usecase.hpp"

namespace kmt::test {

// Takes the place of the real export use case in tests, doing no export work and keeping a log.
// Operations log to calls before they consult fail, so an operation that returns an error still
// shows up in the order. Results are Ok unless the test filled fail, and ExportGroup answers with
// groups. The forwarding struct at the end lets code own and destroy a use case while the log
// stays with the test.
class FakeExportUseCase final : public usecase::ExportUseCase {
public:
    // Operation name -> the error it returns.
    std::map<std::string, Error> fail;
    // What ExportGroup returns.
    entity::List<entity::Group> groups;
    // Every call in order; ExportLinks with its identifiers ("ExportLinks 7,3").
    std::vector<std::string> calls;

    Result<void> Done() override { return run("Done"); }
    Result<void> ExportAPIKeys() override { return run("ExportAPIKeys"); }
    Result<void> ExportActions() override { return run("ExportActions"); }
    Result<void> ExportConfigCenter() override { return run("ExportConfigCenter"); }
    Result<void> ExportCustomEvent() override { return run("ExportCustomEvent"); }
    Result<void> ExportDevices() override { return run("ExportDevices"); }
    Result<entity::List<entity::Group>> ExportGroup() override {
        if (auto r = run("ExportGroup"); !r) return r.error();
        return groups;
    }
    Result<void> ExportJobs() override { return run("ExportJobs"); }
    // Does not use run, because the logged text and the lookup key differ here: {7, 3} logs
    // "ExportLinks 7,3", yet the failure is found under plain "ExportLinks".
    Result<void> ExportLinks(const std::vector<std::int64_t>& group_ids) override {
        std::string ids;
        for (const auto id : group_ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        calls.push_back("ExportLinks " + ids);
        if (const auto it = fail.find("ExportLinks"); it != fail.end()) return it->second;
        return Ok();
    }
    Result<void> ExportNotifications() override { return run("ExportNotifications"); }
    Result<void> ExportPreference() override { return run("ExportPreference"); }
    Result<void> ExportUsers() override { return run("ExportUsers"); }

private:
    // The key must equal the name exactly. An entry is not used up, so the operation keeps failing
    // until the test removes it.
    Result<void> run(const std::string& name) {
        calls.push_back(name);
        if (const auto it = fail.find(name); it != fail.end()) return it->second;
        return Ok();
    }
};

// Hands every call on to a fake the test keeps, for code that takes ownership of its use case.
struct ForwardExportUseCase final : usecase::ExportUseCase {
    explicit ForwardExportUseCase(FakeExportUseCase& f) : to(f) {}
    // Held by reference, so the fake must outlive this object; its calls remain readable after the
    // owner destroys the forwarder.
    FakeExportUseCase& to;
    Result<void> Done() override { return to.Done(); }
    Result<void> ExportAPIKeys() override { return to.ExportAPIKeys(); }
    Result<void> ExportActions() override { return to.ExportActions(); }
    Result<void> ExportConfigCenter() override { return to.ExportConfigCenter(); }
    Result<void> ExportCustomEvent() override { return to.ExportCustomEvent(); }
    Result<void> ExportDevices() override { return to.ExportDevices(); }
    Result<entity::List<entity::Group>> ExportGroup() override { return to.ExportGroup(); }
    Result<void> ExportJobs() override { return to.ExportJobs(); }
    Result<void> ExportLinks(const std::vector<std::int64_t>& ids) override { return to.ExportLinks(ids); }
    Result<void> ExportNotifications() override { return to.ExportNotifications(); }
    Result<void> ExportPreference() override { return to.ExportPreference(); }
    Result<void> ExportUsers() override { return to.ExportUsers(); }
};

}  // namespace kmt::test

// libFuzzer target for the JSON reader: any input must either decode or fail with an error, and
// whatever decodes must encode and decode again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "entity/entity.hpp"

namespace {

template <class T>
void Check(std::string_view input) {
    auto decoded = kmt::entity::Unmarshal<T>(input);
    if (!decoded) {
        if (decoded.error().message.empty()) std::abort();
        return;
    }
    auto compact = kmt::entity::Marshal(*decoded);
    if (!compact) return;  // values JSON cannot carry, such as a timestamp past the year 9999
    auto again = kmt::entity::Unmarshal<T>(*compact);
    if (!again) {
        std::fprintf(stderr, "re-decoding failed: %s\n%s\n", again.error().message.c_str(), compact->c_str());
        std::abort();
    }
    auto compact_again = kmt::entity::Marshal(*again);
    if (!compact_again || *compact_again != *compact) std::abort();
    auto indented = kmt::entity::MarshalIndent(*decoded);
    if (!indented) std::abort();
    auto from_indented = kmt::entity::Unmarshal<T>(*indented);
    if (!from_indented || *kmt::entity::Marshal(*from_indented) != *compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace kmt::entity;
    Check<Any>(input);
    Check<List<Device>>(input);
    Check<std::vector<DeviceAccessSetting>>(input);
    Check<List<ConfigCenter>>(input);
    Check<SecurityViewItems>(input);
    Check<VornuUsers>(input);
    Check<List<APIKey>>(input);
    Check<std::map<std::int64_t, std::int64_t>>(input);
    Check<std::map<std::string, std::int64_t>>(input);
    auto any = Unmarshal<Any>(input);
    if (any) (void)DisplayForm(*any);
    return 0;
}

#include "entity/json.hpp"

namespace kmt::entity::json_detail {

Result<std::string> Encode(const meta::TypeInfo&, const void*, Layout) { return Error{"json: not implemented"}; }
Result<void> Decode(const meta::TypeInfo&, void*, std::string_view) { return Error{"json: not implemented"}; }

}  // namespace kmt::entity::json_detail

namespace kmt::entity {
std::string DisplayForm(const Any&) { return {}; }
Result<Timestamp> ParseRFC3339(std::string_view) { return Error{"not implemented"}; }
Result<std::string> FormatRFC3339(const Timestamp&) { return Error{"not implemented"}; }
std::string EncodeBase64(std::string_view) { return {}; }
Result<std::string> DecodeBase64(std::string_view) { return Error{"not implemented"}; }
}  // namespace kmt::entity

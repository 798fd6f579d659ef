// The new server's current group list, read without creating anything (the import of devices
// alone translates legacy groups through it).
#include "sorn/sorn.hpp"

namespace kmt::sorn {

Result<entity::List<entity::Group>> Sorn::GetGroups() {
    auto listing = get(sitePath("/api/groups/site/%s"));
    if (!listing || listing->status != 200) return Error{"[Query Group] status code is not 200"};
    auto listed = entity::Unmarshal<entity::List<entity::Group>>(listing->body);
    if (!listed) return Error{"[Query Group] status code is not 200"};
    return std::move(listed.value());
}

}  // namespace kmt::sorn

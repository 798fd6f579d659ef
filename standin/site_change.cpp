// Changes to a legacy site while it is served: records added, changed and removed by the members
// that identify them, so a test can change the legacy side between two exports without knowing
// where a record sits in its list.
#include <algorithm>
#include <stdexcept>

#include "roles.hpp"

namespace standin {

namespace {

// Apply requires exactly one of these in an operation. A verb added here also needs its own branch
// there, because whatever is not "add", "put" or "remove" runs on into the update code.
const char* const k_verbs[] = {"add", "update", "put", "remove"};

// Whether every member of `where` is in `record` with the same value.
bool Matches(const json& record, const json& where) {
    // Without this check an empty `where` would also match a bare number or text in the list.
    if (!record.is_object()) return false;
    // Members that `where` does not name are ignored: {"id": 3} matches {"id": 3, "name": "a"} but
    // not {"id": "3"}. An empty `where` matches every object.
    for (auto it = where.begin(); it != where.end(); ++it) {
        auto found = record.find(it.key());
        if (found == record.end() || *found != it.value()) return false;
    }
    return true;
}

// The member an operation changes, created as `shape` when the site has none yet.
json& MemberFor(json& site, const std::string& name, json::value_t shape) {
    auto it = site.find(name);
    // A null member counts as absent and is replaced by an empty list or object. The returned
    // reference points into `site`, so the caller's edit lands there directly.
    if (it == site.end() || it->is_null()) return site[name] = json(shape);
    return *it;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Only absence is an error: a member present with the value null is returned like any other. The
// reference is into `op`, which must outlive it.
const json& Required(const json& op, const char* key) {
    auto it = op.find(key);
    if (it == op.end()) throw std::invalid_argument(std::string("member \"") + key + "\" missing");
    return *it;
}

std::string KeyOf(const json& op) {
    const json& key = Required(op, "key");
    if (key.is_string()) return key.get<std::string>();
    // Object keys are texts in JSON, so the integer 7 addresses the entry "7". Fractions, booleans
    // and null are refused below.
    if (key.is_number_integer()) return std::to_string(key.get<long long>());
    throw std::invalid_argument("\"key\" must be a text or an integer");
}

// Edits `site` in place and may throw after a first edit: an "add" without "value" has already
// created a missing list by then. The caller must therefore drop `site` when this throws, as
// ChangeSite does with its copy.
void Apply(json& site, const json& op) {
    if (!op.is_object()) throw std::invalid_argument("an operation is a JSON object");
    std::string verb;
    // The loop runs on after a hit so that a second verb in the same operation is noticed and
    // refused.
    for (const char* candidate : k_verbs)
        if (op.contains(candidate)) {
            if (!verb.empty())
                throw std::invalid_argument("give one of \"add\", \"update\", \"put\", \"remove\"");
            verb = candidate;
        }
    if (verb.empty()) throw std::invalid_argument("give one of \"add\", \"update\", \"put\", \"remove\"");
    // A misspelt member such as "vaule" is refused here by name.
    for (auto it = op.begin(); it != op.end(); ++it) {
        const std::string& key = it.key();
        if (key != verb && key != "value" && key != "where" && key != "key" && key != "set")
            throw std::invalid_argument("unknown member " + Quoted(key));
    }
    // `op` is const, so indexing it needs a key that exists; the verb was found in it above.
    if (!op[verb].is_string()) throw std::invalid_argument(Quoted(verb) + " names a member of the site");
    const std::string name = op[verb].get<std::string>();
    if (name == "site") throw std::invalid_argument("the member \"site\" cannot be changed");

    if (verb == "add") {
        json& list = MemberFor(site, name, json::value_t::array);
        if (!list.is_array()) throw std::invalid_argument(Quoted(name) + " is not a list: use \"put\"");
        list.push_back(Required(op, "value"));
        return;
    }
    if (verb == "put") {
        json& map = MemberFor(site, name, json::value_t::object);
        if (!map.is_object()) throw std::invalid_argument(Quoted(name) + " is not keyed: use \"add\"");
        // An entry already under the key is replaced whole, not merged; "update" is the verb that
        // merges.
        map[KeyOf(op)] = Required(op, "value");
        return;
    }
    // Unlike "add" and "put", the remaining verbs never create the member.
    auto it = site.find(name);
    if (it == site.end() || it->is_null()) throw std::invalid_argument("the site has no " + Quoted(name));
    json& member = *it;
    // The stored value decides how records are addressed: an object by "key", a list by "where".
    if (member.is_object()) {
        const std::string key = KeyOf(op);
        auto entry = member.find(key);
        if (entry == member.end()) throw std::invalid_argument(Quoted(name) + " has no key " + Quoted(key));
        if (verb == "remove") {
            member.erase(entry);
            return;
        }
        const json& set = Required(op, "set");
        // A keyed entry may be a record or, like a user's preferences, a list of records.
        if (entry->is_array())
            for (auto& record : *entry) record.merge_patch(set);
        else
            entry->merge_patch(set);
        return;
    }
    if (!member.is_array()) throw std::invalid_argument(Quoted(name) + " is neither a list nor keyed");
    const json& where = Required(op, "where");
    if (!where.is_object()) throw std::invalid_argument("\"where\" must be a JSON object");
    // Counted before anything is edited, so an operation without a match throws with the list
    // untouched.
    const auto matched =
        std::count_if(member.begin(), member.end(), [&](const json& r) { return Matches(r, where); });
    if (matched == 0)
        throw std::invalid_argument("no record of " + Quoted(name) + " matches " + where.dump());
    if (verb == "remove") {
        // Records that stay keep their order: removing id 2 from 1, 2, 3 leaves 1, 3. Each is
        // tested before it is moved from.
        json kept = json::array();
        for (auto& record : member)
            if (!Matches(record, where)) kept.push_back(std::move(record));
        member = std::move(kept);
        return;
    }
    const json& set = Required(op, "set");
    // A merge patch that is not an object would replace each matching record entirely. Inside an
    // object patch, a null deletes the member it names.
    if (!set.is_object()) throw std::invalid_argument("\"set\" must be a JSON object");
    for (auto& record : member)
        if (Matches(record, where)) record.merge_patch(set);
}

}  // namespace

json ChangeSite(const json& site, const json& change) {
    // A single operation becomes a list of one, so both forms share the loop. An empty list
    // returns an unchanged copy.
    const json ops = change.is_array() ? change : json::array({change});
    json changed = site;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        try {
            // Each operation sees the result of those before it, so an update can match a record
            // added earlier in the same list.
            Apply(changed, ops[i]);
        } catch (const std::exception& e) {
            // Positions count from 1, so a lone operation fails as "operation 1: ...". Errors
            // thrown by the JSON library are turned into the same exception type.
            throw std::invalid_argument("operation " + std::to_string(i + 1) + ": " + e.what());
        }
    }
    return changed;
}

}  // namespace standin

// Fills every field of a record (nested records and one element of every list included) with
// distinct non-empty values, so a round trip through JSON shows any field that gets lost.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::test {

// Walks a type's metadata and writes through untyped pointers. One counter runs across all calls,
// so a second record from the same filler gets other numbers, while a new filler repeats the first
// sequence.
class RecordFiller {
public:
    template <class T>
    T Filled() {
        T value{};
        Fill(entity::meta::TypeOf<T>(), &value);
        return value;
    }

    // v must point to an object of exactly the type t describes, since the casts are unchecked.
    void Fill(const entity::meta::TypeInfo& t, void* v) {
        using entity::meta::Kind;
        // Containers count too, so a record's first field already sees a higher number than the
        // record.
        ++counter_;
        switch (t.kind) {
            // Alternates sign and size: 1 gives 1000003, 2 gives -2.
            case Kind::Int:
                *static_cast<std::int64_t*>(v) = counter_ % 2 ? counter_ * 1000003 : -counter_;
                break;
            case Kind::Flag:
                *static_cast<bool*>(v) = true;
                break;
            // Mixes in characters that JSON or HTML escaping may alter.
            case Kind::Text:
                *static_cast<std::string*>(v) = "t" + std::to_string(counter_) + " <&> \"\\\n\u2028\u00e9";
                break;
            case Kind::Double:
                *static_cast<double*>(v) = counter_ + 0.5;
                break;
            case Kind::Any: {
                using entity::Any;
                // The remainder picks the kind: 4 gives text, 5 the number 6.25, 6 a flag, 7 a
                // nested object.
                const Any choices[] = {
                    Any::Text("any" + std::to_string(counter_)), Any::Number(counter_ * 1.25),
                    Any::Flag(true),
                    Any::Object({{"z", Any::List({Any::Number(1e-7), Any()})}, {"a", Any::Text("<")}})};
                *static_cast<Any*>(v) = choices[counter_ % 4];
                break;
            }
            case Kind::Timestamp:
                *static_cast<entity::Timestamp*>(v) =
                    entity::Timestamp{1700000000 + counter_, 120000000, 5400};
                break;
            // The explicit length keeps the bytes after the leading zero.
            case Kind::Bytes:
                *static_cast<entity::Bytes*>(v) = entity::Bytes(std::string("\0\xff bytes", 8));
                break;
            case Kind::TextListMembers:
                *static_cast<entity::TextListMembers*>(v) = {{"switch", {"a", "b<"}}, {"gateway", {"c"}}};
                break;
            case Kind::Record:
                for (const auto& f : t.fields) Fill(*f.type, f.access(v));
                break;
            case Kind::List:
                Fill(*t.list.element, t.list.append(v));
                break;
            case Kind::Map:
                // The key is made before the nested call raises the counter.
                Fill(*t.map.value, t.map.slot(v, std::to_string(counter_)));
                break;
        }
    }

private:
    std::int64_t counter_ = 0;
};

}  // namespace kmt::test

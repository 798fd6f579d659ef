#include "entity/types.hpp"

#include <algorithm>

namespace kmt::entity {

Any Any::Text(std::string text) {
    Any a;
    a.kind_ = Kind::Text;
    a.text_ = std::move(text);
    return a;
}
Any Any::Number(double number) {
    Any a;
    a.kind_ = Kind::Number;
    a.number_ = number;
    return a;
}
Any Any::Flag(bool flag) {
    Any a;
    a.kind_ = Kind::Flag;
    a.flag_ = flag;
    return a;
}
Any Any::List(std::vector<Any> items) {
    Any a;
    a.kind_ = Kind::List;
    a.list_ = std::move(items);
    return a;
}
Any Any::Object(std::vector<AnyMember> members) {
    Any a;
    a.kind_ = Kind::Object;
    // Stable sort keeps the members of one key in arrival order; the last one wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const AnyMember& x, const AnyMember& y) { return x.key < y.key; });
    for (auto& m : members) {
        if (!a.object_.empty() && a.object_.back().key == m.key) {
            a.object_.back().value = std::move(m.value);
        } else {
            a.object_.push_back(std::move(m));
        }
    }
    return a;
}

const Any* Any::Find(std::string_view key) const {
    auto it = std::lower_bound(object_.begin(), object_.end(), key,
                               [](const AnyMember& m, std::string_view k) { return m.key < k; });
    if (it == object_.end() || it->key != key) return nullptr;
    return &it->value;
}

bool operator==(const Any& a, const Any& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Any::Kind::Null: return true;
        case Any::Kind::Text: return a.text_ == b.text_;
        case Any::Kind::Number: return a.number_ == b.number_;
        case Any::Kind::Flag: return a.flag_ == b.flag_;
        case Any::Kind::List: return a.list_ == b.list_;
        case Any::Kind::Object: return a.object_ == b.object_;
    }
    return false;
}

const std::string& Bytes::data() const {
    static const std::string empty;
    return data_ ? *data_ : empty;
}

}  // namespace kmt::entity

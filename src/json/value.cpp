#include "json/value.h"

#include <algorithm>

namespace kestrova::json {

namespace {

bool key_less(const Member& m, std::string_view key) { return m.first < key; }

}  // namespace

Object::Object(std::initializer_list<Member> members) {
  for (const auto& m : members) set(m.first, m.second);
}

Object Object::from_unsorted(std::vector<Member> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys: that is the occurrence that came last in the text.
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    unique.push_back(std::move(members[i]));
  }
  Object o;
  o.members_ = std::move(unique);
  return o;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  it = members_.emplace(it, std::move(key), std::move(value));
  return it->second;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

double Value::to_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::Double: return std::get<double>(data_);
    default: return 0.0;
  }
}

bool Value::get_i64(std::int64_t& out) const {
  if (kind() == Kind::Int) {
    out = std::get<std::int64_t>(data_);
    return true;
  }
  if (kind() == Kind::UInt) {
    auto u = std::get<std::uint64_t>(data_);
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

bool Value::get_u64(std::uint64_t& out) const {
  if (kind() != Kind::UInt) return false;
  out = std::get<std::uint64_t>(data_);
  return true;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  return as_object().find(key);
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace kestrova::json

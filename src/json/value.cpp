#include "json/value.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <variant>

namespace kestrova::json {

namespace {

bool key_less(const Member& m, std::string_view key) { return m.first < key; }

// Byte order, as std::string compares. Keys are short and mostly differ early, so an inline loop
// beats a library call for each of the many comparisons a parse makes.
int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

Object::Object(std::initializer_list<Member> members) {
  for (const auto& m : members) set(m.first, m.second);
}

Object Object::from_unsorted(std::vector<Member> members) { return take_unsorted(members); }

Object Object::take_unsorted(std::span<Member> members) {
  Object o;
  const std::size_t n = members.size();
  // Our own writers emit ascending keys, so files we wrote come back without any sorting.
  bool ascending = true;
  for (std::size_t i = 1; i < n && ascending; ++i)
    ascending = compare_keys(members[i - 1].first, members[i].first) < 0;
  if (ascending) {
    o.members_.assign(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
    return o;
  }
  // Sort positions rather than members, so that each member is moved once, straight to its
  // place. Ties go by position, which puts the last occurrence of a key at the end of its run.
  constexpr std::size_t kOnStack = 32;
  std::uint32_t on_stack[kOnStack];
  std::vector<std::uint32_t> on_heap;
  std::uint32_t* order = on_stack;
  if (n > kOnStack) {
    on_heap.resize(n);
    order = on_heap.data();
  }
  std::iota(order, order + n, std::uint32_t{0});
  if (n <= kOnStack) {
    // Records have a handful of members: an insertion sort beats std::sort there, and being
    // stable it keeps repeated keys in document order.
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t moving = order[i];
      std::size_t j = i;
      while (j > 0 && compare_keys(members[moving].first, members[order[j - 1]].first) < 0) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = moving;
    }
  } else {
    std::sort(order, order + n, [&](std::uint32_t a, std::uint32_t b) {
      int c = compare_keys(members[a].first, members[b].first);
      return c < 0 || (c == 0 && a < b);
    });
  }
  o.members_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && compare_keys(members[order[i + 1]].first, members[order[i]].first) == 0) continue;
    o.members_.push_back(std::move(members[order[i]]));
  }
  return o;
}

Object Object::take_sorted(Members&& members) {
  Object o;
  o.members_ = std::move(members);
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

void Value::wrong_kind() { throw std::bad_variant_access(); }

void Value::copy_heap(const Value& other) {
  switch (kind_) {
    case Kind::String: new (&string_) std::string(other.string_); break;
    case Kind::Array: new (&array_) Array(other.array_); break;
    default: new (&object_) Object(other.object_); break;
  }
}

Value& Value::move_assign_heap(Value& other) noexcept {
  if (!holds_heap()) {
    // Nothing held here can hold `other`: take its string, array or object straight.
    kind_ = other.kind_;
    take_heap(other);
    return *this;
  }
  // Moved out first: `other` may live inside this value (a member assigned to its parent).
  Value taken(std::move(other));
  destroy();
  kind_ = taken.kind_;
  if (taken.holds_heap()) take_heap(taken);
  else uint_ = taken.uint_;
  return *this;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

double Value::to_double() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(int_);
    case Kind::UInt: return static_cast<double>(uint_);
    case Kind::Double: return double_;
    default: return 0.0;
  }
}

bool Value::get_i64(std::int64_t& out) const {
  if (kind() == Kind::Int) {
    out = int_;
    return true;
  }
  if (kind() == Kind::UInt) {
    auto u = uint_;
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

bool Value::get_u64(std::uint64_t& out) const {
  if (kind() != Kind::UInt) return false;
  out = uint_;
  return true;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  return as_object().find(key);
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == other.bool_;
    case Kind::Int: return int_ == other.int_;
    case Kind::UInt: return uint_ == other.uint_;
    case Kind::Double: return double_ == other.double_;
    case Kind::String: return string_ == other.string_;
    case Kind::Array: return array_ == other.array_;
    case Kind::Object: return object_ == other.object_;
  }
  return false;
}

}  // namespace kestrova::json

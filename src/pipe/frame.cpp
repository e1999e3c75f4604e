/*
 * Builds frames and looks readings up in them. `FrameBuilder::add` appends each id to one text
 * block and notes where it ends; `finish` puts the ids in order, drops repeats and hands block and
 * values to a `FrameValues`. Value i belongs to id i, and lookup and comparison rest on that and
 * on the ascending order.
 */
#include "pipe/frame.h"

#include <algorithm>
#include <numeric>

#include "json/reader.h"

namespace kestrova::pipe {

// Binary search for the first id not below `id`. Among a, c, e, a search for d ends with `low` at
// 2, where e does not match, so the result is none.
std::optional<std::size_t> FrameIds::find(std::string_view id) const {
  std::size_t low = 0, high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (this->id(mid) < id) low = mid + 1;
    else high = mid;
  }
  if (low < size() && this->id(low) == id) return low;
  return std::nullopt;
}

FrameValues::FrameValues(std::initializer_list<std::pair<std::string_view, double>> readings) {
  FrameBuilder builder;
  for (const auto& [id, value] : readings) builder.add(id, value);
  *this = std::move(builder).finish();
}

FrameValues FrameValues::from_map(const std::map<std::string, double>& readings) {
  FrameBuilder builder;
  std::size_t bytes = 0;
  for (const auto& entry : readings) bytes += entry.first.size();
  builder.reserve(readings.size(), bytes);
  for (const auto& [id, value] : readings) builder.add(id, value);
  return std::move(builder).finish();
}

FrameValues::FrameValues(std::shared_ptr<const FrameIds> ids, std::vector<double> values)
    : ids_(std::move(ids)), values_(std::move(values)) {
  // Without this, an empty frame would keep an id block alive that it has no use for.
  if (values_.empty()) ids_.reset();
}

std::optional<double> FrameValues::find(std::string_view id) const {
  if (!ids_) return std::nullopt;
  auto at = ids_->find(id);
  if (!at) return std::nullopt;
  return values_[*at];
}

std::map<std::string, double> FrameValues::to_map() const {
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < size(); ++i) out.emplace_hint(out.end(), id(i), values_[i]);
  return out;
}

bool FrameValues::operator==(const FrameValues& other) const {
  // Equal values also mean equal sizes, so the id loop below stays in range for both. A NaN
  // reading makes a frame unequal even to itself.
  if (values_ != other.values_) return false;
  if (ids_ == other.ids_) return true;
  for (std::size_t i = 0; i < size(); ++i)
    if (id(i) != other.id(i)) return false;
  return true;
}

void FrameBuilder::reserve(std::size_t readings, std::size_t id_bytes) {
  text_.reserve(id_bytes);
  ends_.reserve(readings);
  values_.reserve(readings);
}

void FrameBuilder::add(std::string_view id, double value) {
  if (ascending_ && !ends_.empty()) {
    // An id begins where the one before it ends: after "a1" and "b22" the ends are 2 and 5, so the
    // last id is the 3 bytes from 2.
    const std::size_t last_begin = ends_.size() == 1 ? 0 : ends_[ends_.size() - 2];
    const std::string_view last(text_.data() + last_begin, ends_.back() - last_begin);
    // An equal id counts as out of order too, which sends `finish` down the path that removes
    // repeats.
    if (!(last < id)) ascending_ = false;
  }
  text_.append(id);
  ends_.push_back(text_.size());
  values_.push_back(value);
}

FrameValues FrameBuilder::finish() && {
  auto ids = std::make_shared<FrameIds>();
  if (ascending_) {
    ids->text_ = std::move(text_);
    ids->ends_ = std::move(ends_);
  } else {
    // Sorted by id, the later of equal ids first, so that the first of each run is the one kept.
    auto id_at = [&](std::size_t i) {
      const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
      return std::string_view(text_.data() + begin, ends_[i] - begin);
    };
    std::vector<std::size_t> order(ends_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is not stable, so position breaks ties: b=1, a=2, b=3 is ordered a, second b, first
    // b, and the frame keeps a=2, b=3.
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
      const auto ia = id_at(a), ib = id_at(b);
      return ia < ib || (ia == ib && a > b);
    });
    std::vector<double> values;
    values.reserve(order.size());
    ids->text_.reserve(text_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      const auto id = id_at(order[k]);
      if (k > 0 && id == id_at(order[k - 1])) continue;
      ids->text_.append(id);
      ids->ends_.push_back(ids->text_.size());
      values.push_back(values_[order[k]]);
    }
    values_ = std::move(values);
  }
  // Worked out once per id block, so frames that share the block share the answers.
  ids->plain_.reserve(ids->ends_.size());
  for (std::size_t i = 0; i < ids->size(); ++i) ids->plain_.push_back(json::is_plain_key(ids->id(i)) ? 1 : 0);
  return FrameValues(std::move(ids), std::move(values_));
}

}  // namespace kestrova::pipe

/*
 * Reads and writes records of different types through one table of field slots, so these loops are
 * not repeated per record type. Record hands over the address of a value already holding its
 * defaults; an object key or an array position picks a slot, and the slot fills the member in
 * place. Fields that never arrived are then tested for kRequired. A failure returns at once with
 * the record partly filled, and Record discards it.
 */
#include "schema/codec.h"

namespace kestrova::schema {

RecordTable::RecordTable(std::string_view name, std::vector<FieldSlot> fields)
    : expecting_("struct " + std::string(name)), fields_(std::move(fields)) {
  for (std::size_t i = 0; i < fields_.size(); ++i) index_.push_back(i);
  // Sorts positions, not slots, since arrays and write depend on fields_ keeping its declared
  // order. Keys rig, engine, smart give index_ 1, 0, 2, so find("engine") returns 1.
  std::sort(index_.begin(), index_.end(),
            [&](std::size_t a, std::size_t b) { return fields_[a].key < fields_[b].key; });
}

int RecordTable::find(std::string_view key) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), key,
                             [&](std::size_t i, std::string_view k) { return fields_[i].key < k; });
  if (it == index_.end() || fields_[*it].key != key) return -1;
  return static_cast<int>(*it);
}

Status RecordTable::read_value(void* record, const Value& v) const {
  if (v.is_object()) {
    std::vector<bool> seen(fields_.size());
    for (const auto& [key, item] : v.as_object()) {
      int i = find(key);
      // Unknown keys are ignored, while a known field that is missing keeps its starting value.
      if (i < 0) continue;
      seen[static_cast<std::size_t>(i)] = true;
      TRY(fields_[static_cast<std::size_t>(i)].read_value(record, item));
    }
    return check_required(seen, nullptr);
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() > fields_.size()) return fail(json::invalid_length(items.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < items.size(); ++i) TRY(fields_[i].read_value(record, items[i]));
    return check_required_prefix(items.size(), nullptr);
  }
  return fail(json::invalid_type(v, expecting_));
}

Status RecordTable::read_text(void* record, TextReader& reader) const {
  char c = reader.peek();
  if (c == '{') {
    TRY(reader.begin_object());
    std::vector<bool> seen(fields_.size());
    std::string key;
    while (true) {
      TRY_ASSIGN(bool more, reader.next_key(key));
      if (!more) break;
      int i = find(key);
      if (i < 0) {
        // The unknown key's value must still be consumed, or next_key would start in the middle of
        // it.
        TRY(reader.skip_value());
        continue;
      }
      auto index = static_cast<std::size_t>(i);
      if (seen[index]) return fail(reader.error_here(json::duplicate_field(key)));
      seen[index] = true;
      TRY(fields_[index].read_text(record, reader));
    }
    return check_required(seen, &reader);
  }
  if (c == '[') {
    TRY(reader.begin_array());
    std::size_t n = 0;
    while (true) {
      TRY_ASSIGN(bool more, reader.next_element());
      if (!more) break;
      // With three fields, a fourth element arrives when n is 3 and is refused before fields_[3]
      // is touched.
      if (n == fields_.size()) return fail(reader.error_at(json::kTrailingCharacters, reader.offset() + 1));
      TRY(fields_[n].read_text(record, reader));
      ++n;
    }
    return check_required_prefix(n, &reader);
  }
  // Reading the value first lets malformed text report its own error; only a well-formed value
  // gets the type error.
  TRY_ASSIGN(Value v, reader.read_value());
  return fail(reader.error_here(json::invalid_type(v, expecting_)));
}

void RecordTable::write(const void* record, Writer& w) const {
  w.begin_object();
  for (const auto& f : fields_) {
    if (!f.written(record)) continue;
    w.key(f.key);
    f.write_member(record, w);
  }
  w.end_object();
}

Status RecordTable::check_required(const std::vector<bool>& seen, const TextReader* reader) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Table order decides which missing field is reported.
    if ((fields_[i].flags & kRequired) && !seen[i]) {
      auto message = json::missing_field(fields_[i].key);
      return fail(reader ? reader->error_here(message) : message);
    }
  }
  return {};
}

// Arrays fill from the front, so only fields from n on can be missing. Two elements for three
// fields fail only if the third is required.
Status RecordTable::check_required_prefix(std::size_t n, const TextReader* reader) const {
  for (std::size_t i = n; i < fields_.size(); ++i) {
    if (fields_[i].flags & kRequired) {
      auto message = json::invalid_length(n, expecting_ + " with " + std::to_string(fields_.size()) + " elements");
      return fail(reader ? reader->error_here(message) : message);
    }
  }
  return {};
}

}  // namespace kestrova::schema

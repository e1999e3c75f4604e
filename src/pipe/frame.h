#pragma once

// The readings of one telemetry frame: a value per sensor id, the ids in ascending byte order and
// each once (a repeated id keeps its last value), as a map of them would hold them.
//
// A big machine reports a hundred thousand readings several times a second, nearly always of the
// same sensors. The ids are kept together in one block that every frame with the same ids shares,
// and the values in one array: a frame costs one array, not an entry and a key per reading, and
// one frame's memory is a few bytes per reading beyond its values.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::pipe {

// The ids of a frame, in ascending order, each once. Never changed once built.
class FrameIds {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view id(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // The id holds no quote, backslash or control character: its text in a document is its bytes.
  bool plain(std::size_t i) const { return plain_[i] != 0; }
  // The index of `id`, or none.
  std::optional<std::size_t> find(std::string_view id) const;

 private:
  friend class FrameBuilder;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint8_t> plain_;
};

class FrameValues {
 public:
  FrameValues() = default;
  // Readings in any order; a repeated id keeps its last value.
  FrameValues(std::initializer_list<std::pair<std::string_view, double>> readings);
  static FrameValues from_map(const std::map<std::string, double>& readings);
  // `values` has one value per id of `ids`, in their order.
  FrameValues(std::shared_ptr<const FrameIds> ids, std::vector<double> values);

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  std::string_view id(std::size_t i) const { return ids_->id(i); }
  double value(std::size_t i) const { return values_[i]; }
  std::optional<double> find(std::string_view id) const;
  // Shared with every frame built on the same ids; null for an empty frame.
  const std::shared_ptr<const FrameIds>& ids() const { return ids_; }

  std::map<std::string, double> to_map() const;
  bool operator==(const FrameValues& other) const;

 private:
  std::shared_ptr<const FrameIds> ids_;
  std::vector<double> values_;
};

// Builds a frame from readings in any order. While they come in ascending order, as the engine
// writes them, each id is put at the end of the block; otherwise they are sorted once at the end.
class FrameBuilder {
 public:
  void reserve(std::size_t readings, std::size_t id_bytes);
  void add(std::string_view id, double value);
  FrameValues finish() &&;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<double> values_;
  bool ascending_ = true;
};

}  // namespace kestrova::pipe

#pragma once

// What a request handler answers: the reply's members, or a refusal (which may carry members
// too, as the `preflight` list of a refused test start does).

#include <optional>
#include <string>

#include "json/value.h"

namespace kestrova::standin {

struct Outcome {
  bool ok = true;
  std::optional<std::string> error;
  json::Object members;

  static Outcome success(json::Object members = {}) { return Outcome{true, std::nullopt, std::move(members)}; }
  static Outcome refusal(std::string error, json::Object members = {}) {
    return Outcome{false, std::move(error), std::move(members)};
  }
};

}  // namespace kestrova::standin

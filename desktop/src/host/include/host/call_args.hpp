#pragma once
// The arguments of a call as the page sent them: one JSON object whose keys keep the order they were
// written in, at every depth. A key written twice in one object is refused rather than read once: a
// reader could otherwise take one value and a later check the other.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

using Args = nlohmann::ordered_json;

struct ParsedArgs {
  std::optional<Args> args;  // none when refused
  std::string refusal;       // the plain sentence the call is refused with
};

ParsedArgs parse_call_args(const std::string& command, std::string_view text);

}  // namespace host

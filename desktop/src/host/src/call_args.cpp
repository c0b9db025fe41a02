#include "host/call_args.hpp"

#include "host/wipe.hpp"

#include <set>
#include <vector>

namespace host {

ParsedArgs parse_call_args(const std::string& command, std::string_view text) {
  // The keys met so far in each object being read, innermost last; the first repeated key, and the
  // argument (a key of the outermost object) it was met in.
  std::vector<std::set<std::string>> open_objects;
  std::string argument;
  std::optional<std::string> repeated;
  std::string repeated_in;
  const auto watch = [&](int depth, nlohmann::detail::parse_event_t event, Args& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    switch (event) {
      case Event::object_start: open_objects.emplace_back(); break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (depth == 1) argument = key;
        if (!open_objects.empty() && !open_objects.back().insert(key).second && !repeated) {
          repeated = key;
          repeated_in = depth == 1 ? std::string() : argument;
        }
        break;
      }
      default: break;
    }
    return true;
  };
  Args args = Args::parse(text.begin(), text.end(), watch, false);
  if (args.is_discarded() || !args.is_object()) {
    wipe(args);
    return {std::nullopt, "The arguments of \"" + command + "\" are not a JSON object."};
  }
  if (repeated) {
    // Refused, yet the values may hold a passphrase all the same.
    wipe(args);
    if (repeated_in.empty()) {
      return {std::nullopt, "The command `" + command + "` has the argument `" + *repeated + "` twice."};
    }
    return {std::nullopt, "The command `" + command + "` cannot use its argument `" + repeated_in +
                              "`: duplicate field `" + *repeated + "`."};
  }
  return {std::move(args), {}};
}

}  // namespace host

/*
 * Builds one shared State for the commands: every call makes a fresh job table, drop forwarder,
 * email store and close guard, and moves the launch intent in.
 */
#include "commands/state.hpp"

namespace commands {

StatePtr make_state(contract::Launch launch) {
  auto state = std::make_shared<State>();
  state->jobs = std::make_shared<jobs::Jobs>();
  state->launch = std::move(launch);
  state->drops = std::make_shared<browser::Drops>();
  state->store = std::make_shared<email::EmailStore>();
  state->guard = std::make_shared<close_guard::CloseGuard>();
  return state;
}

}  // namespace commands

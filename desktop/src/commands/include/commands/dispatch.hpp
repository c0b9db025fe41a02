#pragma once
// The page's 18 commands: each reads its state and its arguments, runs its body (on the calling thread,
// or on the host's worker pool for those that wait for the user or read files) and answers once.
#include <memory>

#include "commands/state.hpp"
#include "contract/contract.hpp"
#include "host/host.hpp"

namespace commands {

// Takes a call whose name is one of the 18 commands and answers it (at once, or later from a worker
// for an asynchronous command); returns false and leaves the call alone for any other name. A missing
// or ill-typed argument rejects the call with a plain sentence naming the argument and the command,
// and the body does not run.
bool handle_invoke(std::unique_ptr<host::Call>& call, const StatePtr& state, host::App& app);

// A body's failure as the page receives it: {kind, message}.
contract::Json command_error_to_rejection(const contract::CommandError& error);

}  // namespace commands

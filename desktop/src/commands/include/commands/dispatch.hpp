#pragma once
// The page's 18 commands: each reads its state and its arguments, runs its body (on the calling thread,
// or on the host's worker pool for the five that wait for the user or read files) and answers once.
#include <memory>

#include "browser/drops.hpp"
#include "close_guard/close_guard.hpp"
#include "contract/contract.hpp"
#include "email/email_store.hpp"
#include "host/host.hpp"
#include "jobs/jobs.hpp"

namespace commands {

// What the handlers share for the whole run, made once at start-up and never replaced.
struct State {
  jobs::JobsPtr jobs;
  contract::Launch launch;  // fixed at start-up: every `launch` call returns the same intent
  std::shared_ptr<browser::Drops> drops;
  std::shared_ptr<email::EmailStore> store;
  close_guard::CloseGuardPtr guard;
};
using StatePtr = std::shared_ptr<const State>;

// The five values in their initial state: no job, no drop channel, no saved mail, nothing held.
StatePtr make_state(contract::Launch launch);

// Takes a call whose name is one of the 18 commands and answers it (at once, or later from a worker
// for an asynchronous command); returns false and leaves the call alone for any other name. A missing
// or ill-typed argument rejects the call with a plain sentence naming the argument and the command,
// and the body does not run.
bool handle_invoke(std::unique_ptr<host::Call>& call, const StatePtr& state, host::App& app);

// A body's failure as the page receives it: {kind, message}.
contract::Json command_error_to_rejection(const contract::CommandError& error);

}  // namespace commands

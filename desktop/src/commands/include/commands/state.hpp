#pragma once
// What the command handlers share for the whole run.
#include <memory>

#include "browser/drops.hpp"
#include "close_guard/close_guard.hpp"
#include "contract/contract.hpp"
#include "email/email_store.hpp"
#include "jobs/jobs.hpp"

namespace commands {

// Made once at start-up and never replaced.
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

}  // namespace commands

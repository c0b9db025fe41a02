#pragma once
// A passphrase the page showed may have been copied or selected there; once it is no longer shown, or
// the program ends, the desktop's selections are emptied of it (and of nothing else).
#include "host/wipe.hpp"

namespace host {

// Asks each selection for its text and empties it when that is the secret; the answers come from the
// main loop.
void empty_selections_holding(WipedText secret);

// The same at the end, when no main loop runs any more: each answer is waited for.
void empty_selections_holding_now(const WipedText& secret);

}  // namespace host

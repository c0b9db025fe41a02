#pragma once
// The page's end of the window: a call from the page read and checked, handed to the command handler,
// and its answer and its channels' messages carried back to the document that made it.
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "host/host.hpp"
#include "main_queue.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace host {

// What calls and channels share with the App, and keep alive after it has gone.
struct Shared {
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  // Main thread only.
  WebKitWebView* view = nullptr;
  // Counts the documents the view has shown; a channel belongs to one of them.
  std::atomic<unsigned long> document{0};
};

// What a call must match to be taken: the key the bridge script was given, and the commands allowed.
struct CallRules {
  const std::string& key;
  const std::set<std::string>& allowed;
};

// Reads a call from the page's message, refuses it with a sentence when it did not come from the
// program's own page (`own_page` says whether the view shows it) or names no allowed command, and
// otherwise hands it to `handler`; a call the handler does not take is answered that it is not known.
// Main thread only.
void take_call(const std::shared_ptr<Shared>& shared, JSCValue* message, WebKitScriptMessageReply* reply, bool own_page,
               const CallRules& rules, const CommandHandler& handler);

}  // namespace host

#pragma once
#include <string>

namespace host {

// The script run at the start of every document of the web view, before any page script. In the
// program's own top-level page it defines the frozen global __nebbet (invoke and Channel) and keeps
// the raw message handler to itself; in every other frame it only takes the handler away. Every
// message carries call_key, which page scripts never see, so a frame that reached the handler some
// other way is still refused. It ends by freezing Object.prototype.
std::string bridge_script(const std::string& origin, const std::string& call_key);

}  // namespace host

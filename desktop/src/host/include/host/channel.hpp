#pragma once
// The backend's end of a channel that the page opened and passed as a command argument.
#include <memory>
#include <string>

namespace host {

// Messages are JSON texts. send() may be called from any thread, never waits for the page, and keeps
// the order of one channel's messages. It returns false when the message cannot be delivered (the
// page that opened the channel has gone or reloaded); the sender carries on either way.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(std::string json_text) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace host

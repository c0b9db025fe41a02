#pragma once
// An open job's event channel that keeps the saved mail folder its archive is read from.
#include <string>

#include "email/email_store.hpp"
#include "host/host.hpp"

namespace email {

// Keeps the saved mail folder that an open job reads from on disk until the job has finished with
// its channel, even when the page forgets its e-mails meanwhile.
class PinnedChannel final : public host::Channel {
 public:
  PinnedChannel(host::ChannelPtr inner, EmailStore::Pin pin) : inner_(std::move(inner)), pin_(std::move(pin)) {}
  bool send(std::string json_text) override { return inner_->send(std::move(json_text)); }

 private:
  host::ChannelPtr inner_;
  EmailStore::Pin pin_;
};

}  // namespace email

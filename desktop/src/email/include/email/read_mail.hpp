#pragma once
// Reading the mails a user dropped: the first archive attachment is saved to a private folder, the
// passphrase and fingerprint are read from the passphrase mail's text.
#include <cstdint>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "email/email_store.hpp"
#include "kzq/io_error.hpp"
#include "kzq/result.hpp"

namespace email {

// 200 MiB: a mail file larger than this is refused.
inline constexpr uint64_t kMaxMailBytes = 209'715'200;
inline constexpr const char* kMailTooLarge = "The email is too large to read.";

// Reads every path in order (each is read even when everything has been found). The first mail whose
// text names a passphrase gives passphrase and fingerprint; the first archive attachment of the first
// mail that has one is saved as "{temp}/parcelry-mail-{pid}-{start}-XXXXXX/{name}.{zip|kzqz}" (folder
// 0700, file 0600, both created new; see email_store.hpp). The store takes the new folder only when the whole call
// succeeds; a call that fails deletes what it saved and leaves the store as it was. Calls are serialised.
kzq::Result<contract::EmailFindings, kzq::IoError> read_mail_files(EmailStore& store,
                                                                   const std::vector<std::string>& paths);

// read_mail_files with the failure as the sentence the page shows: "The email is too large to read.",
// or the system's message followed by " (os error N)". The page receives it as a plain string.
kzq::Result<contract::EmailFindings, std::string> read_emails(EmailStore& store, const std::vector<std::string>& paths);

}  // namespace email

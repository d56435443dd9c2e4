// Hosted banks: runtime sample banks published as zip archives at HTTPS
// addresses, pinned by the archive's SHA-256, and kept unpacked in a
// per-user cache; and the folder picker, which this build does not have.
//
// Cache: $XDG_DATA_HOME (else ~/.local/share) + "/Tarvo/banks", created with
// mode 0700; one folder per bank named by its 64-digit pin, used without
// any network access once there and never verified again. A download is
// staged in pin + ".staging-" + n (created exclusively, so two instances
// fetching one pin never touch each other's work), unpacked in process and
// moved into place. Main thread; a fetch blocks it for the download (at
// most about 300 s). Nothing throws to the caller.
#pragma once

#include <string>
#include <string_view>

#include "shell/banks/archive_extract.h"
#include "shell/banks/bank_transport.h"

namespace tarvo {

// The cache root, created with its missing parents; empty when it cannot
// be had.
std::string hostedBankCacheRoot();

// The cache root's path without creating anything (for looking up a bank
// that is either there or not); empty when there is no data home.
std::string hostedBankCachePath();

// Whether `text` is a pin as the cache names its folders: exactly 64
// lower-case hexadecimal digits.
bool isHostedBankPin(std::string_view text);

// The cached folder of a bank named by a saved state: root + "/" + pin, or
// empty without touching the disk when `pin` is not a cache pin. Creates
// nothing.
std::string hostedBankCachedFolder(std::string_view pin);

// Brings the bank into the cache (or finds it there) and puts its folder in
// `path`. False with an English text in `error`. The second form takes the
// transport and the unpacking caps (tests).
bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& path, std::string& error);
bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& path, std::string& error,
                     BankTransport& transport, const ArchiveLimits& limits = {});

// Always declines: "this build has no folder picker".
bool pickBankFolder(std::string& path, std::string& error);

}  // namespace tarvo

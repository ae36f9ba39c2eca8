// The device fingerprint: four identity pieces of the machine, one per line, hashed with
// SHA-256. It identifies the machine apart from the device key, so the site can recognise it
// after the key store was deleted. Computed anew on every call; never stored or logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_identity.hpp"

namespace omra::account {

// Line 1: the machine id without leading and trailing Unicode white space; empty when absent
// or not UTF-8.
std::string machine_id_piece(const std::optional<std::string>& machine_id);
// Line 2: eight upper-case hexadecimal digits; empty when absent.
std::string volume_serial_piece(std::optional<std::uint32_t> serial);
// Line 3: "vendor:family:model:stepping".
std::string processor_piece(const platform::CpuidLeaves& cpu);
// Line 4: the first six bytes of every address that is not all zero, as "AA:BB:CC:DD:EE:FF",
// sorted, duplicates kept, joined by ",".
std::string adapters_piece(const std::vector<std::vector<std::uint8_t>>& addresses);

// The four lines joined by line feeds.
std::string fingerprint_text(const platform::MachineIdentity& id);
// Lowercase hexadecimal SHA-256 of the text: the `fingerprint_hash` of the account requests.
std::string fingerprint_hash(std::string_view text);

// The running machine's `fingerprint_hash`. Never fails: a piece that cannot be read
// contributes an empty line.
std::string device_fingerprint();

}  // namespace omra::account

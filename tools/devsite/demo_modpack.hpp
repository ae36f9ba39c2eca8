// The demo modpack the launcher host serves: its signed manifest (the same on every
// channel), two small mods, an extra file, the packed bundle, the Java runtime (a script as
// `bin/java` that stands in for the game), and the mirror with the prebaked loader bundle,
// the game's version files, libraries and assets. Everything is made in memory at the start.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "config/config.hpp"
#include "crypto/ed25519.hpp"

namespace omra::devsite {

struct DemoModpack {
  // Request path on the launcher host -> the bytes served.
  std::map<std::string, std::string> files;
};

// The demo's `bin/java`: answers "-version" as Java 21; started as the game, it connects to
// the server the launcher gives it (through the launcher's TLS tunnel), prints and logs what
// it receives, and stays until SIGTERM or SIGINT.
std::string demo_java_script();

std::expected<DemoModpack, std::string> make_demo_modpack(const Config& config,
                                                          const crypto::Ed25519Seed& seed);

}  // namespace omra::devsite

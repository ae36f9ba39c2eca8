// The process-wide clients, each built on its first use and shared by every caller for the
// life of the process (concurrent first users wait for the one build). All of them send the
// launcher's user agent and, in builds configured with an extra CA file, trust that file.
//
// | client              | limits                                                   | redirects |
// |---------------------|----------------------------------------------------------|-----------|
// | `api_client`        | 15 s for the whole request                               | none      |
// | `chat_client`       | 15 s for the whole request                               | none      |
// | `download_client`   | 30 s to connect, then ends below 1 KiB/s over 60 s      | up to 10  |
// | `stream_client`     | none (abort it with an `AbortToken`); TCP keep-alive     | none      |
//
// The download client has no whole-request limit so that a large file on a slow but steady
// line still arrives; a line that stops moving, or only trickles, ends after the rate limit's
// window (a trickling host would otherwise hold the download, and the channel's turn, open).
#pragma once

#include <string>

#include "net/http_client.hpp"

namespace omra::net {

// "QuillmoorLauncher/" followed by the launcher version.
std::string launcher_user_agent();

// The download client's settings, for a client built alike (a test shortens its window).
ClientOptions download_client_options();

const Client& api_client();
const Client& chat_client();
const Client& download_client();
const Client& stream_client();

}  // namespace omra::net

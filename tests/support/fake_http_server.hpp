// The tests' names for the loopback HTTP server that the development site is built on.
#pragma once

#include "site/http_server.hpp"

namespace omra::test {

using RecordedRequest = site::Request;
using FakeResponse = site::Response;
using FakeHttpServer = site::HttpServer;

}  // namespace omra::test

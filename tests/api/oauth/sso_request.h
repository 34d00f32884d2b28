#pragma once

// A request as the daemon's own user sends it over loopback to
// 127.0.0.1:4545, for the single-sign-on stack tests.

#include <unistd.h>

#include <string>

#include "api/http/message.h"

namespace corvexa::testing {

inline api::HttpRequest loopback_request(std::string method, const std::string& target, std::string body = {}) {
  api::HttpRequest request;
  request.method = std::move(method);
  request.target = target;
  const std::size_t query = target.find('?');
  request.path = target.substr(0, query);
  if (query != std::string::npos) request.query = target.substr(query + 1);
  request.headers.add("host", "127.0.0.1:4545");
  if (!body.empty()) request.headers.add("content-type", "application/json");
  request.body = std::move(body);
  request.declared_length = request.body.size();
  request.peer_address = "127.0.0.1";
  request.peer_credential.uid = ::geteuid();
  return request;
}

}  // namespace corvexa::testing

// One backend request after transport: the real method, the path, its parameters and the session headers.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace devserver {

struct ApiRequest {
  std::string method;          // after tunnelling: GET, HEAD, POST, PUT or DELETE
  std::string path;            // starting with "/1/"
  rapidjson::Document params;  // always an object: the JSON body, or the query string's values as strings
  std::string sessionToken;
  bool revocableSession = false;
  std::string installationId;
};

struct ApiReply {
  int status = 200;
  rapidjson::Document body;
};

}  // namespace devserver

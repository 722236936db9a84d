/*
 * Serves a loopback HTTPS imitation of the AZI for the platform kit. Each versioned GET, DELETE or
 * POST is reduced to a path, a parameter map and file parts, logged as one JSON object, and
 * answered from a per-path script or a built-in reply. A POST to the bare version is a batch,
 * whose entries serveBatch answers one by one through answer with inBatch set. The /__admin/
 * routes reset the state, return the log and store scripts. scripts_, log_ and refreshes_ are
 * shared by the handler threads under mutex_.
 */
#include "ZozedServer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

namespace zozed {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
constexpr const char* kJSON = "application/json; charset=UTF-8";

// Builds the error envelope {"error":{"message","type","code"}}; the code in the body is separate
// from the HTTP status, e.g. an unsupported path answers 404 with code 100.
std::string errorBody(int code, const std::string& message,
                      const std::string& type = "ZozedMethodException") {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("error");
  writer.StartObject();
  writer.Key("message");
  writer.String(message.c_str());
  writer.Key("type");
  writer.String(type.c_str());
  writer.Key("code");
  writer.Int(code);
  writer.EndObject();
  writer.EndObject();
  return buffer.GetString();
}

// Serializes any RapidJSON value compactly; a script's "json" body goes through here, so it is
// stored re-emitted rather than as the admin request spelled it.
std::string jsonOf(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// "a=1&b=2" into a map, percent-decoded.
std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> params;
  httplib::Params parsed;
  httplib::detail::parse_query_text(query, parsed);
  // Params is a multimap; copying it into a map keeps a single value for a repeated key.
  for (const auto& [key, value] : parsed) params[key] = value;
  return params;
}

// The app settings for a configuration fetch; answer parses this text for each such request and
// adds the requested id, so it must stay a valid JSON object.
const char* kConfiguration = R"({
  "name": "Tavolin",
  "app_events_feature_bitmask": 3,
  "supports_implicit_sdk_logging": true,
  "default_share_mode": "native",
  "gdpv4_nux_enabled": false,
  "gdpv4_nux_content": "",
  "ios_supports_native_proxy_auth_flow": false,
  "ios_supports_system_auth": false,
  "ios_dialog_configs": {"data": [{"name": "share", "url": "https://m.plazakit.net/dialog/share", "versions": [1, 2]}]},
  "ios_sdk_dialog_flows": {"default": {"use_native_flow": false, "use_safari_vc": true},
                           "message": {"use_native_flow": true}},
  "ios_sdk_error_categories": [
    {"name": "login", "items": [{"code": 102}, {"code": 190}],
     "recovery_message": "Please log into this app again to reconnect your Plaza account.",
     "recovery_options": ["OK", "Cancel"]},
    {"name": "transient", "items": [{"code": 1}, {"code": 2}, {"code": 4}, {"code": 9}, {"code": 17}, {"code": 341}],
     "recovery_message": "The server is temporarily busy, please try again.", "recovery_options": ["OK"]}
  ]
})";

}  // namespace

// The API pattern captures everything after the version, e.g. /v17.0/me captures /me. Only the
// POST route takes a ContentReader, so only POST bodies are streamed into serve.
ZozedServer::ZozedServer(ZozedOptions options)
    : server_(std::make_unique<httplib::SSLServer>(options.certificatePath.c_str(), options.keyPath.c_str())),
      adminToken_(std::move(options.adminToken)) {
  const std::string api = R"(/v\d+\.\d+(/.*)?)";
  server_->Get(api,
               [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); });
  server_->Delete(api,
                  [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); });
  server_->Post(api, [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { serve(req, res, &reader); });
  // Admin GET and POST share one handler, which dispatches on path and method itself.
  server_->Get(R"(/__admin/.*)",
               [this](const httplib::Request& req, httplib::Response& res) { serveAdmin(req, res); });
  server_->Post(R"(/__admin/.*)",
                [this](const httplib::Request& req, httplib::Response& res) { serveAdmin(req, res); });
}

// Only loopback is bound; bind_to_any_port returns the port the system chose, and a fixed port is
// echoed back on success.
int ZozedServer::bind(int port) {
  if (port == 0) return server_->bind_to_any_port("127.0.0.1");
  return server_->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool ZozedServer::run() {
  // Blocks serving requests until stop() is called from another thread.
  return server_->listen_after_bind();
}

void ZozedServer::stop() {
  server_->stop();
}

// Copies the path's script out under the lock and spends one use: with times 2 the first call
// leaves 1 and the second erases it. A times of zero or below is never decremented, so that script
// keeps answering.
bool ZozedServer::takeScript(const std::string& path, Script& script) {
  std::lock_guard lock(mutex_);
  const auto found = scripts_.find(path);
  if (found == scripts_.end()) return false;
  script = found->second;
  if (found->second.times > 0 && --found->second.times == 0) scripts_.erase(found);
  return true;
}

void ZozedServer::serve(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader) {
  // Query parameters come first; multipart fields with the same name replace them below.
  std::map<std::string, std::string> params;
  for (const auto& [key, value] : request.params) params[key] = value;
  std::vector<Part> files;
  if (reader) {
    if (request.is_multipart_form_data()) {
      std::vector<Part> parts;
      (*reader)(
          [&](const httplib::MultipartFormData& header) {
            // Each part header opens a new Part and the data callback appends to the last one, so
            // data always belongs to the most recent header.
            parts.push_back(Part{header.name, header.filename, header.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            return true;
          });
      // The kit's bodies end with an opening delimiter, not a closing one: every part read is whole.
      response.status = 200;
      // Parts without a filename become ordinary parameters; parts with one are kept as files,
      // such as custom_events_file.
      for (auto& part : parts) {
        if (part.filename.empty())
          params[part.name] = part.content;
        else
          files.push_back(std::move(part));
      }
    } else {
      std::string body;
      (*reader)([&](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
    }
  }
  const std::string userAgent = request.get_header_value("User-Agent");
  // matches[1] is what follows the version; leading slashes are stripped, so paths compare as "me"
  // or "12345/activities".
  std::string path = request.matches.size() > 1 ? request.matches[1].str() : "";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Only a POST to the bare version is a batch; a GET to it goes to answer, which answers 404
  // unless a script exists for the empty path.
  Reply reply = path.empty() && request.method == "POST"
                    ? serveBatch(params, files, userAgent)
                    : answer(request.method, path, params, files, userAgent, false);
  // A scripted delay sleeps on the handler thread before the reply is written, holding that
  // connection for the whole delay.
  if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
  response.status = reply.status;
  response.set_content(reply.body, reply.contentType.c_str());
}

ZozedServer::Reply ZozedServer::answer(const std::string& method, const std::string& path,
                                       const std::map<std::string, std::string>& params,
                                       const std::vector<Part>& files, const std::string& userAgent,
                                       bool inBatch) {
  {
    // Every call logs first, whether or not a script answers. Batch entries therefore appear
    // individually with inBatch true, after the batch's own entry.
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("method");
    writer.String(method.c_str());
    writer.Key("path");
    writer.String(path.c_str());
    writer.Key("inBatch");
    writer.Bool(inBatch);
    writer.Key("userAgent");
    writer.String(userAgent.c_str());
    writer.Key("params");
    writer.StartObject();
    for (const auto& [key, value] : params) {
      writer.Key(key.c_str());
      // Values are written with explicit lengths, so a parameter containing NUL bytes is logged
      // whole.
      writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    writer.Key("files");
    writer.StartArray();
    for (const auto& file : files) {
      writer.StartObject();
      writer.Key("name");
      writer.String(file.name.c_str());
      writer.Key("filename");
      writer.String(file.filename.c_str());
      writer.Key("contentType");
      writer.String(file.contentType.c_str());
      writer.Key("size");
      writer.Uint64(file.content.size());
      // Text parts are logged whole; binary ones by size only, as the log is JSON.
      if (std::all_of(file.content.begin(), file.content.end(),
                      [](char c) { return c >= 0x20 && c < 0x7f; })) {
        writer.Key("content");
        writer.String(file.content.c_str(), static_cast<rapidjson::SizeType>(file.content.size()));
      }
      writer.EndObject();
    }
    writer.EndArray();
    // App events arrive as a JSON file part; the log carries them parsed back, so a check reads events.
    for (const auto& file : files) {
      if (file.name != "custom_events_file") continue;
      rapidjson::Document events;
      // A custom_events_file that is not a JSON array is left out of "events" without an error.
      if (events.Parse(file.content.c_str(), file.content.size()).HasParseError() || !events.IsArray())
        continue;
      writer.Key("events");
      events.Accept(writer);
    }
    writer.EndObject();
    // Only the append runs under the lock; the object is built beforehand.
    std::lock_guard lock(mutex_);
    log_.push_back(buffer.GetString());
  }

  Script script;
  // A script with a body replaces the built-in reply whole, status and content type included. A
  // script without a body still spends a use but lends only its delay; its status is not applied.
  if (takeScript(path, script) && script.hasBody)
    return Reply{script.status, script.body, script.contentType, script.delayMs};
  Reply reply;
  reply.delayMs = script.delayMs;
  if (path == "me") {
    reply.body =
        R"({"id":"42","first_name":"Ada","middle_name":"Byron","last_name":"Lovelace","name":"Ada Lovelace","link":"https://www.plazakit.net/ada"})";
  } else if (path == "me/permissions") {
    reply.body =
        R"({"data":[{"permission":"public_profile","status":"granted"},{"permission":"email","status":"declined"}]})";
  } else if (path == "oauth/access_token") {
    // The counter makes each refreshed token distinct: the first after start or reset is
    // refreshed-1, then refreshed-2.
    int count = 0;
    {
      std::lock_guard lock(mutex_);
      count = ++refreshes_;
    }
    // Expiry is now plus 60 days in Unix seconds: 60 × 24 × 3600 = 5184000 seconds added.
    const auto expiry =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        60L * 24 * 3600;
    reply.body = R"({"access_token":"refreshed-)" + std::to_string(count) + R"(","expires_at":)" +
                 std::to_string(expiry) + "}";
  } else if (path.size() > 11 && path.ends_with("/activities") && method == "POST") {
    // Reached by a POST to a path with at least one character before "/activities", e.g.
    // 123/activities.
    reply.body = R"({"success":true})";
  } else if (!path.empty() && path.find('/') == std::string::npos && method == "GET" &&
             params.count("fields") &&
             params.at("fields").find("app_events_feature_bitmask") != std::string::npos) {
    // A configuration fetch is a GET of a single path segment whose fields mention
    // app_events_feature_bitmask; e.g. GET 12345?fields=app_events_feature_bitmask,name returns
    // kConfiguration with "id":"12345".
    rapidjson::Document configuration;
    configuration.Parse(kConfiguration);
    configuration.AddMember("id", rapidjson::Value(path.c_str(), configuration.GetAllocator()),
                            configuration.GetAllocator());
    reply.body = jsonOf(configuration);
  } else {
    // Anything unrecognized answers 404 with error code 100, naming the method and path.
    reply.status = 404;
    reply.body = errorBody(100, "Unsupported " + method + " request to " + path);
  }
  return reply;
}

ZozedServer::Reply ZozedServer::serveBatch(const std::map<std::string, std::string>& fields,
                                           const std::vector<Part>& files, const std::string& userAgent) {
  std::map<std::string, std::string> logged = fields;
  // Logs the batch request itself with an empty path, its fields and every file; the reply of this
  // call is discarded.
  answer("POST", "", logged, files, userAgent, false);
  Script script;
  // The "batch" script is taken once per batch. With a body it replaces the whole response;
  // without one, its batchCount and delay shape the array built below.
  const bool scripted = takeScript("batch", script);
  if (scripted && script.hasBody)
    return Reply{script.status, script.body, script.contentType, script.delayMs};

  rapidjson::Document batch;
  const auto found = fields.find("batch");
  // A missing, unparsable or non-array batch field answers 400 before any entry is answered or
  // logged.
  if (found == fields.end() || batch.Parse(found->second.c_str()).HasParseError() || !batch.IsArray())
    return Reply{400, errorBody(100, "The batch parameter must be a JSON array"), kJSON, 0};
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartArray();
  int written = 0;
  Reply last;
  for (const auto& entry : batch.GetArray()) {
    // Entries without a string relative_url are skipped silently and add no result.
    if (!entry.IsObject() || !entry.HasMember("relative_url") || !entry["relative_url"].IsString()) continue;
    const std::string relative = entry["relative_url"].GetString();
    const std::string method =
        entry.HasMember("method") && entry["method"].IsString() ? entry["method"].GetString() : "GET";
    const auto question = relative.find('?');
    std::string path = relative.substr(0, question);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The query of relative_url becomes the entry's parameters: me?fields=id gives path "me" and
    // fields=id.
    auto params = parseQuery(question == std::string::npos ? "" : relative.substr(question + 1));
    // The outer access_token is inherited only when the entry's own URL carries none.
    if (!params.count("access_token") && fields.count("access_token"))
      params["access_token"] = fields.at("access_token");
    std::vector<Part> attached;
    // attached_files is a comma-separated list of part names. For "a,b" the loop takes 0 to 1,
    // then 2 to 3, and start 4 ends it. Every outer part with a listed name is attached, and an
    // unknown name attaches nothing.
    if (entry.HasMember("attached_files") && entry["attached_files"].IsString()) {
      const std::string names = entry["attached_files"].GetString();
      std::size_t start = 0;
      while (start <= names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        for (const auto& file : files)
          if (file.name == name) attached.push_back(file);
        start = end + 1;
      }
    }
    last = answer(method, path, params, attached, userAgent, true);
    // With batchCount set, every entry is still answered and logged, but only the first batchCount
    // results are written: 3 entries with batchCount 1 give a one-element array.
    if (script.batchCount >= 0 && written >= script.batchCount) continue;
    writer.StartObject();
    writer.Key("code");
    writer.Int(last.status);
    writer.Key("body");
    writer.String(last.body.c_str(), static_cast<rapidjson::SizeType>(last.body.size()));
    writer.EndObject();
    ++written;
  }
  // A scripted count beyond the entries repeats the last result.
  while (script.batchCount > written) {
    // E.g. batchCount 3 with one entry writes that result, then repeats it twice. With no usable
    // entry, last is a default Reply, so status 200 with an empty body is repeated.
    writer.StartObject();
    writer.Key("code");
    writer.Int(last.status);
    writer.Key("body");
    writer.String(last.body.c_str(), static_cast<rapidjson::SizeType>(last.body.size()));
    writer.EndObject();
    ++written;
  }
  writer.EndArray();
  // The batch itself always answers 200; each entry's status travels in its element's code, and
  // only a taken script's delay applies.
  return Reply{200, buffer.GetString(), kJSON, scripted ? script.delayMs : 0};
}

void ZozedServer::serveAdmin(const httplib::Request& request, httplib::Response& response) {
  // Every admin route needs the exact token; a request without the header is compared as an empty
  // value.
  if (request.get_header_value("X-Admin-Token") != adminToken_) {
    response.status = 401;
    response.set_content(errorBody(401, "admin token required"), kJSON);
    return;
  }
  // Scripts, the log and the refresh counter are cleared together under one lock, so the next
  // refresh yields refreshed-1 and the log starts empty.
  if (request.path == "/__admin/reset" && request.method == "POST") {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    log_.clear();
    refreshes_ = 0;
    response.set_content("{}", kJSON);
    return;
  }
  if (request.path == "/__admin/requests" && request.method == "GET") {
    std::lock_guard lock(mutex_);
    std::string body = "[";
    // Log entries are already JSON objects, so joining them with commas inside brackets yields a
    // JSON array.
    for (std::size_t i = 0; i < log_.size(); ++i) body += (i ? "," : "") + log_[i];
    response.set_content(body + "]", kJSON);
    return;
  }
  if (request.path == "/__admin/reply" && request.method == "POST") {
    rapidjson::Document document;
    // The body must be an object with a string path. That path is the key answer looks up, e.g.
    // "me", or "batch" for the batch response.
    if (document.Parse(request.body.c_str()).HasParseError() || !document.IsObject() ||
        !document.HasMember("path") || !document["path"].IsString()) {
      response.status = 400;
      response.set_content(errorBody(400, "expected {\"path\": ..., reply}"), kJSON);
      return;
    }
    Script script;
    // An integer field is read only when it is present and of integer type; otherwise the Script
    // default stays.
    const auto integer = [&](const char* key, int& out) {
      if (document.HasMember(key) && document[key].IsInt()) out = document[key].GetInt();
    };
    integer("status", script.status);
    integer("delayMs", script.delayMs);
    integer("batchCount", script.batchCount);
    integer("times", script.times);
    if (document.HasMember("json")) {
      script.body = jsonOf(document["json"]);
      script.hasBody = true;
    }
    // When both json and text are given, text wins because it is applied second, and it sets a
    // plain-text content type.
    if (document.HasMember("text") && document["text"].IsString()) {
      script.body = document["text"].GetString();
      script.contentType = "text/plain; charset=UTF-8";
      script.hasBody = true;
    }
    // An explicit contentType overrides whatever json or text implied.
    if (document.HasMember("contentType") && document["contentType"].IsString())
      script.contentType = document["contentType"].GetString();
    std::lock_guard lock(mutex_);
    // A new script for a path replaces any earlier one, including its remaining times.
    scripts_[document["path"].GetString()] = script;
    response.set_content("{}", kJSON);
    return;
  }
  response.status = 404;
  response.set_content(errorBody(404, "unknown admin route"), kJSON);
}

}  // namespace zozed

#include "Backend.h"

#include <exception>

#include "ApiError.h"
#include "Json.h"

namespace devserver {

namespace {

std::vector<std::string> segmentsAfterVersion(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (segments.empty() || segments.front() != "1") return {};
  segments.erase(segments.begin());
  return segments;
}

ApiError unknownRoute(const ApiRequest& request) {
  return notFound("unknown route: " + request.method + " " + request.path);
}

ApiError wrongMethod(const ApiRequest& request) {
  return ApiError(405, code::kCommandUnavailable,
                  "method " + request.method + " is not allowed on " + request.path);
}

bool reads(const ApiRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

}  // namespace

ApiReply errorReply(int status, int code, const std::string& message) {
  ApiReply reply{status, json::object()};
  json::set(reply.body, "code", rapidjson::Value(code));
  json::set(reply.body, "error", message);
  return reply;
}

void Backend::reset() {
  std::lock_guard lock(mutex_);
  storage_.reset();
}

ApiReply Backend::handle(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  if (segmentsAfterVersion(request.path) == std::vector<std::string>{"batch"}) {
    if (request.method != "POST") return handleOne(request);  // answers the wrong method
    return batch(request);
  }
  return handleOne(request);
}

ApiReply Backend::handleOne(const ApiRequest& request) {
  try {
    Transaction transaction(storage_);
    const Caller caller = Caller::resolve(storage_, request.sessionToken);
    ApiReply reply = route(request, caller);
    transaction.commit();
    return reply;
  } catch (const ApiError& error) {
    return errorReply(error.status(), error.code(), error.what());
  } catch (const std::exception& error) {
    // Not a transient failure: retrying the same request would fail the same way.
    return errorReply(400, code::kInternal, std::string("internal error: ") + error.what());
  }
}

ApiReply Backend::route(const ApiRequest& request, const Caller& caller) {
  const auto segments = segmentsAfterVersion(request.path);
  if (segments.empty()) throw unknownRoute(request);
  const std::string& head = segments.front();
  const std::vector<std::string> rest(segments.begin() + 1, segments.end());
  if (head == "classes" && !rest.empty()) {
    return routeClass(rest.front(), std::vector<std::string>(rest.begin() + 1, rest.end()), request, caller);
  }
  if (head == "users" || head == "roles" || head == "sessions") {
    if (rest.size() == 1 && rest.front() == "me" && head != "roles") {
      if (!reads(request)) throw wrongMethod(request);
      return head == "users" ? accounts_.currentUser(caller) : accounts_.currentSession(caller);
    }
    const std::string className = head == "users" ? "_User" : head == "roles" ? "_Role" : "_Session";
    return routeClass(className, rest, request, caller);
  }
  if (!rest.empty()) throw unknownRoute(request);
  if (head == "login") {
    if (!reads(request) && request.method != "POST") throw wrongMethod(request);
    return accounts_.logIn(request);
  }
  if (head == "logout" || head == "requestPasswordReset" || head == "upgradeToRevocableSession" ||
      head == "batch") {
    if (request.method != "POST") throw wrongMethod(request);
    if (head == "logout") return accounts_.logOut(caller);
    if (head == "requestPasswordReset") return accounts_.requestPasswordReset(request.params);
    if (head == "upgradeToRevocableSession") return accounts_.upgradeToRevocableSession(request, caller);
    // A batch POST never gets here from outside: handle() runs it. This one is inside another batch.
    throw badRequest(code::kOperationForbidden, "a batch cannot hold another batch");
  }
  throw unknownRoute(request);
}

ApiReply Backend::routeClass(const std::string& className, const std::vector<std::string>& rest,
                             const ApiRequest& request, const Caller& caller) {
  if (rest.size() > 1) throw unknownRoute(request);
  if (rest.empty()) {
    if (reads(request)) return objects_.query(className, request.params, caller);
    if (request.method == "POST") {
      checkClassName(className);
      return className == "_User" ? accounts_.signUp(request) : objects_.create(className, request.params);
    }
    if (request.method == "DELETE") {
      throw badRequest(code::kOperationForbidden, "a whole class cannot be deleted");
    }
    throw wrongMethod(request);
  }
  const std::string& objectId = rest.front();
  if (reads(request)) return objects_.fetch(className, objectId, caller);
  if (request.method == "PUT") return objects_.update(className, objectId, request.params, caller);
  if (request.method == "DELETE") return objects_.remove(className, objectId, caller);
  throw wrongMethod(request);
}

ApiReply Backend::batch(const ApiRequest& request) {
  const auto* requests = json::member(request.params, "requests");
  if (requests == nullptr || !requests->IsArray()) {
    return errorReply(400, code::kInvalidJSON, "a batch needs a \"requests\" array");
  }
  if (requests->Size() > kMaxBatchRequests) {
    return errorReply(400, code::kInvalidJSON,
                      "a batch holds at most " + std::to_string(kMaxBatchRequests) + " requests");
  }
  ApiReply reply{200, json::array()};
  auto& allocator = reply.body.GetAllocator();
  for (const auto& entry : requests->GetArray()) {
    ApiRequest sub;
    sub.method = json::stringMember(entry, "method").value_or("");
    sub.path = json::stringMember(entry, "path").value_or("");
    const auto* body = json::member(entry, "body");
    sub.params = body != nullptr && body->IsObject() ? json::copy(*body) : json::object();
    sub.sessionToken = request.sessionToken;
    sub.revocableSession = request.revocableSession;
    sub.installationId = request.installationId;
    ApiReply result = (body != nullptr && !body->IsObject())
                          ? errorReply(400, code::kInvalidJSON, "a batch request's body must be an object")
                          : handleOne(sub);
    rapidjson::Value item(rapidjson::kObjectType);
    rapidjson::Value outcome(result.body, allocator);
    item.AddMember(rapidjson::StringRef(result.status < 300 ? "success" : "error"), outcome, allocator);
    reply.body.PushBack(item, allocator);
  }
  return reply;
}

}  // namespace devserver

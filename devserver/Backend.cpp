/*
 * Turns an ApiRequest into an ApiReply. handle() sends a POST to the batch route to batch(), which
 * replays each listed sub-request through handleOne(); every other request goes straight to
 * handleOne(). handleOne() builds a Router inside a read or write transaction, resolves the Caller
 * from the session token in that same transaction, and routes by the path segments that follow
 * "1". It then has the database index the keys the request filtered on. ApiError, StorageError and
 * any std::exception are turned into JSON error replies by errorReply(), so one failing batch
 * entry leaves the others running.
 */
#include "Backend.h"

#include <exception>

#include "ApiError.h"
#include "Json.h"
#include "StorageError.h"

namespace devserver {

namespace {

// Empty segments are dropped, so doubled or trailing slashes do not matter. Example:
// "/1/classes/Game/" gives {"classes", "Game"}, while "/2/x", "/1" and "/" all give an empty
// vector, which route() answers as an unknown route.
std::vector<std::string> segmentsAfterVersion(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The loop runs while start <= size so that the text after the last slash is still taken: find
  // returns npos there, min clamps it to size, and start becomes size + 1, which ends the loop.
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

// Answers status 405 with kCommandUnavailable, unlike unknownRoute, which answers 404.
ApiError wrongMethod(const ApiRequest& request) {
  return ApiError(405, code::kCommandUnavailable,
                  "method " + request.method + " is not allowed on " + request.path);
}

// HEAD is routed exactly like GET.
bool reads(const ApiRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

}  // namespace

ApiReply errorReply(int status, int code, const std::string& message) {
  ApiReply reply{status, json::object()};
  json::set(reply.body, "code", rapidjson::Value(code));
  json::set(reply.body, "error", json::printable(message));
  return reply;
}

namespace {

// The routes of one request, over the transaction it runs in.
class Router {
 public:
  // accounts_ is declared before objects_, so it is built first; objects_ is handed that
  // already-built accounts_.
  Router(Storage& storage, const ApiRequest& request)
      : request_(request), accounts_(storage), objects_(storage, accounts_) {}

  ApiReply route(const Caller& caller);
  const std::vector<std::string>& filteredKeys() const { return objects_.filteredKeys(); }

 private:
  ApiReply routeClass(const std::string& className, const std::vector<std::string>& rest,
                      const Caller& caller);

  const ApiRequest& request_;
  Accounts accounts_;
  Objects objects_;
};

ApiReply Router::route(const Caller& caller) {
  const auto segments = segmentsAfterVersion(request_.path);
  // "/1" alone or a path not under "1" ends here.
  if (segments.empty()) throw unknownRoute(request_);
  const std::string& head = segments.front();
  const std::vector<std::string> rest(segments.begin() + 1, segments.end());
  // "/1/classes/Name[/id]" gives the class name and what follows it. A bare "/1/classes" falls
  // through to the unknown-route throw at the end.
  if (head == "classes" && !rest.empty()) {
    return routeClass(rest.front(), std::vector<std::string>(rest.begin() + 1, rest.end()), caller);
  }
  if (head == "users" || head == "roles" || head == "sessions") {
    // Only "users/me" and "sessions/me" are special, and only for GET or HEAD. "roles/me" is
    // handled as the _Role object whose id is "me".
    if (rest.size() == 1 && rest.front() == "me" && head != "roles") {
      if (!reads(request_)) throw wrongMethod(request_);
      return head == "users" ? accounts_.currentUser(caller) : accounts_.currentSession(caller);
    }
    const std::string className = head == "users" ? "_User" : head == "roles" ? "_Role" : "_Session";
    return routeClass(className, rest, caller);
  }
  // Every route below takes exactly one segment.
  if (!rest.empty()) throw unknownRoute(request_);
  if (head == "login") {
    // Log-in accepts GET, HEAD and POST. onlyReads() still runs it in a write transaction.
    if (!reads(request_) && request_.method != "POST") throw wrongMethod(request_);
    return accounts_.logIn(request_);
  }
  if (head == "logout" || head == "requestPasswordReset" || head == "upgradeToRevocableSession" ||
      head == "batch") {
    if (request_.method != "POST") throw wrongMethod(request_);
    if (head == "logout") return accounts_.logOut(caller);
    if (head == "requestPasswordReset") return accounts_.requestPasswordReset(request_.params);
    if (head == "upgradeToRevocableSession") return accounts_.upgradeToRevocableSession(request_, caller);
    // A batch POST never gets here from outside: handle() runs it. This one is inside another batch.
    throw badRequest(code::kOperationForbidden, "a batch cannot hold another batch");
  }
  throw unknownRoute(request_);
}

ApiReply Router::routeClass(const std::string& className, const std::vector<std::string>& rest,
                            const Caller& caller) {
  // At most an object id may follow the class name. "classes/A/b/c" is unknown.
  if (rest.size() > 1) throw unknownRoute(request_);
  if (rest.empty()) {
    if (reads(request_)) return objects_.query(className, request_.params, caller);
    if (request_.method == "POST") {
      // The class name is checked only when creating. A POST to _User signs a user up instead of
      // creating a plain object.
      checkClassName(className);
      return className == "_User" ? accounts_.signUp(request_) : objects_.create(className, request_.params);
    }
    if (request_.method == "DELETE") {
      throw badRequest(code::kOperationForbidden, "a whole class cannot be deleted");
    }
    throw wrongMethod(request_);
  }
  // With an object id, GET or HEAD fetches, PUT updates and DELETE removes. A POST on an object is
  // answered with 405.
  const std::string& objectId = rest.front();
  if (reads(request_)) return objects_.fetch(className, objectId, caller);
  if (request_.method == "PUT") return objects_.update(className, objectId, request_.params, caller);
  if (request_.method == "DELETE") return objects_.remove(className, objectId, caller);
  throw wrongMethod(request_);
}

// Reads change nothing, so they run in read-only transactions beside each other; a log-in by GET opens a
// session.
bool onlyReads(const ApiRequest& request) {
  return reads(request) && segmentsAfterVersion(request.path) != std::vector<std::string>{"login"};
}

}  // namespace

void Backend::reset() {
  // Takes the writer like any write, so it waits for a running write to end.
  database_.write([](Storage& storage) { storage.reset(); });
}

ApiReply Backend::handle(const ApiRequest& request) {
  // The whole path must be "/1/batch" (slashes aside), so "/1/batch/x" is routed normally and
  // answered as unknown.
  if (segmentsAfterVersion(request.path) == std::vector<std::string>{"batch"}) {
    if (request.method != "POST") return handleOne(request);  // answers the wrong method
    return batch(request);
  }
  return handleOne(request);
}

ApiReply Backend::handleOne(const ApiRequest& request) {
  try {
    ApiReply reply;
    std::vector<std::string> filteredKeys;
    // The lambda is run once by the transaction. If COMMIT then fails, reply is already set but
    // the exception leads to an error reply instead.
    const auto run = [&](Storage& storage) {
      Router router(storage, request);
      const Caller caller = Caller::resolve(storage, request.sessionToken);
      reply = router.route(caller);
      filteredKeys = router.filteredKeys();
    };
    // Read-only requests get a pooled reader connection and may run beside the writer.
    if (onlyReads(request)) {
      database_.read(run);
    } else {
      database_.write(run);
    }
    // The next query on these keys finds an index.
    database_.indexKeys(filteredKeys);
    return reply;
  } catch (const ApiError& error) {
    // ApiError carries its own HTTP status and API code.
    return errorReply(error.status(), error.code(), error.what());
  } catch (const StorageError& error) {
    // Clients retry a 5xx: contention passes, and a full disk may be freed.
    if (error.isContention()) return errorReply(503, code::kInternal, "the database is busy; try again");
    if (error.isStorageFailure())
      return errorReply(500, code::kInternal, std::string("storage failed: ") + error.what());
    return errorReply(400, code::kInternal, std::string("internal error: ") + error.what());
  } catch (const std::bad_alloc&) {
    // This catch must stay ahead of std::exception, which bad_alloc derives from.
    return errorReply(503, code::kInternal, "out of memory; try again");
  } catch (const std::exception& error) {
    // Not a transient failure: retrying the same request would fail the same way.
    return errorReply(400, code::kInternal, std::string("internal error: ") + error.what());
  }
}

ApiReply Backend::batch(const ApiRequest& request) {
  const auto* requests = json::member(request.params, "requests");
  if (requests == nullptr || !requests->IsArray()) {
    return errorReply(400, code::kInvalidJSON, "a batch needs a \"requests\" array");
  }
  // More than kMaxBatchRequests (50) entries refuses the whole batch before any entry runs.
  if (requests->Size() > kMaxBatchRequests) {
    return errorReply(400, code::kInvalidJSON,
                      "a batch holds at most " + std::to_string(kMaxBatchRequests) + " requests");
  }
  ApiReply reply{200, json::array()};
  auto& allocator = reply.body.GetAllocator();
  for (const auto& entry : requests->GetArray()) {
    ApiRequest sub;
    // A missing method or path becomes empty. Routing then answers it: an empty path is an unknown
    // route, and an empty method on a known route is a 405.
    sub.method = json::stringMember(entry, "method").value_or("");
    sub.path = json::stringMember(entry, "path").value_or("");
    const auto* body = json::member(entry, "body");
    // A missing body becomes an empty object. A body that is present but not an object is answered
    // as an error at the next step, without running the entry.
    sub.params = body != nullptr && body->IsObject() ? json::copy(*body) : json::object();
    // Entries run as the outer request's caller; their own headers, if any, are ignored.
    sub.sessionToken = request.sessionToken;
    sub.revocableSession = request.revocableSession;
    sub.installationId = request.installationId;
    // Each entry commits in its own transaction through handleOne(), so an earlier entry's changes
    // stay when a later one fails. A nested "/1/batch" entry reaches the Router and is refused
    // there.
    ApiReply result = (body != nullptr && !body->IsObject())
                          ? errorReply(400, code::kInvalidJSON, "a batch request's body must be an object")
                          : handleOne(sub);
    rapidjson::Value item(rapidjson::kObjectType);
    // The entry's body is copied into the reply's allocator, since result is destroyed at the end
    // of the iteration.
    rapidjson::Value outcome(result.body, allocator);
    // Statuses below 300 count as success. Example: a 404 entry becomes {"error": {"code": ...,
    // "error": "unknown route: ..."}}.
    item.AddMember(rapidjson::StringRef(result.status < 300 ? "success" : "error"), outcome, allocator);
    reply.body.PushBack(item, allocator);
  }
  return reply;
}

}  // namespace devserver

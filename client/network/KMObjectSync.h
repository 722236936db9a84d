#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class KMObject;

// The public save, fetch and delete of objects, in their task, callback and synchronous forms. The work of
// one object runs on its task queue; the array forms hold the queues of all their objects.
class KMObjectSync {
 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using ObjectPointer = std::shared_ptr<KMObject>;
  using Objects = std::vector<ObjectPointer>;
  using BooleanResultBlock =
      std::function<void(bool succeeded, const std::shared_ptr<platform::Error>& error)>;
  using ResultBlock =
      std::function<void(const platform::Value& result, const std::shared_ptr<platform::Error>& error)>;

  KMObjectSync() = delete;

  // Ends with YES.
  static Task saveInBackground(const ObjectPointer& object);
  static void saveInBackgroundWithBlock(const ObjectPointer& object, BooleanResultBlock block);
  [[nodiscard]] static bool save(const ObjectPointer& object, platform::Error* error = nullptr);

  static Task deleteInBackground(const ObjectPointer& object);
  static void deleteInBackgroundWithBlock(const ObjectPointer& object, BooleanResultBlock block);
  [[nodiscard]] static bool deleteObject(const ObjectPointer& object, platform::Error* error = nullptr);

  // Each ends with the object.
  static Task fetchInBackground(const ObjectPointer& object);
  static void fetchInBackgroundWithBlock(const ObjectPointer& object, ResultBlock block);
  static ObjectPointer fetch(const ObjectPointer& object, platform::Error* error = nullptr);
  static Task fetchIfNeededInBackground(const ObjectPointer& object);
  static ObjectPointer fetchIfNeeded(const ObjectPointer& object, platform::Error* error = nullptr);
  static void refreshInBackgroundWithBlock(const ObjectPointer& object, ResultBlock block);
  static ObjectPointer refresh(const ObjectPointer& object, platform::Error* error = nullptr);

  static Task saveAllInBackground(const Objects& objects);
  static void saveAllInBackground(const Objects& objects, BooleanResultBlock block);
  [[nodiscard]] static bool saveAll(const Objects& objects, platform::Error* error = nullptr);
  // Raise NSInvalidArgumentException at once for objects of several classes or without an object id.
  static Task fetchAllInBackground(const Objects& objects);
  static void fetchAllInBackground(const Objects& objects, ResultBlock block);
  static std::optional<Objects> fetchAll(const Objects& objects, platform::Error* error = nullptr);
  static Task fetchAllIfNeededInBackground(const Objects& objects);
  static std::optional<Objects> fetchAllIfNeeded(const Objects& objects, platform::Error* error = nullptr);
  static Task deleteAllInBackground(const Objects& objects);
  static void deleteAllInBackground(const Objects& objects, BooleanResultBlock block);
  [[nodiscard]] static bool deleteAll(const Objects& objects, platform::Error* error = nullptr);

  // Returns once everything queued on the object before has ended.
  static void waitUntilFinished(const ObjectPointer& object);

 private:
  static Task fetchAllAsync(const Objects& objects, bool omitObjectsWithData);
  static std::optional<Objects> objectsFromResult(const platform::Value& result);
};

/*
 * Runs each load, store and removal as a task chain: get the persistence group from the data
 * source, take the key's locked access, do the one data operation, then release the lock whatever
 * happened. endAccessAfter chains the release and decides whether the operation's failure or the
 * release's outcome ends the chain. Objects are written with the pointer encoder and read back
 * with the object decoder.
 */
#include "client/object/KMObjectFilePersistenceController.h"

#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectFileCoder.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/runtime/KMPersistenceController.h"
#include "client/runtime/KMPersistenceControllerProvider.h"
#include "platform/foundation/Exception.h"

using platform::Value;
using Task = KMObjectFilePersistenceController::Task;
using GroupPointer = std::shared_ptr<KMPersistenceGroup>;

namespace {

// Ends the locked access whatever the step before did; a failed step's failure outlives a good end.
Task endAccessAfter(const Task& step, const GroupPointer& group, const std::string& key, bool keepFailure) {
  // continueWithBlock runs on success and failure alike, so the lock is released even when the
  // step failed or was cancelled.
  return step->continueWithBlock([group, key, keepFailure](const std::shared_ptr<TLTask<Value>>& done) {
    return group->endLockedContentAccessAsyncToDataForKey(key)->continueWithBlock(
        [done, keepFailure](const std::shared_ptr<TLTask<Value>>& ended) -> Task {
          // With keepFailure, a failed step wins over a good release, e.g. a failed write still
          // fails the persist. Without it, the release's result alone is passed on.
          if (keepFailure && (done->isFaulted() || done->isCancelled() || done->error())) return done;
          return ended;
        });
  });
}

}  // namespace

std::shared_ptr<KMObjectFilePersistenceController>
KMObjectFilePersistenceController::controllerWithDataSource(
    std::weak_ptr<KMPersistenceControllerProvider> dataSource) {
  return std::make_shared<KMObjectFilePersistenceController>(Passkey{}, std::move(dataSource));
}

std::shared_ptr<TLTask<GroupPointer>> KMObjectFilePersistenceController::_getPersistenceGroupAsync() {
  // The data source is held weakly; once it is gone, every operation fails with an
  // internal-inconsistency exception before reaching any group.
  const auto dataSource = dataSource_.lock();
  if (!dataSource)
    return TLTask<GroupPointer>::taskWithException(platform::Exception(
        platform::Exception::kInternalInconsistency, "The persistence controller's data source is gone."));
  return dataSource->persistenceController()->getPersistenceGroupAsync();
}

Task KMObjectFilePersistenceController::loadPersistentObjectAsyncForKey(const std::string& key) {
  return _getPersistenceGroupAsync()->continueWithSuccessBlock(
      [key](const std::shared_ptr<TLTask<GroupPointer>>& groupTask) {
        const GroupPointer group = groupTask->result();
        // The decoded object is kept in this shared slot because the release step's result
        // replaces those of the steps before it. The slot stays nil when the key holds no data.
        auto kept = std::make_shared<Value>();
        const Task read =
            group->beginLockedContentAccessAsyncToDataForKey(key)
                ->continueWithSuccessBlock([group, key](const std::shared_ptr<TLTask<Value>>&) {
                  return group->getDataAsyncForKey(key);
                })
                ->continueWithSuccessBlock([kept](const std::shared_ptr<TLTask<Value>>& dataTask) {
                  const Value data = dataTask->result();
                  if (const platform::Data* bytes = data.data())
                    *kept = Value(KMObjectFileCoder::objectFromData(*bytes, *KMDecoder::objectDecoder()));
                  return Value();
                });
        // keepFailure is false here, so after a failed read the lock is still released and the
        // load answers with whatever the slot holds.
        return endAccessAfter(read, group, key, false)
            ->continueWithSuccessBlock([kept](const std::shared_ptr<TLTask<Value>>&) { return *kept; });
      });
}

Task KMObjectFilePersistenceController::persistObjectAsync(const std::shared_ptr<KMObject>& object,
                                                           const std::string& key) {
  return _getPersistenceGroupAsync()->continueWithSuccessBlock(
      [object, key](const std::shared_ptr<TLTask<GroupPointer>>& groupTask) {
        const GroupPointer group = groupTask->result();
        const Task written = group->beginLockedContentAccessAsyncToDataForKey(key)->continueWithSuccessBlock(
            [group, object, key](const std::shared_ptr<TLTask<Value>>&) {
              // The bytes are made only after the lock is held, and setDataAsync is reached only
              // once encoding has produced them.
              platform::Data bytes =
                  KMObjectFileCoder::dataFromObject(object, *KMPointerObjectEncoder::objectEncoder());
              return group->setDataAsync(std::move(bytes), key);
            });
        return endAccessAfter(written, group, key, true)
            ->continueWithSuccessBlock([](const std::shared_ptr<TLTask<Value>>&) { return Value(); });
      });
}

Task KMObjectFilePersistenceController::removePersistentObjectAsyncForKey(const std::string& key) {
  return _getPersistenceGroupAsync()->continueWithSuccessBlock(
      [key](const std::shared_ptr<TLTask<GroupPointer>>& groupTask) {
        const GroupPointer group = groupTask->result();
        const Task removed = group->beginLockedContentAccessAsyncToDataForKey(key)->continueWithSuccessBlock(
            [group, key](const std::shared_ptr<TLTask<Value>>&) {
              return group->removeDataAsyncForKey(key);
            });
        return endAccessAfter(removed, group, key, false)
            ->continueWithSuccessBlock([](const std::shared_ptr<TLTask<Value>>&) { return Value(); });
      });
}

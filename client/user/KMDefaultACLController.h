#pragma once

#include <memory>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMACL;
class KMObject;

// Keeps the process-wide default ACL of new objects; with current-user access on, it hands out a copy that
// also grants the current user read and write access, remade only when the current user object changes.
class KMDefaultACLController : public std::enable_shared_from_this<KMDefaultACLController> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  explicit KMDefaultACLController(Passkey);

  // Made on first use; clearDefaultController forgets it.
  static std::shared_ptr<KMDefaultACLController> defaultController();
  static void clearDefaultController();
  // Makes KMACL's default-ACL entry points reach the process-wide controller.
  static void _installIntoACL();

  // Ends with the stored ACL.
  Task setDefaultACLAsync(const std::shared_ptr<KMACL>& acl, bool withCurrentUserAccess);
  // Ends with the ACL for a new object, or nil.
  Task getDefaultACLAsync();

 private:
  // Constant after construction.
  const std::shared_ptr<KMAsyncTaskQueue> taskQueue_;

  // Touched only by the work of taskQueue_.
  std::shared_ptr<KMACL> defaultACL_;
  bool useCurrentUser_ = false;
  std::shared_ptr<KMObject> lastCurrentUser_;
  std::shared_ptr<KMACL> defaultACLWithCurrentUser_;
};

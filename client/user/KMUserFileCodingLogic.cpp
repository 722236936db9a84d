#include "client/user/KMUserFileCodingLogic.h"

#include "client/object/KMDecoder.h"
#include "client/user/KMUser.h"

std::shared_ptr<KMUserFileCodingLogic> KMUserFileCodingLogic::codingLogic() {
  return std::make_shared<KMUserFileCodingLogic>();
}

void KMUserFileCodingLogic::updateObject(const std::shared_ptr<KMObject>& object,
                                         const platform::Dictionary& dictionary, const KMDecoder& decoder) {
  // Filled in with the current-user controller.
  KMObjectFileCodingLogic::updateObject(object, dictionary, decoder);
}

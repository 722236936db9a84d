/*
 * Maps "__op" names to routines that rebuild field operations. The process-wide decoder registers
 * the built-in routines from its constructor. decode copies the routine out under the mutex and
 * runs it after the lock is released, so a routine may call decode again, as "Batch" does for
 * nested operations. Registering a name again replaces its routine. Object lists are decoded
 * through the caller's decoder, so its pointer rules apply.
 */
#include "client/object/KMFieldOperationDecoder.h"

#include "client/object/KMAddOperation.h"
#include "client/object/KMAddUniqueOperation.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMDeleteOperation.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMObject.h"
#include "client/object/KMRelationOperation.h"
#include "client/object/KMRemoveOperation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

// Anything in "objects" that does not decode to an array gives an empty list.
platform::Array decodedObjects(const platform::Dictionary& form, const KMDecoder& decoder) {
  const platform::Value decoded = decoder.decodeObject(form["objects"]);
  if (const platform::Array* array = decoded.array()) return *array;
  return {};
}

// Keeps only the elements that are cloud objects and drops the rest.
std::vector<KMObjectSet::Member> decodedCloudObjects(const platform::Dictionary& form,
                                                     const KMDecoder& decoder) {
  std::vector<KMObjectSet::Member> objects;
  for (const auto& element : decodedObjects(form, decoder)) {
    if (auto object = element.object<KMObject>()) objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace

KMFieldOperationDecoder::KMFieldOperationDecoder(Passkey) {
  _registerDefaultOperationDecoders();
}

std::shared_ptr<KMFieldOperationDecoder> KMFieldOperationDecoder::defaultDecoder() {
  static const auto decoder = std::make_shared<KMFieldOperationDecoder>(Passkey{});
  return decoder;
}

// Registration replaces any routine already held for the name.
void KMFieldOperationDecoder::_registerDecoderForOperationWithName(const std::string& name, Routine routine) {
  platform::MutexLock lock(mutex_);
  routines_[name] = std::move(routine);
}

KMFieldOperation::Pointer KMFieldOperationDecoder::decode(const platform::Dictionary& form,
                                                          const KMDecoder& decoder) const {
  // A name that is not a string finds no routine and ends in the exception below.
  const platform::Value& name = form["__op"];
  Routine routine;
  {
    // The lock covers only the lookup; the copied routine runs unlocked.
    platform::MutexLock lock(mutex_);
    if (const std::string* text = name.string()) {
      if (const auto found = routines_.find(*text); found != routines_.end()) routine = found->second;
    }
  }
  if (!routine)
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               platform::format("Unable to decode operation of type %@.", name));
  return routine(form, decoder);
}

void KMFieldOperationDecoder::_registerDefaultOperationDecoders() {
  // Merges the listed operations in order, each onto the result so far: for [Increment 1,
  // Increment 2] the result is Increment 2 merged with Increment 1. A missing or non-array "ops"
  // gives an empty pointer.
  _registerDecoderForOperationWithName(
      "Batch", [this](const platform::Dictionary& form, const KMDecoder& decoder) {
        KMFieldOperation::Pointer result;
        const platform::Array* ops = form["ops"].array();
        if (!ops) return result;
        for (const auto& element : *ops) {
          // Elements that are already operations are used as they are; nested dictionaries are
          // decoded through this same decoder, and any other element is skipped.
          KMFieldOperation::Pointer operation = KMFieldOperationFromValue(element);
          if (!operation) {
            const platform::Dictionary* nested = element.dictionary();
            if (!nested) continue;
            operation = decode(*nested, decoder);
          }
          // The first merge receives the empty pointer as its previous operation.
          result = operation->mergeWithPrevious(result);
        }
        return result;
      });
  // Every decoded delete is the one shared instance.
  _registerDecoderForOperationWithName("Delete", [](const platform::Dictionary&, const KMDecoder&) {
    return KMDeleteOperation::sharedOperation();
  });
  _registerDecoderForOperationWithName("Increment", [](const platform::Dictionary& form, const KMDecoder&) {
    const platform::Number* amount = form["amount"].number();
    // A missing or non-number amount is taken as 0.
    return KMIncrementOperation::incrementWithAmount(amount ? *amount : platform::Number(0));
  });
  _registerDecoderForOperationWithName("Add", [](const platform::Dictionary& form, const KMDecoder& decoder) {
    return KMAddOperation::addWithObjects(decodedObjects(form, decoder));
  });
  _registerDecoderForOperationWithName(
      "AddUnique", [](const platform::Dictionary& form, const KMDecoder& decoder) {
        return KMAddUniqueOperation::addUniqueWithObjects(decodedObjects(form, decoder));
      });
  _registerDecoderForOperationWithName(
      "Remove", [](const platform::Dictionary& form, const KMDecoder& decoder) {
        return KMRemoveOperation::removeWithObjects(decodedObjects(form, decoder));
      });
  _registerDecoderForOperationWithName(
      "AddRelation", [](const platform::Dictionary& form, const KMDecoder& decoder) {
        // Relation operations are given only the cloud objects among the decoded ones.
        return KMRelationOperation::addRelationToObjects(decodedCloudObjects(form, decoder));
      });
  _registerDecoderForOperationWithName(
      "RemoveRelation", [](const platform::Dictionary& form, const KMDecoder& decoder) {
        return KMRelationOperation::removeRelationToObjects(decodedCloudObjects(form, decoder));
      });
}

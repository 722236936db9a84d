// Applies the fields of a create or update body to a stored object: plain values replace a field, "__op"
// forms run their operation against the stored value, relation operations change the relation rows.
#pragma once

#include <rapidjson/document.h>

#include <string_view>

#include "Storage.h"

namespace devserver {

// Throws ApiError (105 bad key, 106 bad pointer, 111 bad operation or type) before it changes anything the
// caller keeps: the caller's transaction undoes relation rows on failure.
// `serverValues` receives the new value of every field whose result the server computed (Increment, Add,
// AddUnique, Remove), for the reply.
void applyFieldChanges(const rapidjson::Value& body, StoredObject& object, Storage& storage,
                       rapidjson::Document& serverValues);

// Refuses pointers without an object id (a local id never reaches storage) and nested operations.
void validateValue(const rapidjson::Value& value);

bool isValidKeyName(std::string_view key);

}  // namespace devserver

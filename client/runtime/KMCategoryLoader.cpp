#include "client/runtime/KMCategoryLoader.h"

// The task conveniences are members of the task template, so there is nothing to pull into the program;
// the call stays for the start-up code that expects it.
void KMCategoryLoader::loadPrivateCategories() {}

#pragma once

#include "client/runtime/KMFileManagerProvider.h"
#include "client/runtime/KMInstallationIdentifierStoreProvider.h"
#include "client/runtime/KMKeyValueCacheProvider.h"
#include "client/runtime/KMKeychainStoreProvider.h"
#include "client/runtime/KMOfflineStoreProvider.h"
#include "client/runtime/KMPersistenceControllerProvider.h"

// Everything the root manager offers the core manager's controllers. The command runner's provider joins
// once the command runner exists.
class KMCoreManagerDataSource : public KMKeychainStoreProvider,
                                public KMFileManagerProvider,
                                public KMOfflineStoreProvider,
                                public KMKeyValueCacheProvider,
                                public KMInstallationIdentifierStoreProvider,
                                public KMPersistenceControllerProvider {};

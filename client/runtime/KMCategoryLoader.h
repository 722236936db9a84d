#pragma once

// Loads the client's task conveniences at start-up.
class KMCategoryLoader {
 public:
  static void loadPrivateCategories();
};

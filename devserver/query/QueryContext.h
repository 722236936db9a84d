// What every part of one query run shares: where it reads objects and what it may still spend.
#pragma once

#include "QueryBudget.h"
#include "QueryEngine.h"

namespace devserver {

struct QueryContext {
  ObjectSource& source;
  QueryBudget& budget;
};

}  // namespace devserver

#pragma once

#include <functional>

// A unit of work handed to the dispatch layer. It may be moved but need not be copyable, so work can own
// what it captures (a unique_ptr, a promise); it runs at most once unless the owner says otherwise (a
// timer's handler runs once per tick, never two at a time).
namespace platform {

using Work = std::move_only_function<void()>;

}  // namespace platform

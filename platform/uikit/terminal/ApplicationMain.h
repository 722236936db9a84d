#pragma once

#include <optional>
#include <string>

namespace platform {

// The program's entry into the application: makes the loop with the delegate class of that name,
// launches, becomes active, and runs — in front of a person on a terminal when there is one, else as
// a bare run loop. Only the default principal class (none given) exists.
int ApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName);

}  // namespace platform

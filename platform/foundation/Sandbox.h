#pragma once

#include <filesystem>

namespace platform {

// The folder that stands for the device: the application's home directory, the keychain and the user
// defaults live below it. $TAVOLIN_HOME, else $XDG_DATA_HOME/tavolin, else ~/.local/share/tavolin; read on
// every call, so a test that points $TAVOLIN_HOME at a temporary folder gets a fresh device.
std::filesystem::path sandboxRoot();

}  // namespace platform

#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh, empty device for one test: a temporary folder that $TAVOLIN_HOME points at while alive.
class TemporarySandbox {
 public:
  TemporarySandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolin-sandbox-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("TAVOLIN_HOME", root_.c_str(), 1);
  }
  ~TemporarySandbox() {
    ::unsetenv("TAVOLIN_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TemporarySandbox(const TemporarySandbox&) = delete;
  TemporarySandbox& operator=(const TemporarySandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace testsupport

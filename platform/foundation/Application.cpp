/*
 * Keeps process-wide application state: a record of opened URLs and replaceable answers for
 * opening and testing URLs, all behind one mutex.
 */
#include "platform/foundation/Application.h"

#include "platform/foundation/NoDestructor.h"

namespace platform {

std::shared_ptr<Application> Application::sharedApplication() {
  // Never destroyed: code still running on other threads at exit may reach it.
  static const NoDestructor<std::shared_ptr<Application>> application(std::make_shared<Application>());
  return *application;
}

bool Application::openURL(const std::string& url) {
  URLAnswer answer;
  {
    MutexLock lock(mutex_);
    opened_.push_back(url);
    answer = openAnswer_;
  }
  // The answer is copied out and called after the lock is released, so it may call back into the
  // application; with no answer set, the result is false.
  return answer && answer(url);
}

bool Application::canOpenURL(const std::string& url) {
  URLAnswer answer;
  {
    MutexLock lock(mutex_);
    // Unlike openURL, this records nothing.
    answer = canOpenAnswer_;
  }
  return answer && answer(url);
}

std::vector<std::string> Application::openedURLs() const {
  MutexLock lock(mutex_);
  return opened_;
}

void Application::setOpenURLAnswer(URLAnswer answer) {
  MutexLock lock(mutex_);
  openAnswer_ = std::move(answer);
}

void Application::setCanOpenURLAnswer(URLAnswer answer) {
  MutexLock lock(mutex_);
  canOpenAnswer_ = std::move(answer);
}

void Application::resetURLHandling() {
  MutexLock lock(mutex_);
  opened_.clear();
  openAnswer_ = nullptr;
  canOpenAnswer_ = nullptr;
}

}  // namespace platform

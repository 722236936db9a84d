/*
 * Builds the device description sent as "extinfo" and caches it as a JSON array. Bundle, system,
 * locale, machine, screen, core and total disk facts are read once at construction. Carrier, time
 * zone and free disk space are re-read once `kGroup1RecheckInterval` has passed since the last
 * check. The encoding is rebuilt only when one of those changed, and the mutex serializes these
 * checks and updates.
 */
#include "platformkit/appevents/PZAppEventsDeviceInfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <ctime>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Screen.h"
#include "platformkit/internal/PZClock.h"

namespace platformkit {

using platform::Array;
using platform::Value;

namespace {

std::string infoString(const char* key) {
  const auto bundle = platform::Bundle::mainBundle();
  const Value* value = bundle ? bundle->infoDictionary().find(key) : nullptr;
  return value && value->string() ? *value->string() : "";
}

// Converts bytes to whole GiB, rounding through float. For example, 64,424,509,440 bytes times
// 2^-30 gives 60.
double GiB(double bytes) {
  return std::round(static_cast<float>(bytes * std::pow(2.0, -30)));
}

// The locale of the environment, in the platform's identifier form ("en_US"), "en_US" when unset or "C".
std::string localeIdentifier() {
  // The first non-empty variable decides: "en_US.UTF-8" or "de_DE@euro" lose their suffix. "C" or
  // "POSIX" stops the search and falls back to "en_US".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text = value;
    text = text.substr(0, text.find_first_of(".@"));
    if (text == "C" || text == "POSIX") break;
    return text;
  }
  return "en_US";
}

}  // namespace

PZAppEventsDeviceInfo& PZAppEventsDeviceInfo::shared() {
  static auto* instance = new PZAppEventsDeviceInfo(Token{});
  return *instance;
}

PZAppEventsDeviceInfo::PZAppEventsDeviceInfo(Token) {
  collectPersistentData();
}

void PZAppEventsDeviceInfo::extendDictionaryWithDeviceInfo(platform::Dictionary& dictionary) {
  dictionary.set("extinfo", shared().encodedDeviceInfo());
}

void PZAppEventsDeviceInfo::collectPersistentData() {
  const auto bundle = platform::Bundle::mainBundle();
  bundleIdentifier_ = bundle ? bundle->bundleIdentifier().value_or("") : "";
  longVersion_ = infoString("CFBundleVersion");
  shortVersion_ = infoString("CFBundleShortVersionString");
  locale_ = localeIdentifier();
  const auto device = platform::Device::currentDevice();
  systemVersion_ = device->systemVersion();
  if (auto machine = device->systemControlByName("hw.machine")) {
    machine_.assign(machine->begin(), machine->end());
    // The system value may end in a terminating NUL, which is dropped so it does not enter the
    // JSON string.
    if (!machine_.empty() && machine_.back() == '\0') machine_.pop_back();
  }
  coreCount_ = coreCount();
  const auto& screen = platform::Screen::mainScreen();
  screenWidth_ = screen.bounds().width();
  screenHeight_ = screen.bounds().height();
  screenScale_ = screen.scale();
  totalDiskGiB_ = static_cast<long long>(totalDiskSpace());
}

std::string PZAppEventsDeviceInfo::encodedDeviceInfo() {
  platform::MutexLock lock(mutex_);
  const double now = PZClock::now().timeIntervalSince1970();
  const bool expired = isGroup1Expired(now);
  // The encoding is rebuilt only when the group-1 values changed or a rebuild is already pending.
  // Otherwise the cached text, or "" when there is none, is returned.
  if (expired || !encoded_) {
    if (expired) collectGroup1Data(now);
    if (encodingNeeded_) {
      encoded_ = generateEncoding();
      encodingNeeded_ = false;
    }
  }
  return encoded_.value_or("");
}

// Replaces the cached text. It is returned until a re-check finds a changed group-1 value and
// rebuilds the encoding.
void PZAppEventsDeviceInfo::setEncodedDeviceInfo(const std::string& text) {
  platform::MutexLock lock(mutex_);
  if (encoded_ != text) encoded_ = text;
}

bool PZAppEventsDeviceInfo::isGroup1Expired(double now) const {
  return now - lastGroup1Check_ > kGroup1RecheckInterval;
}

void PZAppEventsDeviceInfo::collectGroup1Data(double now) {
  const std::string carrierNow = carrier();
  const std::string timeZoneNow = timeZoneAbbreviation();
  const auto remainingNow = static_cast<long long>(remainingDiskSpace());
  // Only a real change requests a new encoding. Equal re-reads just move the check time.
  if (carrierNow != carrier_ || timeZoneNow != timeZone_ || remainingNow != remainingDiskGiB_)
    encodingNeeded_ = true;
  carrier_ = carrierNow;
  timeZone_ = timeZoneNow;
  remainingDiskGiB_ = remainingNow;
  lastGroup1Check_ = now;
}

std::string PZAppEventsDeviceInfo::generateEncoding() const {
  // A zero dimension encodes as "", anything else as a truncated integer: 375.0 becomes 375. A
  // scale of 2.0 becomes "2.00".
  const auto dimension = [](double value) {
    return value == 0 ? Value("") : Value(static_cast<unsigned long long>(value));
  };
  // Field order is positional after the "i2" tag, so reordering changes what each slot means.
  const Array info{"i2",
                   bundleIdentifier_,
                   longVersion_,
                   shortVersion_,
                   systemVersion_,
                   machine_,
                   locale_,
                   timeZone_,
                   carrier_,
                   dimension(screenWidth_),
                   dimension(screenHeight_),
                   screenScale_ == 0 ? Value("") : Value(platform::format("%.02f", screenScale_)),
                   coreCount_,
                   totalDiskGiB_,
                   remainingDiskGiB_};
  return platform::JSON::write(info);
}

double PZAppEventsDeviceInfo::totalDiskSpace() {
  struct statvfs facts {};
  // The sandbox root is tried first, then "/". If both fail the size is 0.
  if (::statvfs(platform::sandboxRoot().c_str(), &facts) != 0 && ::statvfs("/", &facts) != 0) return 0;
  return GiB(static_cast<double>(facts.f_blocks) * static_cast<double>(facts.f_frsize));
}

double PZAppEventsDeviceInfo::remainingDiskSpace() {
  struct statvfs facts {};
  if (::statvfs(platform::sandboxRoot().c_str(), &facts) != 0 && ::statvfs("/", &facts) != 0) return 0;
  // `f_bavail` counts blocks free to unprivileged users, so reserved blocks are left out.
  return GiB(static_cast<double>(facts.f_bavail) * static_cast<double>(facts.f_frsize));
}

unsigned PZAppEventsDeviceInfo::coreCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // `sysconf` returns -1 on failure, which becomes 0.
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

// No cellular provider on this device.
std::string PZAppEventsDeviceInfo::carrier() {
  return "NoCarrier";
}

std::string PZAppEventsDeviceInfo::timeZoneAbbreviation() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::tzset();
  if (!::localtime_r(&now, &local)) return "";
  char text[16] = {};
  // `strftime` returns 0 when the name does not fit in 16 bytes, which yields "".
  return std::strftime(text, sizeof text, "%Z", &local) ? text : "";
}

}  // namespace platformkit

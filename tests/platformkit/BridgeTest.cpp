// The bridge to the social network's native apps and web dialogs: a request leaves through the system's
// open-URL, a simulated native app seals its reply with the key the request carried, and the reply comes
// back through the application's own open-URL hook. Replies from another application, with another key,
// tampered with or for another request never reach the caller as results.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/View.h"
#include "platformkit/PZApplicationDelegate.h"
#include "platformkit/PZError.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/bridge/PZBridgeAPICrypto.h"
#include "platformkit/bridge/PZBridgeAPIProtocolNativeV1.h"
#include "platformkit/bridge/PZBridgeAPIProtocolWebV1.h"
#include "platformkit/bridge/PZBridgeAPIRequest.h"
#include "platformkit/bridge/PZBridgeAPIResponse.h"
#include "platformkit/bridge/PZContainerViewController.h"
#include "platformkit/internal/PZBase64.h"
#include "platformkit/internal/PZCrypto.h"
#include "platformkit/internal/PZURL.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// The bundle that native replies are accepted from.
constexpr const char* kNativeSource = "com.plazakit.app";
// The browser's bundle. Web dialog replies come from it, while native replies claiming it are
// refused.
constexpr const char* kBrowserSource = "com.apple.mobilesafari";
// The version named both by native requests and by sealed replies.
constexpr const char* kVersion = "20130410";

// An unparsable URL gives an empty dictionary instead of failing.
Dictionary queryOf(const std::string& url) {
  const auto parsed = PZURL::parse(url);
  return parsed ? PZUtility::dictionaryWithQueryString(parsed->query) : Dictionary{};
}

// The key must hold a string. Text that does not parse to a JSON object gives an empty dictionary.
Dictionary jsonAt(const Dictionary& query, const char* key) {
  const Value parsed = platform::JSON::parse(*query[key].string(), nullptr);
  return parsed.dictionary() ? *parsed.dictionary() : Dictionary{};
}

std::string json(const Value& value) {
  return platform::JSON::write(value);
}

// Bytes that read as a JPEG image of the given length.
Data fakeJPEG(std::size_t length) {
  // Only the first 12 bytes are fixed; the rest, up to `length`, is padded with 0x42.
  Data data{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03};
  data.resize(length, 0x42);
  return data;
}

// What the native app sends back: the plain reply sealed with a key for a method and version.
std::string sealedReply(const std::string& key, const std::string& methodName, const std::string& plain,
                        const std::string& version = kVersion) {
  // The associated data binds the cipher to this app's bundle identifier, app ID, the bridge host,
  // the method and the version. A reply sealed for another method or version therefore fails to
  // open.
  const std::string associated =
      std::string(kBundleIdentifier) + ":" + kAppID + ":bridge:" + methodName + ":" + version;
  const auto cipher = PZCrypto::withMasterKey(key)->encrypt(Data(plain.begin(), plain.end()),
                                                            Data(associated.begin(), associated.end()));
  // The reply comes back on the app's own pz4242 scheme, with the base64 cipher text and the
  // version as query items.
  return "pz4242://bridge/" + methodName + "?cipher=" + PZUtility::URLEncode(*cipher) + "&version=" + version;
}

std::string replyQuery(const Dictionary& bridgeArgs, const std::optional<std::string>& methodResults) {
  // The plain reply is itself a query string. It holds URL-encoded JSON bridge arguments and, only
  // when given, the method results as raw JSON text.
  std::string query = "bridge_args=" + PZUtility::URLEncode(json(bridgeArgs));
  if (methodResults) query += "&method_results=" + PZUtility::URLEncode(*methodResults);
  return query;
}

class BridgeTest : public KitTest {
 protected:
  // The main bundle registers the pz4242 scheme and a display name. Only `pzauth2:` URLs report as
  // openable, and every open succeeds.
  void SetUp() override {
    KitTest::SetUp();
    platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
        home_ / "bundle",
        Dictionary{{platform::Bundle::kIdentifierKey, kBundleIdentifier},
                   {"PlazaAppID", kAppID},
                   {"PlazaDisplayName", "Tavolin"},
                   {"CFBundleURLTypes", Array{Dictionary{{"CFBundleURLSchemes", Array{"pz4242"}}}}}}));
    // The social network's native app is installed and opens whatever is sent to it.
    app().setCanOpenURLAnswer([](const std::string& url) { return url.starts_with("pzauth2:"); });
    app().setOpenURLAnswer([](const std::string&) { return true; });
    kit_ = PZApplicationDelegate::sharedInstance();
  }

  static platform::Application& app() { return *platform::Application::sharedApplication(); }

  static void post(const char* name) {
    platform::NotificationCenter::defaultCenter().postNotificationName(name);
  }

  // A native share request on the pzauth2 scheme. It comes back null if that scheme cannot be
  // opened, which the fixture's answer allows.
  static std::shared_ptr<const PZBridgeAPIRequest> nativeRequest(const Dictionary& parameters = {}) {
    return PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(PZBridgeAPIProtocolType::kNative, "pzauth2",
                                                                "share", std::string(kVersion), parameters,
                                                                Dictionary{{"mine", 1}});
  }

  // Opens the request through the kit and answers the URL the system was asked to open.
  std::string open(const std::shared_ptr<const PZBridgeAPIRequest>& request) {
    // The count is taken before the call, so the wait below sees the new URL even when this test
    // has opened others already.
    const std::size_t before = app().openedURLs().size();
    // Each response is appended, so tests can check how many times a request was answered.
    kit_->openBridgeAPIRequest(request, [this](std::shared_ptr<const PZBridgeAPIResponse> response) {
      responses_.push_back(std::move(response));
    });
    EXPECT_TRUE(waitFor([&] { return app().openedURLs().size() > before; }));
    return app().openedURLs().back();
  }

  // The round trip of an app switch: away, opened with the reply, active again.
  bool deliver(const std::string& replyURL, const char* source) {
    // Entering the background first makes the open-URL a return from a switch. The become-active
    // afterwards cancels any request still pending, so each delivery yields exactly one response.
    post(platform::ApplicationLoop::kDidEnterBackgroundNotification);
    const bool handled = kit_->applicationOpenURL(app(), replyURL, Value(source), Value());
    post(platform::ApplicationLoop::kDidBecomeActiveNotification);
    return handled;
  }

  std::shared_ptr<PZApplicationDelegate> kit_;
  // Every response any request's handler received, in order; tests clear it between cases.
  std::vector<std::shared_ptr<const PZBridgeAPIResponse>> responses_;
};

TEST_F(BridgeTest, ANativeAppsSealedReplyReachesTheRequestsHandler) {
  const auto request = nativeRequest(Dictionary{{"text", "Which way?"}});
  ASSERT_NE(request, nullptr);
  const std::string url = open(request);

  const auto parsed = PZURL::parse(url);
  ASSERT_TRUE(parsed);
  // The request URL names the method as the path on the dialog host. Its query carries the
  // version, the app ID, and the method and bridge arguments as JSON.
  EXPECT_EQ(parsed->scheme, "pzapi20130214");
  EXPECT_EQ(parsed->host, "dialog");
  EXPECT_EQ(parsed->path, "/share");
  const Dictionary query = queryOf(url);
  EXPECT_EQ(query["version"], Value(kVersion));
  EXPECT_EQ(query["app_id"], Value(kAppID));
  EXPECT_EQ(jsonAt(query, "method_args"), (Dictionary{{"text", "Which way?"}}));
  const Dictionary bridgeArgs = jsonAt(query, "bridge_args");
  EXPECT_EQ(bridgeArgs["action_id"], Value(request->actionID()));
  EXPECT_EQ(bridgeArgs["app_name"], Value("Tavolin"));
  // The request carries the current cipher key, so the native app can seal its reply with it.
  const std::string key = *query["cipher_key"].string();
  EXPECT_EQ(key, PZBridgeAPICrypto::cipherKey());

  // The reply echoes the request's action ID and seals a results object, which becomes the
  // response parameters.
  const std::string reply = sealedReply(
      key, "share", replyQuery(Dictionary{{"action_id", request->actionID()}}, R"({"postId":"7"})"));
  EXPECT_TRUE(deliver(reply, kNativeSource));
  ASSERT_EQ(responses_.size(), 1u) << "answered once, and not cancelled by the become-active after it";
  const auto& response = responses_[0];
  EXPECT_EQ(response->request(), request);
  EXPECT_EQ(response->error(), nullptr);
  EXPECT_FALSE(response->isCancelled());
  EXPECT_EQ(response->responseParameters(), (Dictionary{{"postId", "7"}}));
}

TEST_F(BridgeTest, RepliesThatDoNotOpenOrParseEndTheRequestWithAnErrorAndOthersAreRefused) {
  enum class Outcome { kError, kRefused, kCancelledByUser };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& key, const std::string& actionID)> reply;
    const char* source;
    Outcome outcome;
    long long code;
  };
  // Valid bridge arguments for action `id` with an empty results object, shared by several cases.
  const auto results = [](const std::string& id) { return replyQuery(Dictionary{{"action_id", id}}, "{}"); };
  const std::vector<Case> cases = {
      {"sealed with another key",
       [&](const std::string&, const std::string& id) {
         return sealedReply(PZCrypto::makeMasterKey(), "share", results(id));
       },
       kNativeSource, Outcome::kError, PZError::kEncryption},
      {"tampered with",
       [&](const std::string& key, const std::string& id) {
         // Flipping one bit in the middle of the decoded cipher makes the opening fail.
         const Dictionary sealed = queryOf(sealedReply(key, "share", results(id)));
         Data bytes = *PZBase64::decodeAsData(*sealed["cipher"].string());
         bytes[bytes.size() / 2] ^= 0x01;
         return "pz4242://bridge/share?cipher=" + PZUtility::URLEncode(*PZBase64::encodeData(bytes)) +
                "&version=" + kVersion;
       },
       kNativeSource, Outcome::kError, PZError::kEncryption},
      {"sealed for another method",
       [&](const std::string& key, const std::string& id) {
         std::string url = sealedReply(key, "invite", results(id));
         // The reply is sealed for "invite" but arrives on the "share" path, so the associated
         // data no longer matches.
         return url.replace(url.find("invite"), 6, "share");
       },
       kNativeSource, Outcome::kError, PZError::kEncryption},
      {"sealed without a version",
       [&](const std::string&, const std::string&) {
         // No version in the query and a cipher that cannot open end in an encryption error.
         return std::string("pz4242://bridge/share?cipher=AAAA");
       },
       kNativeSource, Outcome::kError, PZError::kEncryption},
      {"sealed text that is not UTF-8",
       [&](const std::string& key, const std::string&) { return sealedReply(key, "share", "\xff\xfe"); },
       kNativeSource, Outcome::kError, PZError::kEncryption},
      {"bridge arguments that are not JSON",
       [&](const std::string&, const std::string&) {
         // Unsealed bridge arguments that are not JSON end in an invalid-argument error.
         return std::string("pz4242://bridge/share?bridge_args=%7Bnope");
       },
       kNativeSource, Outcome::kError, PZError::kInvalidArgument},
      {"bridge arguments nested past any sense",
       [&](const std::string&, const std::string&) {
         // 100000 opening brackets followed by as many closing ones; the reply must end as an
         // invalid-argument error.
         return "pz4242://bridge/share?bridge_args=" +
                PZUtility::URLEncode(std::string(100'000, '[') + std::string(100'000, ']'));
       },
       kNativeSource, Outcome::kError, PZError::kInvalidArgument},
      {"results that are not an object",
       [&](const std::string& key, const std::string& id) {
         return sealedReply(key, "share", replyQuery(Dictionary{{"action_id", id}}, "[1,2]"));
       },
       kNativeSource, Outcome::kError, PZError::kInvalidArgument},
      {"an error the app reports without a code",
       [&](const std::string& key, const std::string& id) {
         // An error object whose code is 0 maps to the unknown error code.
         return sealedReply(
             key, "share", replyQuery(Dictionary{{"action_id", id}, {"error", Dictionary{{"code", 0}}}}, {}));
       },
       kNativeSource, Outcome::kError, PZError::kUnknown},
      {"the user cancelled in the app",
       [&](const std::string& key, const std::string& id) {
         // A `completionGesture` of "cancel" counts as a user cancel. The response is cancelled
         // and still carries its parameters.
         return sealedReply(key, "share",
                            replyQuery(Dictionary{{"action_id", id}}, R"({"completionGesture":"cancel"})"));
       },
       kNativeSource, Outcome::kCancelledByUser, 0},
      {"a reply for another request",
       [&](const std::string& key, const std::string&) {
         // A well-sealed reply for an action ID that was never issued is refused.
         return sealedReply(key, "share", results("11111111-2222-3333-4444-555555555555"));
       },
       kNativeSource, Outcome::kRefused, 0},
      {"a native reply from the browser",
       [&](const std::string& key, const std::string& id) { return sealedReply(key, "share", results(id)); },
       kBrowserSource, Outcome::kRefused, 0},
      {"the right scheme but another host",
       [&](const std::string&, const std::string& id) { return "pz4242://authorize?" + results(id); },
       kNativeSource, Outcome::kRefused, 0},
      {"a garbled URL",
       [&](const std::string&, const std::string&) {
         return std::string("pz4242://bridge/%zz?bridge_args=%");
       },
       kNativeSource, Outcome::kRefused, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    responses_.clear();
    const auto request = nativeRequest();
    const std::string key = *queryOf(open(request))["cipher_key"].string();
    // Each case opens a fresh request with the current key, since every case ends the previous
    // request.
    const bool handled = deliver(c.reply(key, request->actionID()), c.source);
    // Whatever the reply, the caller hears exactly once: refused replies leave the request to the
    // cancellation of the become-active that follows them.
    ASSERT_EQ(responses_.size(), 1u);
    const auto& response = responses_[0];
    EXPECT_EQ(response->request(), request);
    // Only refused replies are answered false, only error outcomes leave the response uncancelled,
    // and only user cancels carry parameters.
    EXPECT_EQ(handled, c.outcome != Outcome::kRefused);
    EXPECT_EQ(response->isCancelled(), c.outcome != Outcome::kError);
    EXPECT_EQ(response->responseParameters().has_value(), c.outcome == Outcome::kCancelledByUser);
    if (c.outcome == Outcome::kError) {
      ASSERT_NE(response->error(), nullptr);
      EXPECT_EQ(response->error()->domain(), PZError::errorDomain());
      EXPECT_EQ(response->error()->code(), c.code);
    } else {
      EXPECT_EQ(response->error(), nullptr);
    }
  }
}

TEST_F(BridgeTest, AReplyFromAnotherApplicationReplacesTheKeySoOldSealsNoLongerOpen) {
  const auto request = nativeRequest();
  const Dictionary query = queryOf(open(request));
  EXPECT_FALSE(query.contains("method_args")) << "a request without parameters sends none";
  const std::string key = *query["cipher_key"].string();
  const std::string reply =
      sealedReply(key, "share", replyQuery(Dictionary{{"action_id", request->actionID()}}, "{}"));
  // A reply from an unknown source is refused and also replaces the cipher key. The same seal
  // cannot be opened afterwards.
  EXPECT_FALSE(kit_->applicationOpenURL(app(), reply, Value("net.example.snooper"), Value()));
  EXPECT_NE(PZBridgeAPICrypto::cipherKey(), key);

  std::shared_ptr<platform::Error> error;
  // Decoding the same reply now returns null, with an encryption error whose user info lists each
  // input to the decryption.
  EXPECT_EQ(
      PZBridgeAPIResponse::bridgeAPIResponseWithRequest(request, reply, std::string(kNativeSource), &error),
      nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), PZError::kEncryption);
  EXPECT_EQ(error->userInfo()[PZError::developerMessageKey()],
            Value(PZBridgeAPICrypto::kDecryptionFailedMessage));
  const Dictionary* used = error->userInfo()[PZError::argumentValueKey()].dictionary();
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(*used, (Dictionary{{"cipher", *queryOf(reply)["cipher"].string()},
                               {"bundleIdentifier", kBundleIdentifier},
                               {"appID", kAppID},
                               {"host", "bridge"},
                               {"methodName", "share"},
                               {"version", kVersion}}));
}

TEST_F(BridgeTest, TheCipherKeySurvivesARestartAndAnUnreadableStoredKeyIsReplaced) {
  // The key lives in user defaults, so the same one is read back after a launch.
  const std::string key = PZBridgeAPICrypto::cipherKey();
  simulateLaunch();
  EXPECT_EQ(PZBridgeAPICrypto::cipherKey(), key);

  // A stored value that cannot serve as a master key is replaced on the next launch by a new key,
  // which is written back.
  platform::UserDefaults::standardUserDefaults()->setObject(PZBridgeAPICrypto::kCipherKeyKey, "not a key");
  simulateLaunch();
  const std::string replaced = PZBridgeAPICrypto::cipherKey();
  EXPECT_NE(replaced, "not a key");
  EXPECT_TRUE(PZCrypto::withMasterKey(replaced));
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->objectForKey(PZBridgeAPICrypto::kCipherKeyKey),
            Value(replaced));
}

TEST_F(BridgeTest, EveryRequestHearsOnceWhenItIsReplacedOrItsAppSwitchFails) {
  const auto first = nativeRequest();
  // Opening a second request while the first is pending cancels the first. The second is still
  // pending, so only one response exists.
  open(first);
  const auto second = nativeRequest();
  open(second);
  ASSERT_EQ(responses_.size(), 1u);
  EXPECT_EQ(responses_[0]->request(), first);
  EXPECT_TRUE(responses_[0]->isCancelled());

  // No application answers the next ones: out of date for a native app, no browser for the web.
  app().setOpenURLAnswer([](const std::string&) { return false; });
  const auto web = PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(
      PZBridgeAPIProtocolType::kWeb, "https", "share", std::nullopt, {}, {});
  for (const auto& [request, code] : {std::pair{nativeRequest(), PZError::kAppVersionUnsupported},
                                      std::pair{web, PZError::kBrowserUnavailable}}) {
    responses_.clear();
    open(request);
    // The failure arrives through the handler after `open` returns, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !responses_.empty(); }));
    EXPECT_EQ(responses_.back()->request(), request);
    ASSERT_NE(responses_.back()->error(), nullptr);
    EXPECT_EQ(responses_.back()->error()->code(), code);
  }
  // The failed switch left nothing pending and the application never went away.
  responses_.clear();
  // A become-active now finds nothing to cancel, and the kit counts as active because no switch
  // took place.
  post(platform::ApplicationLoop::kDidBecomeActiveNotification);
  EXPECT_TRUE(responses_.empty());
  EXPECT_TRUE(kit_->isActive());
}

TEST_F(BridgeTest, RequestsPickTheirProtocolAndANativeOneNeedsItsApp) {
  struct Case {
    PZBridgeAPIProtocolType type;
    const char* scheme;
    bool made;
  };
  // Only the pz-chat-api scheme can be opened here.
  app().setCanOpenURLAnswer([](const std::string& url) { return url == "pz-chat-api:/"; });
  // A native request needs an openable native scheme, and a web request takes "web" or "https".
  // Any other scheme, or a protocol value outside the enum's named ones, yields null.
  for (const auto& c :
       {Case{PZBridgeAPIProtocolType::kNative, "pzauth2", false},
        Case{PZBridgeAPIProtocolType::kNative, "pz-chat-api", true},
        Case{PZBridgeAPIProtocolType::kNative, "https", false},
        Case{PZBridgeAPIProtocolType::kWeb, "web", true}, Case{PZBridgeAPIProtocolType::kWeb, "https", true},
        Case{PZBridgeAPIProtocolType::kWeb, "pzauth2", false},
        Case{static_cast<PZBridgeAPIProtocolType>(2), "https", false}}) {
    const auto request =
        PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(c.type, c.scheme, "share", std::nullopt, {}, {});
    EXPECT_EQ(request != nullptr, c.made) << c.scheme;
  }
  const auto a = PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(PZBridgeAPIProtocolType::kWeb, "web",
                                                                      "share", std::nullopt, {}, {});
  const auto b = PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(PZBridgeAPIProtocolType::kWeb, "web",
                                                                      "share", std::nullopt, {}, {});
  // Two otherwise identical requests still get distinct action IDs.
  EXPECT_NE(a->actionID(), b->actionID());
}

TEST_F(BridgeTest, ARequestRaisesWhenTheApplicationsSchemeIsNotRegistered) {
  // This bundle has no CFBundleURLTypes, so there is no callback scheme and building the request
  // URL throws.
  platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
      home_ / "bundle",
      Dictionary{{platform::Bundle::kIdentifierKey, kBundleIdentifier}, {"PlazaAppID", kAppID}}));
  EXPECT_THROW(static_cast<void>(nativeRequest()->requestURL(nullptr)), platform::Exception);
}

TEST_F(BridgeTest, LargeDataTravelsOnTheGeneralPasteboardWhichIsCleanedOnBecomeActive) {
  // Data exactly at the threshold length counts as large.
  const Data large(PZBridgeAPIProtocolNativeV1::kDefaultDataLengthThreshold, 0x5A);
  const auto smallImage = platform::Image::imageWithData(fakeJPEG(100));
  ASSERT_NE(smallImage, nullptr);
  const auto request =
      nativeRequest(Dictionary{{"photo", Value(smallImage)}, {"first", large}, {"second", large}});
  const Dictionary methodArgs = jsonAt(queryOf(open(request)), "method_args");

  const std::string readyKey = "pzAppBridgeType_jsonReadyValue";
  // The small image is sent inline as base64 tagged "png", and the encoded bytes are the original
  // bytes unchanged.
  EXPECT_EQ(
      methodArgs["photo"],
      (Dictionary{{"isBase64", true}, {"tag", "png"}, {readyKey, *PZBase64::encodeData(fakeJPEG(100))}}));
  // The first large item goes to the general pasteboard, and its value names that pasteboard.
  EXPECT_EQ(
      methodArgs["first"],
      (Dictionary{{"isPasteboard", true}, {"tag", "data"}, {readyKey, platform::Pasteboard::kGeneralName}}));
  // The second large item falls back to base64, because the pasteboard type already holds the
  // first.
  EXPECT_EQ((*methodArgs["second"].dictionary())["isBase64"], Value(true)) << "one item per pasteboard type";
  const auto general = platform::Pasteboard::generalPasteboard();
  const std::string type = PZBridgeAPIProtocolNativeV1::pasteboardType();
  EXPECT_EQ(general->dataForPasteboardType(type), large);

  // Back from the native app: the data is gone from the pasteboard.
  post(platform::ApplicationLoop::kDidEnterBackgroundNotification);
  post(platform::ApplicationLoop::kDidBecomeActiveNotification);
  // Coming back from the switch clears the data the kit wrote under its type.
  EXPECT_EQ(general->dataForPasteboardType(type), Data{});

  // Data that something else put there since is left alone.
  open(nativeRequest(Dictionary{{"first", large}}));
  // The data under the type is replaced after the request. On become-active the kit leaves it
  // alone, so it only clears data it placed itself.
  general->setData(Data{1, 2, 3}, type);
  post(platform::ApplicationLoop::kDidEnterBackgroundNotification);
  post(platform::ApplicationLoop::kDidBecomeActiveNotification);
  EXPECT_EQ(general->dataForPasteboardType(type), (Data{1, 2, 3}));
}

TEST_F(BridgeTest, TheAppIconTravelsInlineAndAnImageWithoutAJPEGFormFailsTheRequest) {
  // An icon ten bytes over the threshold is still sent inline as base64, not on the pasteboard.
  const Data icon = fakeJPEG(PZBridgeAPIProtocolNativeV1::kDefaultDataLengthThreshold + 10);
  std::filesystem::create_directories(home_ / "bundle");
  ASSERT_TRUE(platform::FileManager::writeData(icon, home_ / "bundle" / "Icon.jpg", true, nullptr));
  platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
      home_ / "bundle",
      Dictionary{{platform::Bundle::kIdentifierKey, kBundleIdentifier},
                 {"PlazaAppID", kAppID},
                 {"CFBundleURLTypes", Array{Dictionary{{"CFBundleURLSchemes", Array{"pz4242"}}}}},
                 {"CFBundleIcons", Dictionary{{"CFBundlePrimaryIcon",
                                               Dictionary{{"CFBundleIconFiles", Array{"Icon.jpg"}}}}}}}));
  const Dictionary bridgeArgs = jsonAt(queryOf(open(nativeRequest())), "bridge_args");
  EXPECT_EQ(bridgeArgs["app_icon"],
            (Dictionary{{"isBase64", true},
                        {"tag", "png"},
                        {"pzAppBridgeType_jsonReadyValue", *PZBase64::encodeData(icon)}}));

  // The `png` bytes make a valid image, yet building the request URL fails with an
  // invalid-argument error.
  const Data png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                 'I',  'H', 'D', 'R', 0,    0,    0,    16,   0, 0, 0, 16};
  const auto image = platform::Image::imageWithData(png);
  ASSERT_NE(image, nullptr);
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(nativeRequest(Dictionary{{"photo", Value(image)}})->requestURL(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), PZError::kInvalidArgument);
}

TEST_F(BridgeTest, AWebDialogOpensOnTheDialogHostAndItsReplyComesBackFromTheBrowser) {
  const auto request = PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(
      PZBridgeAPIProtocolType::kWeb, "https", "feed", std::nullopt,
      Dictionary{{"display", "popup"}, {"to", "7"}}, {});
  // The web request opens the feed dialog URL with its parameters in the query, plus a
  // `redirect_uri` back on pz4242 that carries the action ID.
  const std::string url = open(request);
  EXPECT_TRUE(url.starts_with("https://m.plazakit.net/v2.5/dialog/feed?")) << url;
  const Dictionary query = queryOf(url);
  EXPECT_EQ(query["display"], Value("popup"));
  EXPECT_EQ(query["to"], Value("7"));
  EXPECT_TRUE(query.contains("cipher_key"));
  const std::string redirect = *query["redirect_uri"].string();
  EXPECT_TRUE(redirect.starts_with("pz4242://bridge/feed?")) << redirect;
  EXPECT_EQ(jsonAt(queryOf(redirect), "bridge_args"), (Dictionary{{"action_id", request->actionID()}}));

  // Query items appended to the redirect come back as response parameters, with `didComplete` set
  // to true.
  EXPECT_TRUE(deliver(redirect + "&post_id=9", kBrowserSource));
  ASSERT_EQ(responses_.size(), 1u);
  EXPECT_EQ(responses_[0]->error(), nullptr);
  EXPECT_EQ(responses_[0]->responseParameters(), (Dictionary{{"post_id", "9"}, {"didComplete", true}}));
}

TEST_F(BridgeTest, WebDialogRepliesAreReadByTheirErrorCode) {
  const auto protocol = PZBridgeAPIProtocolWebV1::create();
  const std::string bridgeArgs = json(Dictionary{{"action_id", "A1"}});
  struct Case {
    const char* name;
    Dictionary query;
    std::optional<Dictionary> result;
    long long errorCode;
  };
  // A matching action returns the query without `bridge_args`, plus `didComplete`, and the 4201
  // case yields the cancel gesture. Another code becomes an error with that code. A different
  // action, or arguments that are not an object, yield nothing and no error. Arguments that are
  // not JSON give invalid argument.
  const std::vector<Case> cases = {
      {"completed",
       {{"bridge_args", bridgeArgs}, {"x", "1"}},
       Dictionary{{"x", "1"}, {"didComplete", true}},
       0},
      {"cancelled", {{"error_code", "4201"}}, Dictionary{{"completionGesture", "cancel"}}, 0},
      {"failed", {{"error_code", "190"}, {"error_message", "No."}}, std::nullopt, 190},
      {"another action", {{"bridge_args", json(Dictionary{{"action_id", "B2"}})}}, std::nullopt, 0},
      {"bridge arguments not an object", {{"bridge_args", "[1]"}}, std::nullopt, 0},
      {"bridge arguments not JSON", {{"bridge_args", "{"}}, std::nullopt, PZError::kInvalidArgument},
  };
  for (const auto& c : cases) {
    bool cancelled = true;
    std::shared_ptr<platform::Error> error;
    EXPECT_EQ(protocol->responseParametersForActionID("A1", c.query, &cancelled, &error), c.result) << c.name;
    EXPECT_EQ(error ? error->code() : 0, c.errorCode) << c.name;
  }
  std::shared_ptr<platform::Error> error;
  // Null is accepted for the cancelled flag. The error's developer message is the reply's
  // `error_message`.
  EXPECT_FALSE(protocol->responseParametersForActionID(
      "A1", Dictionary{{"error_code", "190"}, {"error_message", "No."}}, nullptr, &error));
  EXPECT_EQ(error->userInfo()[PZError::developerMessageKey()], Value("No."));
}

TEST_F(BridgeTest, AConfiguredWebDialogCarriesTheNativeFormatAndAnUnknownOneFails) {
  // The loaded configuration lists only a share dialog, so a web request for any other method
  // fails with dialog-unavailable.
  PZServerConfigurationManager::processLoadRequestResponse(
      Dictionary{{"name", "Tavolin"},
                 {"ios_dialog_configs",
                  Dictionary{{"data", Array{Dictionary{{"name", "share"}, {"url", "/dialog/share"}}}}}}},
      nullptr, kAppID);
  const auto make = [](const char* method) {
    return PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(
        PZBridgeAPIProtocolType::kWeb, "web", method, std::string(kVersion), Dictionary{{"q", "x"}}, {});
  };
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(make("invite")->requestURL(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), PZError::kDialogUnavailable);

  const auto request = make("share");
  const auto url = request->requestURL(&error);
  ASSERT_TRUE(url) << (error ? error->description() : "");
  // The configured path goes on the dialog host. The query carries the bundle ID, the redirect
  // URL, the version and the JSON arguments, while the bridge arguments carry no `app_icon`.
  EXPECT_TRUE(url->starts_with("https://m.plazakit.net/dialog/share?")) << *url;
  const Dictionary query = queryOf(*url);
  EXPECT_EQ(query["ios_bundle_id"], Value(kBundleIdentifier));
  EXPECT_EQ(query["redirect_url"], Value("pz4242://bridge/share"));
  EXPECT_EQ(query["version"], Value(kVersion));
  EXPECT_EQ(jsonAt(query, "method_args"), (Dictionary{{"q", "x"}}));
  EXPECT_EQ(jsonAt(query, "bridge_args")["action_id"], Value(request->actionID()));
  EXPECT_FALSE(jsonAt(query, "bridge_args").contains("app_icon"));
}

TEST(ContainerViewControllerTest, TheChildFillsTheContainerAndTheDelegateHearsItDisappear) {
  struct Delegate : PZContainerViewControllerDelegate {
    PZContainerViewController* seen = nullptr;
    void viewControllerDidDisappear(PZContainerViewController& controller, bool) override {
      seen = &controller;
    }
  };
  // The container's frame is set before and after the child is added, and the child's view follows
  // it to 200 by 100.
  const auto container = platform::Responder::make<PZContainerViewController>();
  container->view()->setFrame({{0, 0}, {320, 480}});
  const auto child = platform::Responder::make<platform::ViewController>();
  container->displayChildController(child);
  EXPECT_EQ(child->parentViewController(), container);
  EXPECT_EQ(child->view()->superview(), container->view());
  container->view()->setFrame({{0, 0}, {200, 100}});
  EXPECT_EQ(child->view()->frame().size.width, 200);
  EXPECT_EQ(child->view()->frame().size.height, 100);

  const auto delegate = std::make_shared<Delegate>();
  container->setDelegate(delegate);
  // An appearing transition is followed by a disappearing one. The delegate hears the
  // disappearance with the container itself as the controller.
  container->beginAppearanceTransition(true, false);
  container->endAppearanceTransition();
  container->beginAppearanceTransition(false, true);
  container->endAppearanceTransition();
  EXPECT_EQ(delegate->seen, container.get());
}

}  // namespace
}  // namespace platformkit::testing

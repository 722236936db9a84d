// The stand-in for the Zozed AZI: HTTPS on loopback, answering what the platform kit sends (the app's
// server configuration, activities posts with their multipart parts, me, permissions, token refresh, and
// batches of these), with scripted replies per path and a request log under /__admin/.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zozed {

struct ZozedOptions {
  std::string certificatePath;
  std::string keyPath;
  std::string adminToken;
};

class ZozedServer {
 public:
  explicit ZozedServer(ZozedOptions options);

  // Binds 127.0.0.1:port (0 picks a free one); returns the port, or -1.
  int bind(int port);
  bool run();
  void stop();
  bool isValid() const { return server_->is_valid(); }

 private:
  // A scripted reply for one path ("batch" for the batch itself).
  struct Script {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=UTF-8";
    bool hasBody = false;
    int delayMs = 0;
    int batchCount = -1;  // the number of batch results to send instead of one per entry
    int times = -1;       // how many requests it answers; -1 for all
  };
  struct Part {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=UTF-8";
    int delayMs = 0;
  };

  void serve(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);
  void serveAdmin(const httplib::Request& request, httplib::Response& response);
  Reply answer(const std::string& method, const std::string& path,
               const std::map<std::string, std::string>& params, const std::vector<Part>& files,
               const std::string& userAgent, bool inBatch);
  Reply serveBatch(const std::map<std::string, std::string>& fields, const std::vector<Part>& files,
                   const std::string& userAgent);
  bool takeScript(const std::string& path, Script& script);

  std::unique_ptr<httplib::SSLServer> server_;
  const std::string adminToken_;
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> log_;  // one JSON object per request
  int refreshes_ = 0;
};

}  // namespace zozed

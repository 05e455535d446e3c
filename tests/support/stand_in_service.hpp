#pragma once
// The stand-in service: a local HTTP(S) server on 127.0.0.1 that answers every endpoint of the
// makers' web service (API and site on one address) the way the real one does, decrypting each
// age upload with its own identity through the real `age` tool and answering honest receipts.
//
//   StandInService service;                      // ready when constructed
//   context.environment.set("QUORVEL_API_URL", service.url());       // a test::TestContext
//   context.environment.set("QUORVEL_RECIPIENT", service.recipient());
//   std::string key = service.sign_in();         // an approved device; write it as upload-key
//   service.script("/v1/uploads", Answer::json(429, {{"error", "busy"}}));   // one scripted answer
//   ... run the command ...
//   service.requests_to("/v1/uploads")[0].plaintext;                          // what arrived
//
// Scripted answers replace the honest answer for one request each, in the order given.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/json.hpp"

namespace quorvel::test {

using collection::Json;

enum class Fault {
  none,
  stall_before_headers,  // read the request, then send nothing until the service stops
  stall_in_body,         // send the headers and the first bytes of the body, then nothing
  drop_in_body,          // send the headers and the first bytes of the body, then close
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Above zero: the body goes out chunked, in pieces of this size with a short pause between them.
  std::size_t piece_size = 0;
  Fault fault = Fault::none;
  // Answer as the service would without a script: lets a script fail the second request only.
  bool as_usual = false;

  static Answer usual();
  static Answer json(int status, const Json& value);
  static Answer text(int status, std::string body);
  static Answer redirect(int status, std::string location);
  static Answer fail(Fault fault, int status = 200);
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::optional<std::string> plaintext;  // the decrypted upload, when it was one

  std::string header(const std::string& lower_case_name) const;
};

// One device sign-in as the service holds it.
struct SignInRecord {
  std::string code;
  std::string device_name;  // as sent to "/v1/devices/start"; the account name once approved
  std::string stage;        // "pending", "approved" or "expired"
  std::string upload_key;   // empty until approved
};

// Answers the requests under a path prefix in place of the service (see `control`).
using ControlHandler = std::function<Answer(const ReceivedRequest&)>;

struct StandInOptions {
  // Serve HTTPS with a fresh self-signed certificate that no system trusts.
  bool https = false;
};

class StandInService {
 public:
  explicit StandInService(StandInOptions options = {});
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // True from the end of the constructor until the destructor: the server takes connections and
  // can be stopped.
  bool listening() const;

  // The base address of the API and the site alike: "http://127.0.0.1:PORT" (or https).
  std::string url() const;
  // The age recipient whose identity the service decrypts uploads with.
  const std::string& recipient() const;
  // An address on which every connection is accepted and closed at once, before any reply.
  std::string dropping_url();

  // The next request to `path` gets `answer`; several calls queue answers in order.
  void script(const std::string& path, Answer answer);
  // Runs `action` once, when the next request to `path` has arrived and before it is answered, so
  // that a test can change the world in the middle of a command.
  void on_request(const std::string& path, std::function<void()> action);

  // Device sign-in. `sign_in` registers an approved device and gives its upload key; `approve` and
  // `expire` act on a sign-in that "/v1/devices/start" began, by its user code; `revoke` makes a key
  // answer 401 from then on.
  std::string sign_in(std::string name = "Test Player");
  void approve(const std::string& code, std::string name);
  void expire(const std::string& code);
  void revoke(const std::string& upload_key);

  // The reply of "/v1/my/contribution" (otherwise one made from the uploads received), and the
  // `lastSeq` that "/v1/my/preview" gives for an install.
  void set_contribution(Json reply);
  void set_last_seq(const std::string& install, std::uint64_t last_seq);

  // A collector addon release on the site: latest.json (the version as given) and its files, under
  // the version without the white space around it.
  void publish_addon(std::string version, std::vector<std::pair<std::string, std::string>> files);

  // The program's own release on the site: "/downloads/quorvel-uploader/updater.json" names the
  // version and, per platform, the package's address on this service and the signature text given;
  // each package is served at "/downloads/quorvel-uploader/{version}/{name}" with the bytes given
  // (which need not be the bytes signed). A later call replaces the release.
  struct UpdatePackage {
    std::string platform;
    std::string name;
    std::string bytes;
    std::string signature;
  };
  void publish_update(std::string version, std::vector<UpdatePackage> packages);
  // Every sign-in that "/v1/devices/start" began, oldest first.
  std::vector<SignInRecord> sign_ins() const;

  // Requests whose path begins with `prefix` are answered by `handler` and not recorded; the
  // stand-in program takes its control requests this way.
  void control(std::string prefix, ControlHandler handler);

  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests_to(std::string_view path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::test

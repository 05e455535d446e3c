/*
 * Runs an HTTP or HTTPS server on a loopback port that answers the uploader's endpoints from
 * memory. A request reaches serve() on a server thread, which tries the control handlers, then a
 * waiting action, then a scripted answer, and otherwise lets honest() work out the reply; apply()
 * turns the chosen answer into the response, faults included. Tests call the public methods from
 * their own threads, so the tables both sides use sit behind one mutex, which is released before
 * handlers and actions run. The constructor returns once the server listens, and the destructor
 * wakes stalled replies before it joins the server's thread.
 */
#include "support/stand_in_service.hpp"

#include <httplib.h>
#include <libdeflate.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "collection/ascii.hpp"
#include "collection/wdb.hpp"
#include "net/digest.hpp"
#include "scaffolding/growing_task_queue.hpp"
#include "support/age_tool.hpp"
#include "support/dropping_listener.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::test {

namespace {

using net::sha256_hex;

constexpr std::string_view kUserCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
// Serves as two limits: the largest request body the server takes, and the largest buffer
// unpack_part() tries.
constexpr std::size_t kMaxPart = 64 * 1024 * 1024;

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating NUL, so the buffer has one character more than the
  // digits, and pop_back drops it: 32 bytes give 65 characters, then 64.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

std::string random_user_code() {
  std::string code;
  for (int i = 0; i < 9; ++i) {
    // Position 4 holds the dash, so the code is four characters, a dash and four more.
    // randombytes_uniform picks an index below 32 without bias.
    code += i == 4 ? '-' : kUserCodeAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kUserCodeAlphabet.size()))];
  }
  return code;
}

// The plain chunk of a combat-log part: Base64, then gzip.
std::optional<std::string> unpack_part(const std::string& base64) {
  // An upper bound on the decoded size: four characters give three bytes, and the extra 3 covers a
  // remainder the division drops. For 10 characters that is 10 / 4 * 3 + 3 = 9 bytes.
  std::string gz(base64.size() / 4 * 3 + 3, '\0');
  std::size_t gz_size = 0;
  // Line breaks in the text are skipped. As no end pointer is passed, any other foreign character
  // makes the call fail instead of ending the data early.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(gz.data()), gz.size(), base64.data(), base64.size(), "\n",
                        &gz_size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::string plain;
  // The unpacked size is not known beforehand, so the buffer starts at four times the compressed
  // size, at least 1024 bytes, and doubles while it is too small: 1000 bytes of gzip try 4000,
  // 8000, 16000 and so on. Passing kMaxPart ends the search with no result.
  for (std::size_t capacity = std::max<std::size_t>(1024, gz_size * 4); capacity <= kMaxPart; capacity *= 2) {
    plain.resize(capacity);
    std::size_t size = 0;
    auto result = libdeflate_gzip_decompress(inflater, gz.data(), gz_size, plain.data(), plain.size(), &size);
    // Only a lack of space is worth another round; damaged data would fail the same way in a
    // larger buffer.
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) continue;
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
    plain.resize(size);
    return plain;
  }
  libdeflate_free_decompressor(inflater);
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Answer Answer::usual() {
  // A placeholder in a script: serve() takes it from the queue and answers honestly. Queued before
  // a failure, it lets one request through and makes the next one fail.
  Answer answer;
  answer.as_usual = true;
  return answer;
}

Answer Answer::json(int status, const Json& value) {
  Answer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

Answer Answer::text(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = "text/plain";
  return answer;
}

Answer Answer::redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  answer.content_type = "text/plain";
  return answer;
}

// The body is there for the faults that strike inside it: apply() announces its full length but
// sends only its beginning.
Answer Answer::fail(Fault fault, int status) {
  Answer answer;
  answer.status = status;
  answer.fault = fault;
  answer.body = R"({"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})";
  return answer;
}

// The name must be given in lower case, as serve() stores names that way. A missing header and an
// empty one both give an empty string.
std::string ReceivedRequest::header(const std::string& lower_case_name) const {
  auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::string() : found->second;
}

// ---------------------------------------------------------------------------------------------

struct StandInService::State {
  // One sign-in, from devices_start() on. The program polls with the secret, while the test
  // approves or expires it by the code. The upload key stays empty until approve() fills it.
  struct Device {
    std::string code;
    std::string secret;
    std::string name;
    std::string upload_key;
    enum class Stage { pending, approved, expired } stage = Stage::pending;
  };
  struct Release {
    std::string version;
    std::vector<std::pair<std::string, std::string>> files;
  };

  StandInOptions options;
  TempFolder dir;
  // Uploads are decrypted with this identity; its public half is what recipient() hands to the
  // test.
  AgeIdentity identity;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  // Guards the tables below that requests and tests share. The options, identity and port need no
  // lock, because they are set before the server's thread starts.
  mutable std::mutex mutex;
  std::condition_variable woken;
  bool stopping = false;
  // Answers queued by exact path. Each matching request takes the one at the front, and an empty
  // queue means an honest answer.
  std::map<std::string, std::deque<Answer>> scripts;
  std::map<std::string, std::deque<std::function<void()>>> actions;
  std::vector<ReceivedRequest> received;
  std::vector<Device> devices;
  std::map<std::string, std::string> keys;  // upload key -> device name
  std::map<std::string, std::set<std::string>> stored;  // endpoint -> digests received
  // Digests from /v1/uploads only, in order of arrival, under the key that sent them first;
  // my_contribution() counts them.
  std::map<std::string, std::vector<std::string>> uploads_by_key;
  // When set, replaces the reply that my_contribution() would work out from the uploads.
  std::optional<Json> contribution;
  std::map<std::string, std::uint64_t> last_seq;
  std::optional<Release> release;
  struct UpdateRelease {
    std::string version;
    std::vector<StandInService::UpdatePackage> packages;
  };
  std::optional<UpdateRelease> update;
  std::vector<std::pair<std::string, ControlHandler>> controls;

  std::unique_ptr<DroppingListener> dropping;

  // Call it without holding the mutex, which it locks itself and releases while it waits. The flag
  // is checked first, so a call made after the stop began returns at once. The two minutes are an
  // upper bound, should no stop come.
  void wait_until_stopped() {
    std::unique_lock lock(mutex);
    woken.wait_for(lock, std::chrono::minutes(2), [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest record;
    record.method = req.method;
    record.path = req.path;
    // A parameter given more than once keeps only its last value.
    for (const auto& [key, value] : req.params) record.query[key] = value;
    for (const auto& [key, value] : req.headers) record.headers[collection::ascii_lower(key)] = value;
    record.body = req.body;

    ControlHandler control;
    {
      std::lock_guard lock(mutex);
      for (const auto& [prefix, handler] : controls) {
        // The loop does not stop at the first match, so of several matching prefixes the one
        // registered last wins. The handler is copied so that it can run after the lock is
        // released.
        if (req.path.rfind(prefix, 0) == 0) control = handler;
      }
    }
    // Control requests end here: they are not recorded, and they use up no action or script.
    if (control) {
      apply(control(record), res);
      return;
    }

    std::optional<Answer> scripted;
    std::function<void()> action;
    {
      std::lock_guard lock(mutex);
      auto waiting = actions.find(req.path);
      if (waiting != actions.end() && !waiting->second.empty()) {
        action = std::move(waiting->second.front());
        waiting->second.pop_front();
      }
    }
    // Runs without the lock, so an action may call the service's own methods. It also runs before
    // the script is looked up, so an answer it queues for this path can serve this very request.
    if (action) action();
    {
      std::lock_guard lock(mutex);
      auto found = scripts.find(req.path);
      if (found != scripts.end() && !found->second.empty()) {
        scripted = std::move(found->second.front());
        found->second.pop_front();
      }
    }
    // An as_usual entry has left the queue by now, but falls through to the honest answer.
    if (scripted && !scripted->as_usual) {
      {
        std::lock_guard lock(mutex);
        // Recorded before the answer is applied, so that a test can see a request whose reply is
        // still stalling.
        received.push_back(std::move(record));
      }
      apply(*scripted, res);
      return;
    }
    // Comes before the recording because upload() adds the decrypted plaintext to the record.
    // Scripted requests skip this, so their record carries no plaintext.
    Answer answer = honest(record);
    {
      std::lock_guard lock(mutex);
      received.push_back(std::move(record));
    }
    apply(answer, res);
  }

  // Settles the faults first, then a body sent in pieces, then a plain one. A fault inside the
  // body therefore takes precedence over piece_size.
  void apply(const Answer& answer, httplib::Response& res) {
    if (answer.fault == Fault::stall_before_headers) {
      wait_until_stopped();
      res.status = 503;
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.fault == Fault::stall_in_body || answer.fault == Fault::drop_in_body) {
      // An empty body could not be cut short, so 64 spaces take its place.
      std::string body = answer.body.empty() ? std::string(64, ' ') : answer.body;
      bool stall = answer.fault == Fault::stall_in_body;
      // The full length is announced, but only the first 8 bytes are sent; the next call returns
      // false, which ends the connection with the body incomplete. The body must be longer than 8
      // bytes for this to show. The lambda holds its own copy, because the provider runs after
      // serve() has returned and its answer is gone.
      res.set_content_provider(body.size(), answer.content_type,
                               [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body.data(), std::min<std::size_t>(8, body.size()));
                                   return true;
                                 }
                                 if (stall) wait_until_stopped();
                                 return false;
                               });
      return;
    }
    if (answer.piece_size > 0) {
      std::string body = answer.body;
      std::size_t piece = answer.piece_size;
      // A body of 10 bytes with pieces of 4 goes out as 4, 4 and 2, with a pause of 20 ms before
      // the second and the third. At offset 10 the sink is told that the body is complete.
      res.set_chunked_content_provider(answer.content_type,
                                       [body, piece](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                                         return true;
                                       });
      return;
    }
    res.set_content(answer.body, answer.content_type);
  }

  // The name of the device whose upload key the request carries, if any.
  std::optional<std::string> signed_in(const ReceivedRequest& record) {
    const std::string authorization = record.header("authorization");
    const std::string prefix = "Bearer ";
    if (authorization.rfind(prefix, 0) != 0) return std::nullopt;
    // Takes the mutex itself, so callers must check the sign-in before they lock it.
    std::lock_guard lock(mutex);
    auto found = keys.find(authorization.substr(prefix.size()));
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }

  static Answer error(int status, const std::string& message) { return Answer::json(status, {{"error", message}}); }

  // The record is not const because upload() stores the plaintext in it. An unknown path, or a
  // known one with the wrong method, ends in 404.
  Answer honest(ReceivedRequest& record) {
    const std::string& path = record.path;
    bool post = record.method == "POST";
    if (post && path == "/v1/devices/start") return devices_start(record);
    if (post && path == "/v1/devices/poll") return devices_poll(record);
    if (record.method == "GET" && path == "/v1/devices/me") {
      auto name = signed_in(record);
      if (!name) return error(401, "unauthorized");
      return Answer::json(200, {{"name", *name}});
    }
    if (post && (path == "/v1/uploads" || path == "/v1/caches" || path == "/v1/combat-logs")) return upload(record);
    if (post && path == "/v1/feedback/client") {
      if (!signed_in(record)) return error(401, "unauthorized");
      // With exceptions turned off, malformed JSON gives a discarded value, which is no object and
      // so gets the 400 below.
      Json body = Json::parse(record.body, nullptr, false);
      if (!body.is_object() || !body.contains("message") || !body["message"].is_string()) {
        return error(400, "message is required");
      }
      return Answer::json(201, {{"id", random_hex(8)}});
    }
    if (record.method == "GET" && path == "/v1/my/contribution") return my_contribution(record);
    if (post && path == "/v1/my/preview") return my_preview(record);
    if (record.method == "GET" && path.rfind("/downloads/quorvel-collector/", 0) == 0) return download(path);
    if (record.method == "GET" && path.rfind("/downloads/quorvel-uploader/", 0) == 0) return update_download(path);
    return error(404, "not found");
  }

  Answer devices_start(const ReceivedRequest& record) {
    Json body = Json::parse(record.body, nullptr, false);
    if (!body.is_object() || !body.contains("device_name") || !body["device_name"].is_string()) {
      return error(400, "device_name is required");
    }
    Device device;
    device.code = random_user_code();
    device.secret = random_hex(32);
    device.name = body["device_name"].get<std::string>();
    std::lock_guard lock(mutex);
    devices.push_back(device);
    return Answer::json(201, {{"code", device.code}, {"device_secret", device.secret}});
  }

  Answer devices_poll(const ReceivedRequest& record) {
    Json body = Json::parse(record.body, nullptr, false);
    if (!body.is_object() || !body.contains("device_secret") || !body["device_secret"].is_string()) {
      return error(400, "device_secret is required");
    }
    std::string secret = body["device_secret"].get<std::string>();
    std::lock_guard lock(mutex);
    for (const Device& device : devices) {
      // Looked up by the secret, not by the code the user sees. An approved sign-in gives the same
      // key on each poll; it is not used up.
      if (device.secret != secret) continue;
      switch (device.stage) {
        case Device::Stage::pending: return Answer::json(200, {{"status", "pending"}});
        case Device::Stage::approved:
          return Answer::json(200, {{"status", "approved"}, {"upload_key", device.upload_key}, {"name", device.name}});
        // Leaves only the switch. The loop then finds no other match, so an expired sign-in gets
        // the same 410 as an unknown secret.
        case Device::Stage::expired: break;
      }
    }
    return error(410, "expired");
  }

  // Checks the key, then the content type, then decrypts, and files the content by its digest. A
  // refusal on the way stores no digest.
  Answer upload(ReceivedRequest& record) {
    auto name = signed_in(record);
    if (!name) return error(401, "unauthorized");
    if (record.header("content-type") != "application/age") return error(415, "expected application/age");
    auto plain = age_decrypt(identity, record.body, dir.path());
    if (!plain) return error(400, "the upload could not be decrypted");
    // Set before the part is unpacked, so a test can still inspect a combat log that is then
    // refused.
    record.plaintext = *plain;

    Json receipt = Json::object();
    std::string digest;
    if (record.path == "/v1/combat-logs") {
      auto chunk = unpack_part(*plain);
      if (!chunk) return error(400, "the part is not gzip-then-Base64 text");
      // The digest covers the unpacked chunk, so the same log compressed in another way still
      // counts as a duplicate.
      digest = sha256_hex(*chunk);
    } else {
      digest = sha256_hex(*plain);
    }
    bool created = false;
    {
      std::lock_guard lock(mutex);
      // insert() reports false for a digest already there. Duplicates are judged per endpoint and
      // across all keys, so content that one key sent is not credited to a second key that repeats
      // it.
      created = stored[record.path].insert(digest).second;
      if (record.path == "/v1/uploads" && created) {
        // Skips the 7 characters of "Bearer ", which signed_in() has already found at the start of
        // the header.
        uploads_by_key[record.header("authorization").substr(7)].push_back(digest);
      }
    }
    receipt["sha256"] = digest;
    receipt["persisted"] = true;
    receipt["created"] = created;
    if (record.path != "/v1/combat-logs") receipt["review_state"] = "pending";
    if (record.path == "/v1/uploads") receipt["trusted"] = false;
    // The number of records of each cache a bundle holds, as the page shows them; a body that is no
    // bundle is stored all the same, without counts.
    if (auto documents = record.path == "/v1/caches" ? collection::decode_cache_bundle(*plain)
                                                      : std::unexpected(std::string());
        documents) {
      Json counts = Json::object();
      for (const auto& [kind, document] : documents->items()) {
        const auto records = document.find("records");
        counts[kind] = {{"records", records != document.end() && records->is_array() ? records->size() : 0}};
      }
      receipt["counts"] = std::move(counts);
    }
    // New content gets 202 and a repeat 200, in step with the created field.
    return Answer::json(created ? 202 : 200, receipt);
  }

  Answer my_contribution(const ReceivedRequest& record) {
    if (!signed_in(record)) return error(401, "unauthorized");
    std::lock_guard lock(mutex);
    if (contribution) return Answer::json(200, *contribution);
    // A key without uploads gets an empty list here, and so a count of 0.
    const auto& digests = uploads_by_key[record.header("authorization").substr(7)];
    Json uploads = Json::object();
    for (const auto& digest : digests) uploads[digest] = {{"review_state", "pending"}};
    std::uint64_t count = digests.size();
    // Ten points an upload, with the percentage capped: 3 uploads give 30 points and 30 percent,
    // 12 give 120 points and 100 percent.
    Json standing = {{"name", "Newcomer"}, {"next_name", "Scout"}, {"next_points", 100u},
                     {"percent", std::min<std::uint64_t>(100, count * 10)}, {"points", count * 10}, {"rank", 0u}};
    return Answer::json(200, {{"rank", {{"lifetime", {{"standing", standing}}}}},
                              {"totals", {{"uploads", count}}},
                              {"uploads", uploads}});
  }

  Answer my_preview(const ReceivedRequest& record) {
    if (!signed_in(record)) return error(401, "unauthorized");
    Json body = Json::parse(record.body, nullptr, false);
    if (!body.is_object() || !body.contains("install") || !body["install"].is_string()) {
      return error(400, "install is required");
    }
    // A body with nothing but the install asks for its last sequence number, which is null until
    // set_last_seq() has named one.
    if (body.size() == 1) {
      std::lock_guard lock(mutex);
      auto found = last_seq.find(body["install"].get<std::string>());
      return Answer::json(200, {{"lastSeq", found == last_seq.end() ? Json() : Json(found->second)}});
    }
    Json counts = Json::object();
    for (const char* kind : {"bosses", "npcs", "objects", "quests", "zones"}) {
      // A kind that is missing or is no array counts as 0. The reply gives the same counts in both
      // directions.
      counts[kind] = body.contains(kind) && body[kind].is_array() ? body[kind].size() : 0;
    }
    return Answer::json(200, {{"forYou", counts}, {"toQuorvel", counts}});
  }

  Answer download(const std::string& path) {
    std::lock_guard lock(mutex);
    if (!release) return error(404, "no release");
    const std::string folder = "/downloads/quorvel-collector/";
    std::string version = release->version;
    // The folder uses the version without surrounding white space, while latest.json repeats it as
    // published: "1.4" with a line break at its end is served under 1.4/. A version of white space
    // alone becomes empty.
    version.erase(0, version.find_first_not_of(" \t\r\n"));
    version.erase(version.find_last_not_of(" \t\r\n") + 1);
    if (path == folder + "latest.json") {
      Json files = Json::array();
      for (const auto& [name, content] : release->files) files.push_back({{"name", name}, {"sha256", sha256_hex(content)}});
      return Answer::json(200, {{"files", files}, {"version", release->version}});
    }
    for (const auto& [name, content] : release->files) {
      if (path == folder + version + "/" + name) {
        Answer answer = Answer::text(200, content);
        answer.content_type = "application/octet-stream";
        return answer;
      }
    }
    return error(404, "not found");
  }

  Answer update_download(const std::string& path) {
    std::lock_guard lock(mutex);
    if (!update) return error(404, "no release");
    const std::string folder = "/downloads/quorvel-uploader/";
    if (path == folder + "updater.json") {
      Json platforms = Json::object();
      for (const auto& package : update->packages) {
        // The package's address is absolute and leads back to this server, where the loop below
        // serves it.
        platforms[package.platform] = {{"signature", package.signature},
                                       {"url", base_url() + folder + update->version + "/" + package.name}};
      }
      return Answer::json(200, {{"platforms", platforms}, {"version", update->version}});
    }
    for (const auto& package : update->packages) {
      if (path == folder + update->version + "/" + package.name) {
        Answer answer = Answer::text(200, package.bytes);
        answer.content_type = "application/octet-stream";
        return answer;
      }
    }
    return error(404, "not found");
  }

  // Takes no lock, as update_download() calls it while holding the mutex.
  std::string base_url() const {
    return std::string(options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }
};

// ---------------------------------------------------------------------------------------------

StandInService::StandInService(StandInOptions options) : state_(std::make_unique<State>()) {
  // Must come before the random keys and codes are drawn. A negative result is a failure; 1 only
  // means that the library was already started.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  State& s = *state_;
  s.options = options;
  s.identity = make_age_identity(s.dir.path());
  if (options.https) {
    auto cert = s.dir / "cert.pem";
    auto key = s.dir / "key.pem";
    // A self-signed certificate for one day. The subjectAltName names the IP address, since
    // clients that check the host look for an address there.
    auto made = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", tool_path(key), "-out", tool_path(cert), "-days", "1", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (made.exit_code != 0) throw std::runtime_error("openssl could not make a certificate: " + made.output);
    s.server = std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) throw std::runtime_error("the stand-in service could not start");
  // As many requests at once as the program sends, however many of them stall.
  s.server->new_task_queue = [] { return new scaffolding::GrowingTaskQueue(); };
  // One request per connection, so a client has to connect anew for the next one.
  s.server->set_keep_alive_max_count(1);
  s.server->set_payload_max_length(kMaxPart);
  s.server->set_tcp_nodelay(true);
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  // Binding comes before the thread starts, so the port the system chose is known to url() and to
  // the handlers from the first request on.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the stand-in service could not bind");
  // Shared with the thread, which sets it when listening ends, usually long after this constructor
  // has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  s.thread = std::thread([&s, ended] {
    s.server->listen_after_bind();
    *ended = true;
  });
  // Return only once the server listens: a stop() that came before would be lost, and the
  // destructor would then wait for a server that never stops.
  while (!s.server->is_running()) {
    if (*ended) {
      // The destructor does not run when a constructor throws, and destroying a thread that is
      // still joinable would end the process.
      s.thread.join();
      throw std::runtime_error("the stand-in service could not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The order matters: the flag and the wake-up release stalled replies, which could otherwise hold
// up the join for two minutes. The join must finish before the state goes, because the handlers
// use it.
StandInService::~StandInService() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.woken.notify_all();
  s.server->stop();
  if (s.thread.joinable()) s.thread.join();
  s.dropping.reset();
}

bool StandInService::listening() const { return state_->server->is_running(); }

std::string StandInService::url() const { return state_->base_url(); }

const std::string& StandInService::recipient() const { return state_->identity.recipient; }

// The listener is made on the first call and kept, so later calls give the same address. It is
// plain http even when the service uses https. No lock is taken here, so call it from one thread
// at a time.
std::string StandInService::dropping_url() {
  if (!state_->dropping) state_->dropping = std::make_unique<DroppingListener>();
  return "http://127.0.0.1:" + std::to_string(state_->dropping->port());
}

void StandInService::script(const std::string& path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[path].push_back(std::move(answer));
}

// Gives a valid key without the device steps, so it does not appear in sign_ins().
std::string StandInService::sign_in(std::string name) {
  std::string key = random_hex(32);
  std::lock_guard lock(state_->mutex);
  state_->keys[key] = std::move(name);
  return key;
}

// The given name replaces the one the device sent. The key goes into both the device, for the next
// poll, and the key table, which signed_in() reads. An unknown code throws.
void StandInService::approve(const std::string& code, std::string name) {
  std::lock_guard lock(state_->mutex);
  for (auto& device : state_->devices) {
    if (device.code != code) continue;
    device.stage = State::Device::Stage::approved;
    device.name = name;
    device.upload_key = random_hex(32);
    state_->keys[device.upload_key] = std::move(name);
    return;
  }
  throw std::runtime_error("no sign-in with the code " + code);
}

// Affects polling only: a key already handed out keeps working until revoke(). An unknown code is
// ignored.
void StandInService::expire(const std::string& code) {
  std::lock_guard lock(state_->mutex);
  for (auto& device : state_->devices) {
    if (device.code == code) device.stage = State::Device::Stage::expired;
  }
}

// Later requests with the key get 401, but the sign-in itself stays approved.
void StandInService::revoke(const std::string& upload_key) {
  std::lock_guard lock(state_->mutex);
  state_->keys.erase(upload_key);
}

void StandInService::set_contribution(Json reply) {
  std::lock_guard lock(state_->mutex);
  state_->contribution = std::move(reply);
}

void StandInService::set_last_seq(const std::string& install, std::uint64_t last_seq) {
  std::lock_guard lock(state_->mutex);
  state_->last_seq[install] = last_seq;
}

// Queues one action for one request to exactly this path; it runs on the server's thread, before
// the answer is chosen.
void StandInService::on_request(const std::string& path, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->actions[path].push_back(std::move(action));
}

// Replaces the earlier release as a whole, so files under the former version's folder then give
// 404.
void StandInService::publish_addon(std::string version, std::vector<std::pair<std::string, std::string>> files) {
  std::lock_guard lock(state_->mutex);
  state_->release = State::Release{std::move(version), std::move(files)};
}

void StandInService::publish_update(std::string version, std::vector<UpdatePackage> packages) {
  std::lock_guard lock(state_->mutex);
  state_->update = State::UpdateRelease{std::move(version), std::move(packages)};
}

std::vector<SignInRecord> StandInService::sign_ins() const {
  std::lock_guard lock(state_->mutex);
  std::vector<SignInRecord> records;
  for (const auto& device : state_->devices) {
    const char* stage = device.stage == State::Device::Stage::pending    ? "pending"
                        : device.stage == State::Device::Stage::approved ? "approved"
                                                                         : "expired";
    records.push_back({device.code, device.name, stage, device.upload_key});
  }
  return records;
}

void StandInService::control(std::string prefix, ControlHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->controls.emplace_back(std::move(prefix), std::move(handler));
}

// A copy in the order of recording. An honest request appears only once its answer has been worked
// out, just before it is sent.
std::vector<ReceivedRequest> StandInService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ReceivedRequest> StandInService::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ReceivedRequest> matching;
  for (const auto& request : state_->received) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

}  // namespace quorvel::test

// quorvel-stand-in: the stand-in service as a program, for the browser tests, the real-window tests
// and a person trying the program without the makers' service.
//
//   quorvel-stand-in
//
// First line on stdout: "listening on http://127.0.0.1:PORT recipient age1...". Point the program at
// it with QUORVEL_API_URL and QUORVEL_SITE_URL set to that address and QUORVEL_RECIPIENT to the
// recipient. Runs until SIGTERM or SIGINT.
//
// Control requests on the same address (JSON bodies; answers {"ok":true}, a JSON value, or 400
// with {"error": ...}):
//   GET  /_stand-in/requests      the requests the service received, oldest first
//   GET  /_stand-in/sign-ins      the device sign-ins: code, name, stage, upload_key
//   POST /_stand-in/approve       {"code", "name"}: approve a sign-in by its user code
//   POST /_stand-in/expire        {"code"}: the sign-in answers 410 from now on
//   POST /_stand-in/revoke        {"code"} or {"upload_key"}: the key answers 401 from now on
//   POST /_stand-in/sign-in       {"name"}: an approved device at once; answers {"upload_key"}
//   POST /_stand-in/contribution  the reply of "/v1/my/contribution" from now on
//   POST /_stand-in/last-seq      {"install", "lastSeq"}: what "/v1/my/preview" gives for an install
//   POST /_stand-in/addon         {"version", "files": [{"name", "content"}]}: publish an addon release
//   POST /_stand-in/update        {"version", "file", "signature"}: publish a release of the program for
//                                 this platform, its package read from the file and served as is; without
//                                 "signature", the text of the file's ".minisig" beside it
//   POST /_stand-in/script        {"path", "status", "json" | "text", "fault", "location"}: the next
//                                 request to the path gets this answer ("fault": stall_before_headers,
//                                 stall_in_body or drop_in_body; "location" makes a redirect); or
//                                 {"path", "usual": true}: the next one is answered as usual, so that
//                                 a later script hits a later request
// The connect page "/account/connect/?code=..." shows the code with an Approve button.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/json_text.hpp"
#include "platform/self_exe.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"

namespace {

using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::ReceivedRequest;
using quorvel::test::StandInService;

Answer ok() { return Answer::json(200, {{"ok", true}}); }
Answer refused(const std::string& why) { return Answer::json(400, {{"error", why}}); }

// The request's JSON object body, or its form fields as an object (the connect page's form).
Json arguments(const ReceivedRequest& request) {
  std::optional<Json> body = quorvel::net::read_json(request.body);
  if (body && body->is_object()) return *body;
  Json fields = Json::object();
  for (const auto& [key, value] : request.query) fields[key] = value;
  return fields;
}

std::string text_of(const Json& args, const char* name, std::string fallback = {}) {
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) {
    if (!fallback.empty()) return fallback;
    throw std::invalid_argument(std::string(name) + " must be a string");
  }
  return found->get<std::string>();
}

Json request_json(const ReceivedRequest& request) {
  Json query = Json::object();
  for (const auto& [key, value] : request.query) query[key] = value;
  Json headers = Json::object();
  for (const auto& [key, value] : request.headers) headers[key] = value;
  return {{"method", request.method}, {"path", request.path},    {"query", query},
          {"headers", headers},       {"body", request.body},    {"plaintext", request.plaintext ? Json(*request.plaintext) : Json()}};
}

Answer scripted_answer(const Json& args) {
  Answer answer;
  if (args.contains("usual")) {
    answer = Answer::usual();
  } else if (args.contains("location")) {
    answer = Answer::redirect(302, text_of(args, "location"));
  } else if (args.contains("text")) {
    answer = Answer::text(200, text_of(args, "text"));
  } else if (args.contains("json")) {
    answer = Answer::json(200, args["json"]);
  } else {
    answer.body = "";
  }
  if (args.contains("status")) {
    if (!args["status"].is_number_integer()) throw std::invalid_argument("status must be an integer");
    answer.status = args["status"].get<int>();
  }
  if (args.contains("fault")) {
    std::string fault = text_of(args, "fault");
    if (fault == "stall_before_headers") answer.fault = Fault::stall_before_headers;
    else if (fault == "stall_in_body") answer.fault = Fault::stall_in_body;
    else if (fault == "drop_in_body") answer.fault = Fault::drop_in_body;
    else throw std::invalid_argument("unknown fault " + fault);
  }
  return answer;
}

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Answer connect_page(const ReceivedRequest& request) {
  auto found = request.query.find("code");
  std::string code = escape_html(found == request.query.end() ? std::string() : found->second);
  Answer page = Answer::text(200,
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Connect this PC</title></head>"
      "<body><h1>Connect this PC (stand-in service)</h1><p>Code: <strong>" + code + "</strong></p>"
      "<form method=\"post\" action=\"/_stand-in/approve\"><input type=\"hidden\" name=\"code\" value=\"" + code +
      "\"><label>Name <input name=\"name\" value=\"Test Player\"></label> <button>Approve</button></form></body></html>");
  page.content_type = "text/html; charset=utf-8";
  return page;
}

Answer control(StandInService& service, const ReceivedRequest& request) {
  const std::string action = request.path.substr(std::string("/_stand-in/").size());
  try {
    if (request.method == "GET" && action == "requests") {
      Json list = Json::array();
      for (const auto& seen : service.requests()) list.push_back(request_json(seen));
      return Answer::json(200, list);
    }
    if (request.method == "GET" && action == "sign-ins") {
      Json list = Json::array();
      for (const auto& record : service.sign_ins()) {
        list.push_back({{"code", record.code}, {"name", record.device_name}, {"stage", record.stage},
                        {"upload_key", record.upload_key}});
      }
      return Answer::json(200, list);
    }
    if (request.method != "POST") return refused("unknown control " + request.method + " " + action);
    Json args = arguments(request);
    if (action == "approve") {
      service.approve(text_of(args, "code"), text_of(args, "name", "Test Player"));
      return ok();
    }
    if (action == "expire") {
      service.expire(text_of(args, "code"));
      return ok();
    }
    if (action == "revoke") {
      if (args.contains("upload_key")) {
        service.revoke(text_of(args, "upload_key"));
        return ok();
      }
      std::string code = text_of(args, "code");
      for (const auto& record : service.sign_ins()) {
        if (record.code == code && !record.upload_key.empty()) {
          service.revoke(record.upload_key);
          return ok();
        }
      }
      return refused("no approved sign-in with the code " + code);
    }
    if (action == "sign-in") {
      return Answer::json(200, {{"upload_key", service.sign_in(text_of(args, "name", "Test Player"))}});
    }
    if (action == "contribution") {
      std::optional<Json> reply = quorvel::net::read_json(request.body);
      if (!reply) return refused("the contribution must be JSON");
      service.set_contribution(std::move(*reply));
      return ok();
    }
    if (action == "last-seq") {
      if (!args.contains("lastSeq") || !args["lastSeq"].is_number_unsigned()) {
        return refused("lastSeq must be a non-negative integer");
      }
      service.set_last_seq(text_of(args, "install"), args["lastSeq"].get<std::uint64_t>());
      return ok();
    }
    if (action == "addon") {
      std::vector<std::pair<std::string, std::string>> files;
      if (!args.contains("files") || !args["files"].is_array()) return refused("files must be a list");
      for (const auto& file : args["files"]) files.emplace_back(text_of(file, "name"), text_of(file, "content"));
      service.publish_addon(text_of(args, "version"), std::move(files));
      return ok();
    }
    if (action == "update") {
      StandInService::UpdatePackage package{.platform = std::string(quorvel::platform::kUpdatePlatform),
                                            .name = "quorvel-uploader",
                                            .bytes = quorvel::test::read_file(text_of(args, "file")),
                                            .signature = args.contains("signature")
                                                             ? text_of(args, "signature")
                                                             : quorvel::test::read_file(text_of(args, "file") + ".minisig")};
      service.publish_update(text_of(args, "version"), {std::move(package)});
      return ok();
    }
    if (action == "script") {
      service.script(text_of(args, "path"), scripted_answer(args));
      return ok();
    }
  } catch (const std::exception& error) {
    return refused(error.what());
  }
  return refused("unknown control " + action);
}

}  // namespace

int main() {
  // Signals are taken by sigwait below; block them before any thread starts so none of the
  // service's threads is chosen to receive them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    StandInService service;
    service.control("/_stand-in/", [&service](const ReceivedRequest& request) { return control(service, request); });
    service.control("/account/connect/", connect_page);
    std::cout << "listening on " << service.url() << " recipient " << service.recipient() << std::endl;
    int received = 0;
    sigwait(&stop, &received);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-stand-in: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// The signing service and the manifest service, faked by one HTTPS server on 127.0.0.1 with a
// certificate of a test CA made at start. It signs claims with a test certificate chain and keeps
// what is uploaded under public URLs; each call can be told to fail instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.hpp"

namespace pryv_test {

// The four calls of the protocols: GET /signature/box_size/v1, POST /manifest/sign/v2,
// POST /manifests/v1, GET /manifests/<id>.
enum class FakeCall : std::uint8_t { BoxSize, Sign, Upload, Check };

// How the fake answers a call instead of its own answer.
struct Fault {
  enum class Kind : std::uint8_t {
    Refuse,
    Answer,
    Resize,
    HangUp,
    CutBody,
    Stall,
    RandomSignature,
    ForeignSignature,
    Echo,
  };
  Kind kind;
  int status = 200;
  std::string body;
  int length_delta = 0;

  // This status, with this body.
  static Fault refuse(int status, std::string body = {}) {
    return {Kind::Refuse, status, std::move(body)};
  }
  // 200 with this body instead of the right one.
  static Fault answer(std::string body) { return {Kind::Answer, 200, std::move(body)}; }
  // A signature `delta` bytes longer than the box size it announced.
  static Fault resize(int delta) { return {Kind::Resize, 200, {}, delta}; }
  // Random bytes of exactly the box size it announced, in place of the signature.
  static Fault random_signature() { return {Kind::RandomSignature}; }
  // A well-formed signature of the box size, by its own signer, over other claim bytes.
  static Fault foreign_signature() { return {Kind::ForeignSignature}; }
  // The connection closes without an answer.
  static Fault hang_up() { return {Kind::HangUp}; }
  // A 200 whose body stops short of its announced length.
  static Fault cut_body() { return {Kind::CutBody}; }
  // No answer until the fake ends.
  static Fault stall() { return {Kind::Stall}; }
  // This status, with the request line and headers in the body and each request header again
  // as an "x-echo-" header, as a gateway's error page shows the request it refused; the body
  // ends with a link to send it again that holds it all percent-escaped in lower case.
  static Fault echo(int status) { return {Kind::Echo, status}; }
};

struct RecordedRequest {
  FakeCall call;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  Bytes body;

  std::optional<std::string> header(std::string_view lower_name) const;
};

class FakeRemoteServices {
 public:
  struct Options {
    std::uint64_t box_size = 10240;
  };

  FakeRemoteServices();
  explicit FakeRemoteServices(Options options);
  ~FakeRemoteServices();
  FakeRemoteServices(const FakeRemoteServices&) = delete;
  FakeRemoteServices& operator=(const FakeRemoteServices&) = delete;

  // "https://127.0.0.1:<port>": the base of all three services.
  std::string base_url() const;
  // The test CA's certificate, which the server's certificate chains to.
  const std::filesystem::path& ca_file() const;
  // The DER certificates of the chain that signs claims: the signer's, then the CA's.
  std::vector<Bytes> signing_chain() const;
  std::uint64_t box_size() const;

  // Every later call of that kind is answered so, until `heal`.
  void fail(FakeCall call, Fault fault);
  void heal();
  // Every later call of that kind runs `hook` before it is answered (as a caller's side effect
  // while it waits would happen), until `heal`.
  void before_answer(FakeCall call, std::function<void()> hook);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(FakeCall call) const;
  // What an upload published at `url`.
  std::optional<Bytes> published(const std::string& url) const;

  // A settings file for the client: the fake for both deployments, this client id and the CA.
  void write_settings(const std::filesystem::path& file, std::string_view client_id) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` with every character but the unreserved ones percent-escaped, in lower case, as some
// encoders write escapes.
std::string lower_case_escaped(std::string_view text);

// "Bearer " and a token whose payload (base64url, no padding) is `payload_json`.
std::string bearer_token(std::string_view payload_json);

// A token of the deployment the fake stands for, and a manifest definition of one edit, for the
// tests that need an embed and nothing particular in it.
inline const std::string kFakeToken = bearer_token(R"({"as":"kvt-na1","sub":"u-5e2"})");
inline const std::string kEditDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

}  // namespace pryv_test

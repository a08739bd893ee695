// What each embed pays for talking to the signing service: one HTTPS exchange with the fake
// services (trusting their CA through the extra CA file), and the check of a signing answer.
// Usage: remote_costs_bench [rounds] (default 200). Prints the time per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "c2pa/claim_signature.hpp"
#include "fakes/remote_services.hpp"
#include "quelt_c2pa/remote_signer.hpp"
#include "quelt_c2pa/services.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace {

template <class F>
void time_per_call(const char* label, int rounds, F call) {
  int failed = 0;
  call();  // the first call fills what later calls share
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) failed += call() ? 0 : 1;
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-40s %10.1f us/call%s\n", label, us / rounds, failed ? "  (failures)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;

  pryv_test::FakeRemoteServices fake;
  pryv_test::TempDir dir;
  fake.write_settings(dir / "services.json", "bench-client");
  auto settings = quelt_c2pa::service_settings_from_file(dir / "services.json");
  if (!settings) return 1;
  const std::string token = pryv_test::bearer_token(R"({"as":"kvt-na1"})");
  time_per_call("HTTPS box-size query, extra CA", rounds, [&] {
    return quelt_c2pa::remote_signer::fetch_box_size(fake.base_url(), token, *settings).has_value();
  });

  pryv_test::TestPki pki;
  const std::vector<std::uint8_t> claim(2000, 0x5a);
  struct Signer {
    const char* label;
    pryv_test::KeyKind key;
    pryv_test::CoseAlg alg;
  };
  const Signer kSigners[] = {
      {"signature check, ES256", pryv_test::KeyKind::EcP256, pryv_test::CoseAlg::Es256},
      {"signature check, PS256", pryv_test::KeyKind::Rsa2048, pryv_test::CoseAlg::Ps256},
  };
  for (const auto& s : kSigners) {
    const auto signer = pki.issue({.key = s.key});
    const auto cose = pryv_test::claim_signature(pki, signer, s.alg, claim).encode();
    time_per_call(s.label, rounds * 10,
                  [&] { return c2pa::verify_claim_signature(cose, claim).has_value(); });
  }
}

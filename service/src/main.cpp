// pryv-helper: the local content-credentials service.
#include <system_error>

#include "c2pa/log.hpp"
#include "c2pa/store.hpp"
#include "embed_guard.hpp"
#include "fatal.hpp"
#include "folders.hpp"
#include "logging.hpp"
#include "platform.hpp"
#include "port.hpp"
#include "pryv_service/backend.hpp"
#include "pryv_service/http_server.hpp"
#include "pryv_service/identity.hpp"

using namespace pryv_helper;

int main() {
  auto level = logging::level_from_environment();

  auto app_data = platform::local_app_data();
  if (!app_data) fatal("Can't find home dir");
  auto log_folder = folders::log_folder(*app_data);
  if (auto ec = folders::ensure_folder(log_folder)) {
    fatal("Can't create Pryv log directory", c2pa::IoError::from_error_code(ec).fmt());
  }
  auto sink = logging::RollingFileSink::open(log_folder);
  if (!sink) fatal("rollingFile", sink.error().fmt());
  logging::install(*sink, level);

  auto log = c2pa::log::get("pryv_helper");
  log->info("Starting {}", kIdentity);
  // The soft limit a session hands its programs (1,024 on many systems) is far below what the
  // system allows a server: every waiting client takes one.
  if (auto ec = platform::raise_descriptor_limit()) {
    log->warn("the limit of open descriptors stays {}: {}", platform::descriptor_limit(),
              ec.message());
  }

  // Before any embed can start: what a killed one left is removed.
  embed_guard::sweep_unfinished(embed_guard::records_folder(*app_data));

  auto backend = make_library_backend();
  HttpServer server(*backend);
  if (auto bound = server.bind(); !bound) fatal("failed to start server", bound.error().fmt());

  std::uint16_t port = server.port() != 0 ? server.port() : 56433;
  // A file that names the service's own API as its manifest's address must not steer it.
  c2pa::refuse_remote_manifest_port(port);
  if (auto written = port::write_port_file(port); !written) {
    fatal("writing info.data", written.error().fmt());
  }
  log->info("Listening on port {} ...", port);

  server.run();
  return 0;
}

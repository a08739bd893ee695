/*
 * Builds the port record in memory and writes it over the old file; folder trouble is fatal, file
 * trouble goes back to the caller.
 */
#include "port.hpp"

#include <cstdio>
#include <string>

#include "fatal.hpp"
#include "folders.hpp"
#include "platform.hpp"

namespace pryv_helper::port {

c2pa::Result<void> write_port_file(std::uint16_t port) {
  auto app_data = platform::local_app_data();
  if (!app_data) fatal("Can't find data dir");
  auto folder = folders::data_folder(*app_data);
  if (auto ec = folders::ensure_folder(folder)) {
    fatal("Can't create Pryv data directory", c2pa::IoError::from_error_code(ec).fmt());
  }
  std::string text = "{\"port\":" + std::to_string(port) + "}";
  std::FILE* file = std::fopen((folder / "info.json").c_str(), "wb");
  if (file == nullptr) return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::last_os_error()));
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Taken before fclose, which may change errno; it is used only when the write fell short.
  auto write_error = c2pa::IoError::last_os_error();
  // Buffered bytes may not go out until fclose, so its failure counts as a failed write too.
  if (std::fclose(file) != 0 && written) {
    return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::last_os_error()));
  }
  if (!written) return c2pa::fail(c2pa::Error::from_io(write_error));
  return {};
}

}  // namespace pryv_helper::port

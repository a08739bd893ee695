// The pause points of the tests' own service binary: it stops a save at one when the asset's
// folder holds a FIFO named kPausePrefix and the point's name (or, where the folder cannot hold a
// FIFO, as on a memory card, a plain file of that name holding the path of a FIFO elsewhere),
// until a writer has opened the FIFO and closed it again. A step fails as a failing disk would
// (EIO) while the folder holds a file named kFaultPrefix and the step's name. The shipped binary
// has neither.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace pryv_test {

inline constexpr std::string_view kPausePrefix = ".pryv-helper-pause-";
inline constexpr std::string_view kFaultPrefix = ".pryv-helper-fault-";

// A pause at `step` for the assets of `folder`, through a FIFO made in `fifo_folder`; the FIFO.
std::filesystem::path pause_through(const std::filesystem::path& folder, std::string_view step,
                                    const std::filesystem::path& fifo_folder);

// The FIFO opened for writing once the service waits on it, which holds it there until the
// descriptor is closed; -1 when it never comes to it.
int hold_at_pause(const std::filesystem::path& fifo);

// The FIFO opened for writing if the service waits on it now, else -1; never waits.
int held_now(const std::filesystem::path& fifo);

// Sends `request` and kills the service, as a crash would, once the request stands at the pause
// of `fifo`; the FIFO is still there afterwards.
void kill_at_pause(ServiceProcess& service, const HttpRequest& request,
                   const std::filesystem::path& fifo);

}  // namespace pryv_test

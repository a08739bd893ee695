// The pause points of the tests' own service binary: it stops a save at one when the asset's
// folder holds a FIFO named kPausePrefix and the point's name (see set_pause), until a writer has
// opened the FIFO and closed it again. A step fails as a failing disk would (EIO) while the folder
// holds a file named kFaultPrefix and the step's name. The shipped binary has neither.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace pryv_test {

inline constexpr std::string_view kPausePrefix = ".pryv-helper-pause-";
inline constexpr std::string_view kFaultPrefix = ".pryv-helper-fault-";

// Sets the pause point `step` up for the assets in `folder` and answers the FIFO that holds it:
// in `folder` where its file system holds FIFOs, else (exFAT, FAT, a share) in `elsewhere`, named
// by a file in `folder` of the name the FIFO would have had there.
std::filesystem::path set_pause(const std::filesystem::path& folder, std::string_view step,
                                const std::filesystem::path& elsewhere);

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

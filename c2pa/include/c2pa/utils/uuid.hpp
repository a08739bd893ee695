// Random identifiers.
#pragma once

#include <string>

namespace c2pa::utils {

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace c2pa::utils

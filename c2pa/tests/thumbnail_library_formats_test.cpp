#include <gtest/gtest.h>

#include "c2pa/thumbnail.hpp"
#include "thumbnail_checks.hpp"

namespace c2pa {
namespace {}  // namespace
}  // namespace c2pa

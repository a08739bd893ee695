// Helpers shared by the XMP engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "xmpcore/XMP_Error.hpp"

namespace xmp_test {

// "" when the call returns, else the id and message of the XMP_Error it throws, as "102 Bad XML
// name", so that tables can name the outcome they expect.
template <typename Call>
std::string Outcome(Call&& call) {
  try {
    call();
    return "";
  } catch (const XMP_Error& error) {
    return std::to_string(error.GetID()) + " " + error.GetErrMsg();
  }
}

}  // namespace xmp_test

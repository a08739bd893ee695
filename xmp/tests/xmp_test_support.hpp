// Helpers shared by the XMP engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "xmpcore/XMPMeta.hpp"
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

inline XMP_Status AppendDumpText(void* data, XMP_StringPtr text, XMP_StringLen length) {
  static_cast<std::string*>(data)->append(text, length);
  return 0;
}

// The object's tree as its dump writes it.
inline std::string DumpOf(const XMPMeta& meta) {
  std::string out;
  meta.DumpTree(&AppendDumpText, &out);
  return out;
}

inline constexpr char kNS[] = "http://ns.example.com/ns/";

// Starts the core once for the test binary and registers the prefix "ns" for kNS.
class CoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XMPMeta::InitializeCore();
    XMPMeta::DeclareNamespace(kNS, "ns", nullptr, nullptr);
  }
};

}  // namespace xmp_test

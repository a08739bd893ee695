#include "xmpcore/WrapperResult.hpp"

#include <mutex>
#include <set>
#include <string>

void AssignClientString(void* clientString, XMP_StringPtr text, XMP_StringLen length) {
  static_cast<std::string*>(clientString)->assign(text, length);
}

XMP_StringPtr KeptExceptionText(XMP_StringPtr text) noexcept {
  // Standard exceptions carry a handful of distinct texts, so keeping each once stays small.
  static std::mutex keptLock;
  static std::set<std::string, std::less<>> kept;
  try {
    const std::lock_guard<std::mutex> guard(keptLock);
    return kept.emplace(text != nullptr ? text : "").first->c_str();
  } catch (...) {
    return "";
  }
}

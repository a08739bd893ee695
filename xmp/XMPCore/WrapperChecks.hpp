// The argument checks of the client wrappers. They run before the core is called, so that a
// failed check leaves the object untouched.
#pragma once

#include "xmpcore/WrapperResult.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

// A wrapper's body under the object's lock, held for the whole core operation.
template <typename Body>
void Locked(XMPMeta* xmpRef, bool forWriting, WrapperResult* wResult, Body&& body) {
  RunWrapped(wResult, [&] {
    if (xmpRef == nullptr) throw XMP_Error(kXMPErr_BadParam, "Output XMP pointer is null");
    XMP_SharedLock::Guard guard(xmpRef->lock, forWriting);
    body(*xmpRef);
  });
}

inline constexpr bool kRead = false;
inline constexpr bool kWrite = true;

inline void CheckText(XMP_StringPtr text, XMP_Int32 id, XMP_StringPtr message) {
  if (text == nullptr || *text == 0) throw XMP_Error(id, message);
}

inline void CheckSchema(XMP_StringPtr schemaNS) {
  CheckText(schemaNS, kXMPErr_BadSchema, "Empty schema namespace URI");
}

inline void CheckArrayName(XMP_StringPtr arrayName) {
  CheckText(arrayName, kXMPErr_BadXPath, "Empty array name");
}

inline void CheckStructAndField(XMP_StringPtr structName, XMP_StringPtr fieldNS,
                                XMP_StringPtr fieldName) {
  CheckText(structName, kXMPErr_BadXPath, "Empty struct name");
  CheckText(fieldNS, kXMPErr_BadSchema, "Empty field namespace URI");
  CheckText(fieldName, kXMPErr_BadXPath, "Empty field name");
}

inline void CheckSpecificLang(XMP_StringPtr specificLang) {
  CheckText(specificLang, kXMPErr_BadParam, "Empty specific language");
}

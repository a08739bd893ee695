/*
 * Wraps a reference-counted XMPMeta object in a C++ class whose methods forward to flat MetaApi_
 * functions. A call normally travels as a lambda through CallWrapper, which supplies a
 * WrapperResult and returns it; the method then picks out int32Result or ptrResult, or drops it.
 * The state held here is the xmpRef_ pointer, and copies of a TXMPMeta share one XMPMeta, so a
 * write through one copy shows in the others, while Clone asks the API for a new object. Releases
 * bypass CallWrapper and ignore their result. Strings come back through the AssignClientString
 * callback, and client error callbacks run behind an exception barrier.
 */
#include "xmpcore/TXMPMeta.hpp"

#include "xmpcore/MetaApi.hpp"

namespace {

// Turns the integer result into a bool: 0 gives false, and 1 or any other non-zero value,
// negatives included, gives true.
bool Found(const WrapperResult& wResult) { return wResult.int32Result != 0; }

}  // namespace

// Stores the pointer from MetaApi_New without calling MetaApi_AddRef, so the reference that the
// destructor later releases is the one that came with the new object.
TXMPMeta::TXMPMeta()
    : xmpRef_(
          static_cast<XMPMeta*>(CallWrapper([](WrapperResult* r) { MetaApi_New(r); }).ptrResult)) {}

// The object is complete once the delegated constructor returns, so a failed parse releases it
// through the destructor.
TXMPMeta::TXMPMeta(XMP_StringPtr buffer, XMP_StringLen length) : TXMPMeta() {
  // Passes 0, so no option bits are set. To parse with options, construct an empty object and call
  // ParsePacketText on it.
  ParsePacketText(buffer, length, 0);
}

// Takes its own reference, so the caller's claim on xmpRef is left as it was. This constructor
// does not delegate, so if the body throws, the destructor does not run and no reference is
// released that was never taken.
TXMPMeta::TXMPMeta(XMPMeta* xmpRef) : xmpRef_(xmpRef) {
  CallWrapper([&](WrapperResult* r) { MetaApi_AddRef(xmpRef_, r); });
}

// Shares the original's XMPMeta and adds a reference instead of duplicating the data.
TXMPMeta::TXMPMeta(const TXMPMeta& original) : TXMPMeta(original.xmpRef_) {}

TXMPMeta& TXMPMeta::operator=(const TXMPMeta& rhs) {
  // Kept aside because xmpRef_ is overwritten before the old object is released.
  XMPMeta* const oldRef = xmpRef_;
  // The new reference must be taken before the old one is dropped. On self-assignment with a count
  // of 1, this order goes 1, 2, 1; releasing first would reach 0 and leave AddRef working on a
  // dead object. If this call throws, xmpRef_ is still unchanged.
  CallWrapper([&](WrapperResult* r) { MetaApi_AddRef(rhs.xmpRef_, r); });
  xmpRef_ = rhs.xmpRef_;
  WrapperResult ignored;
  MetaApi_Release(oldRef, &ignored);
  return *this;
}

TXMPMeta::~TXMPMeta() {
  WrapperResult ignored;
  // Called directly, not through CallWrapper, because an exception leaving a destructor ends the
  // program. An error reported in the result is dropped.
  MetaApi_Release(xmpRef_, &ignored);
}

bool TXMPMeta::InitializeCore() {
  return Found(CallWrapper([](WrapperResult* r) { MetaApi_InitializeCore(r); }));
}

// Uses no xmpRef_, so the call is not tied to one metadata object.
bool TXMPMeta::DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                                std::string* registeredPrefix) {
  return Found(CallWrapper([&](WrapperResult* r) {
    // The API gets the address of the caller's string together with AssignClientString, the
    // function used to fill it. The other string outputs in this class work the same way.
    MetaApi_DeclareNamespace(namespaceURI, suggestedPrefix, registeredPrefix, &AssignClientString,
                             r);
  }));
}

bool TXMPMeta::ReadProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, std::string* propValue,
                            XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadProperty(xmpRef_, schemaNS, propName, propValue, options, &AssignClientString, r);
  }));
}

// itemIndex is forwarded unchanged; there is no range check or base adjustment at this level.
bool TXMPMeta::ReadArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                             std::string* itemValue, XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadArrayItem(xmpRef_, schemaNS, arrayName, itemIndex, itemValue, options,
                          &AssignClientString, r);
  }));
}

bool TXMPMeta::ReadStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                               XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                               std::string* fieldValue, XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadStructField(xmpRef_, schemaNS, structName, fieldNS, fieldName, fieldValue, options,
                            &AssignClientString, r);
  }));
}

bool TXMPMeta::ReadQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                             XMP_StringPtr qualName, std::string* qualValue,
                             XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadQualifier(xmpRef_, schemaNS, propName, qualNS, qualName, qualValue, options,
                          &AssignClientString, r);
  }));
}

// Has two string outputs, actualLang and itemValue, and both are served by the single
// AssignClientString callback.
bool TXMPMeta::ReadLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                                 XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                 std::string* actualLang, std::string* itemValue,
                                 XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadLocalizedText(xmpRef_, schemaNS, altTextName, genericLang, specificLang, actualLang,
                              itemValue, options, &AssignClientString, r);
  }));
}

// The typed reads need no string callback, since the API receives a plain pointer to the caller's
// variable.
bool TXMPMeta::ReadProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool* propValue,
                                 XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadProperty_Bool(xmpRef_, schemaNS, propName, propValue, options, r);
  }));
}

bool TXMPMeta::ReadProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                XMP_Int32* propValue, XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadProperty_Int(xmpRef_, schemaNS, propName, propValue, options, r);
  }));
}

bool TXMPMeta::ReadProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                  XMP_Int64* propValue, XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadProperty_Int64(xmpRef_, schemaNS, propName, propValue, options, r);
  }));
}

bool TXMPMeta::ReadProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 DateTimeRecord* propValue, XMP_OptionBits* options) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_ReadProperty_Date(xmpRef_, schemaNS, propName, propValue, options, r);
  }));
}

// The write methods return nothing and discard the WrapperResult, so a failure reaches the caller
// only as an exception out of CallWrapper.
void TXMPMeta::WriteProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                             XMP_StringPtr propValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

void TXMPMeta::WriteProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool propValue,
                                  XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty_Bool(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

// The argument is narrowed to 32 bits before the body runs: 3000000000 would arrive as
// -1294967296. Use WriteProperty_Int64 for values above 2147483647.
void TXMPMeta::WriteProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_Int32 propValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty_Int(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

void TXMPMeta::WriteProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                   XMP_Int64 propValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty_Int64(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

// Despite the name, the value stays a double all the way to the API call.
void TXMPMeta::WriteProperty_Float(XMP_StringPtr schemaNS, XMP_StringPtr propName, double propValue,
                                   XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty_Float(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

void TXMPMeta::WriteProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                  const DateTimeRecord& propValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteProperty_Date(xmpRef_, schemaNS, propName, propValue, options, r);
  });
}

void TXMPMeta::WriteStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                                XMP_StringPtr fieldValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteStructField(xmpRef_, schemaNS, structName, fieldNS, fieldName, fieldValue, options,
                             r);
  });
}

void TXMPMeta::WriteLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                                  XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                  XMP_StringPtr itemValue, XMP_OptionBits options) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_WriteLocalizedText(xmpRef_, schemaNS, altTextName, genericLang, specificLang, itemValue,
                               options, r);
  });
}

// arrayOptions applies to the array and itemOptions to the new item. Both have the same type, so
// swapping them compiles without complaint.
void TXMPMeta::AddArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                            XMP_OptionBits arrayOptions, XMP_StringPtr itemValue,
                            XMP_OptionBits itemOptions) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_AddArrayItem(xmpRef_, schemaNS, arrayName, arrayOptions, itemValue, itemOptions, r);
  });
}

void TXMPMeta::RemoveProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) {
  CallWrapper([&](WrapperResult* r) { MetaApi_RemoveProperty(xmpRef_, schemaNS, propName, r); });
}

void TXMPMeta::RemoveLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                                   XMP_StringPtr genericLang, XMP_StringPtr specificLang) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_RemoveLocalizedText(xmpRef_, schemaNS, altTextName, genericLang, specificLang, r);
  });
}

bool TXMPMeta::HasProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) const {
  return Found(
      CallWrapper([&](WrapperResult* r) { MetaApi_HasProperty(xmpRef_, schemaNS, propName, r); }));
}

bool TXMPMeta::HasArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                            XMP_Index itemIndex) const {
  return Found(CallWrapper(
      [&](WrapperResult* r) { MetaApi_HasArrayItem(xmpRef_, schemaNS, arrayName, itemIndex, r); }));
}

bool TXMPMeta::HasStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                              XMP_StringPtr fieldNS, XMP_StringPtr fieldName) const {
  return Found(CallWrapper([&](WrapperResult* r) {
    MetaApi_HasStructField(xmpRef_, schemaNS, structName, fieldNS, fieldName, r);
  }));
}

// Uses int32Result as a number instead of passing it through Found, so 3 comes back as 3 and not
// as true.
XMP_Index TXMPMeta::ArrayItemCount(XMP_StringPtr schemaNS, XMP_StringPtr arrayName) const {
  return static_cast<XMP_Index>(CallWrapper([&](WrapperResult* r) {
                                  MetaApi_ArrayItemCount(xmpRef_, schemaNS, arrayName, r);
                                }).int32Result);
}

// xmpRef_ keeps pointing at the same object, so other TXMPMeta copies sharing it see the cleared
// tree too.
void TXMPMeta::ClearTree() {
  CallWrapper([&](WrapperResult* r) { MetaApi_ClearTree(xmpRef_, r); });
}

TXMPMeta TXMPMeta::Clone(XMP_OptionBits options) const {
  auto* clone = static_cast<XMPMeta*>(
      CallWrapper([&](WrapperResult* r) { MetaApi_Clone(xmpRef_, options, r); }).ptrResult);
  // Goes through the pointer constructor, which adds a reference, unlike the default constructor,
  // which keeps the pointer from MetaApi_New as it is.
  return TXMPMeta(clone);
}

void TXMPMeta::ParsePacketText(XMP_StringPtr buffer, XMP_StringLen length, XMP_OptionBits options) {
  CallWrapper(
      [&](WrapperResult* r) { MetaApi_ParsePacketText(xmpRef_, buffer, length, options, r); });
}

void TXMPMeta::SerializePacket(std::string* packet, XMP_OptionBits options,
                               XMP_StringLen padding) const {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_SerializePacket(xmpRef_, packet, options, padding, &AssignClientString, r);
  });
}

// Registers ErrorCallbackWrapper as the function to call and hands over clientProc and context as
// data for it. The registration is made on the shared XMPMeta, not on this wrapper, so context
// must stay valid for as long as that object can report errors, which may outlast this TXMPMeta.
void TXMPMeta::InstallErrorCallback(XMPMeta_ErrorCallbackProc clientProc, void* context,
                                    XMP_Uns32 limit) {
  CallWrapper([&](WrapperResult* r) {
    MetaApi_InstallErrorCallback(xmpRef_, &ErrorCallbackWrapper, clientProc, context, limit, r);
  });
}

// Forwards a reported error to the client's function, moving context to the front of the argument
// list. clientProc is called without a null check, so it must be a real function by this point.
bool TXMPMeta::ErrorCallbackWrapper(XMPMeta_ErrorCallbackProc clientProc, void* context,
                                    XMP_ErrorSeverity severity, XMP_Int32 id,
                                    XMP_StringPtr message) {
  try {
    return clientProc(context, severity, id, message);
  } catch (...) {
    // An exception from client code stops here instead of unwinding into the API code that made
    // the call. It is reported as false, the same answer as a client that returned false itself.
    return false;
  }
}

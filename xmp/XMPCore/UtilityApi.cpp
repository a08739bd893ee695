/*
 * Stands between the client-side calls and XMPUtils: it checks or defaults the arguments, takes
 * the locks, calls the core and hands the answer back. Calls on one object go through Locked,
 * calls on two through LockedPair, and those without an object through GiveConverted or RunWrapped
 * alone. Text is first built in local strings and reaches the client's setter only after the core
 * call has returned, so a throw in the core leaves the client's string as it was. Numbers go into
 * wResult instead, signed ones as unsigned values that the client casts back.
 */
#include <optional>

#include "XMPCore/WrapperChecks.hpp"
#include "xmpcore/MetaApi.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

// Two objects are locked the written one first; one object named twice is locked once, for
// writing.
template <typename Body>
void LockedPair(XMPMetaRef written, XMPMetaRef read, WrapperResult* wResult, Body&& body) {
  RunWrapped(wResult, [&] {
    // Tested before the first guard is built, because that guard already reads written->lock.
    if (written == nullptr) throw XMP_Error(kXMPErr_BadParam, "Output XMP pointer is null");
    XMP_SharedLock::Guard writeGuard(written->lock, true);
    // The optional lets the second guard be left out and still live until the body ends. A read
    // lock requested on an object that this thread already holds for writing could block forever.
    // Being built last, this guard is released first.
    std::optional<XMP_SharedLock::Guard> readGuard;
    if (read != written) readGuard.emplace(read->lock, false);
    body();
  });
}

// For texts the client may leave out. Required ones go through CheckText and the checks built on
// it, which reject null and empty alike.
XMP_StringPtr OrEmpty(XMP_StringPtr text) { return text != nullptr ? text : ""; }

// The length goes along with the bytes, so the setter need not look for a closing NUL. The pointer
// is good only during the call, so a setter has to copy the text, as AssignClientString does.
void GiveText(const std::string& text, void* client, SetClientStringProc setter) {
  GiveString(client, text.data(), static_cast<XMP_StringLen>(text.size()), setter);
}

// A wrapper whose result is one text; the conversion may check its arguments first.
template <typename Convert>
void GiveConverted(void* client, SetClientStringProc setter, WrapperResult* wResult,
                   Convert&& convert) {
  RunWrapped(wResult, [&] {
    std::string out;
    // The conversion makes its argument checks in here, inside RunWrapped, so that their errors
    // take the same way as those of the core.
    convert(&out);
    GiveText(out, client, setter);
  });
}

void CheckDate(const DateTimeRecord* date) {
  if (date == nullptr) throw XMP_Error(kXMPErr_BadParam, "Null output date");
}

void CheckValueText(XMP_StringPtr text) { CheckText(text, kXMPErr_BadParam, "Empty string value"); }

}  // namespace

void UtilityApi_MergeTemplate(XMPMetaRef workingXMP, XMPMetaRef templateXMP, XMP_OptionBits options,
                              WrapperResult* wResult) {
  LockedPair(workingXMP, templateXMP, wResult,
             [&] { XMPUtils::MergeTemplate(workingXMP, *templateXMP, options); });
}

void UtilityApi_CopySubtree(XMPMetaRef source, XMPMetaRef dest, XMP_StringPtr sourceNS,
                            XMP_StringPtr sourceRoot, XMP_StringPtr destNS, XMP_StringPtr destRoot,
                            XMP_OptionBits options, WrapperResult* wResult) {
  LockedPair(dest, source, wResult, [&] {
    // Both objects are already locked here, but the core has not been called, so a failed check
    // changes neither tree.
    CheckText(sourceNS, kXMPErr_BadSchema, "Empty source schema URI");
    CheckText(sourceRoot, kXMPErr_BadXPath, "Empty source root name");
    // A null destination means "same as the source": with sourceRoot "dc:title" and both
    // destination arguments null, the copy goes to dc:title in dest. Only null is replaced; an
    // empty string is passed on as it is.
    XMPUtils::CopySubtree(*source, dest, sourceNS, sourceRoot, destNS ? destNS : sourceNS,
                          destRoot ? destRoot : sourceRoot, options);
  });
}

void UtilityApi_DropProperties(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               XMP_OptionBits options, WrapperResult* wResult) {
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta&) {
    // Namespace and name are both optional here: null goes on as an empty text, where the array
    // calls would throw.
    XMPUtils::DropProperties(xmpRef, OrEmpty(schemaNS), OrEmpty(propName), options);
  });
}

void UtilityApi_JoinArrayItems(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                               XMP_StringPtr separator, XMP_StringPtr quotes,
                               XMP_OptionBits options, void* catedStr, SetClientStringProc setter,
                               WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta&) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    std::string joined;
    // Null selects the defaults, a semicolon with a space between items and a double quote around
    // them. An empty string is not null and so replaces the default.
    XMPUtils::JoinArrayItems(*xmpRef, schemaNS, arrayName, separator ? separator : "; ",
                             quotes ? quotes : "\"", options, &joined);
    // The setter runs while the read lock is still held, so it must not call back into something
    // that writes to this object.
    GiveText(joined, catedStr, setter);
  });
}

void UtilityApi_SplitArrayItems(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                XMP_OptionBits options, XMP_StringPtr catedStr,
                                WrapperResult* wResult) {
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta&) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    // Only the namespace and the array name must hold text; a null catedStr is handed over as an
    // empty one.
    XMPUtils::SplitArrayItems(xmpRef, schemaNS, arrayName, options, OrEmpty(catedStr));
  });
}

void UtilityApi_MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                  XMP_Index itemIndex, void* fullPath, SetClientStringProc setter,
                                  WrapperResult* wResult) {
  GiveConverted(fullPath, setter, wResult, [&](std::string* path) {
    // A path is composed from names alone, so there is no object to lock.
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    XMPUtils::MakeArrayItemPath(schemaNS, arrayName, itemIndex, path);
  });
}

void UtilityApi_MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                    XMP_StringPtr fieldNS, XMP_StringPtr fieldName, void* fullPath,
                                    SetClientStringProc setter, WrapperResult* wResult) {
  GiveConverted(fullPath, setter, wResult, [&](std::string* path) {
    CheckSchema(schemaNS);
    CheckStructAndField(structName, fieldNS, fieldName);
    XMPUtils::MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, path);
  });
}

void UtilityApi_SplitPacketForJPEG(XMPMetaRef xmpRef, void* stdStr, void* extStr, void* digestStr,
                                   SetClientStringProc setter, WrapperResult* wResult) {
  // Serialising normalises alt-text arrays in the tree, so it writes.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta&) {
    // All three texts are complete before the first is handed over, so a failure in the core
    // leaves every one of the client's strings unchanged.
    std::string standard, extended, digest;
    XMPUtils::SplitPacketForJPEG(xmpRef, &standard, &extended, &digest);
    GiveText(standard, stdStr, setter);
    GiveText(extended, extStr, setter);
    GiveText(digest, digestStr, setter);
  });
}

void UtilityApi_JoinExtendedXMP(XMPMetaRef fullXMP, XMPMetaRef extendedXMP,
                                WrapperResult* wResult) {
  LockedPair(fullXMP, extendedXMP, wResult, [&] {
    // LockedPair accepts one object named twice, so a call that needs two different ones must test
    // for it itself. Otherwise the object would be changed while it is also being read as the
    // extended part.
    if (fullXMP == extendedXMP) {
      throw XMP_Error(kXMPErr_BadParam, "Full and extended XMP pointers match");
    }
    XMPUtils::JoinExtendedXMP(fullXMP, *extendedXMP);
  });
}

void UtilityApi_CompareDates(const DateTimeRecord& left, const DateTimeRecord& right,
                             WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    // The conversion to unsigned is modular, so a negative order keeps its bits and the client's
    // cast restores it.
    wResult->int32Result = static_cast<XMP_Uns32>(XMPUtils::CompareDates(left, right));
  });
}

void UtilityApi_BoolToText(bool value, void* text, SetClientStringProc setter,
                           WrapperResult* wResult) {
  GiveConverted(text, setter, wResult, [&](std::string* out) { XMPUtils::BoolToText(value, out); });
}

void UtilityApi_IntToText(XMP_Int32 value, XMP_StringPtr format, void* text,
                          SetClientStringProc setter, WrapperResult* wResult) {
  // The format is optional, so null is replaced before the core sees it.
  GiveConverted(text, setter, wResult,
                [&](std::string* out) { XMPUtils::IntToText(value, OrEmpty(format), out); });
}

void UtilityApi_Int64ToText(XMP_Int64 value, XMP_StringPtr format, void* text,
                            SetClientStringProc setter, WrapperResult* wResult) {
  GiveConverted(text, setter, wResult,
                [&](std::string* out) { XMPUtils::Int64ToText(value, OrEmpty(format), out); });
}

void UtilityApi_FloatToText(double value, XMP_StringPtr format, void* text,
                            SetClientStringProc setter, WrapperResult* wResult) {
  GiveConverted(text, setter, wResult,
                [&](std::string* out) { XMPUtils::FloatToText(value, OrEmpty(format), out); });
}

void UtilityApi_DateToText(const DateTimeRecord& value, void* text, SetClientStringProc setter,
                           WrapperResult* wResult) {
  GiveConverted(text, setter, wResult, [&](std::string* out) { XMPUtils::DateToText(value, out); });
}

void UtilityApi_TextToBool(XMP_StringPtr text, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    // An empty or null text is an error here and is not taken as false.
    CheckValueText(text);
    wResult->int32Result = XMPUtils::TextToBool(text);
  });
}

void UtilityApi_TextToInt(XMP_StringPtr text, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckValueText(text);
    wResult->int32Result = static_cast<XMP_Uns32>(XMPUtils::TextToInt(text));
  });
}

void UtilityApi_TextToInt64(XMP_StringPtr text, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckValueText(text);
    wResult->int64Result = static_cast<XMP_Uns64>(XMPUtils::TextToInt64(text));
  });
}

void UtilityApi_TextToDate(XMP_StringPtr text, DateTimeRecord* value, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckDate(value);
    // Unlike the number conversions, this one does not refuse a null text but passes it on as
    // empty. Only the output record is required, since the core writes through it.
    XMPUtils::TextToDate(OrEmpty(text), value);
  });
}

void UtilityApi_ToUTCTime(DateTimeRecord* time, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckDate(time);
    // The record is input and output at once: the converted time replaces the one passed in.
    XMPUtils::ToUTCTime(time);
  });
}

void UtilityApi_CurrentTime(DateTimeRecord* time, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckDate(time);
    XMPUtils::CurrentTime(time);
  });
}

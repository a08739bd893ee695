/*
 * Passes the client's utility calls on to the UtilityApi functions and brings their answers back.
 * Each method wraps one such call in a lambda for CallWrapper, which supplies the WrapperResult
 * that the called function is given. A TXMPMeta goes across as its internal reference, and an
 * output string as an untyped pointer paired with AssignClientString, which writes the text back.
 * Numeric and boolean answers are read from the integer fields of the record that CallWrapper
 * returns. Where CheckOutput is used, it runs before CallWrapper, so a null target throws before
 * the wrapped call begins.
 */
#include "xmpcore/TXMPUtility.hpp"

#include "xmpcore/MetaApi.hpp"

namespace {

// Maps a null client object to a null reference, so that the null test in the called wrapper
// decides the outcome and no member is called on null.
XMPMeta* RefOf(const TXMPMeta* meta) { return meta != nullptr ? meta->GetInternalRef() : nullptr; }

// Throws on the client side, outside CallWrapper, so the message can name the role the argument
// has in the calling method.
void CheckOutput(const TXMPMeta* meta, XMP_StringPtr message) {
  if (meta == nullptr) throw XMP_Error(kXMPErr_BadParam, message);
}

}  // namespace

void TXMPUtility::MergeTemplate(TXMPMeta* workingXMP, const TXMPMeta& templateXMP,
                                XMP_OptionBits options) {
  CheckOutput(workingXMP, "Null working SXMPMeta pointer");
  // The lambda holds the arguments by reference, so it must run before this method returns and
  // must not be stored.
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_MergeTemplate(RefOf(workingXMP), RefOf(&templateXMP), options, r);
  });
}

void TXMPUtility::CopySubtree(const TXMPMeta& source, TXMPMeta* dest, XMP_StringPtr sourceNS,
                              XMP_StringPtr sourceRoot, XMP_StringPtr destNS,
                              XMP_StringPtr destRoot, XMP_OptionBits options) {
  CheckOutput(dest, "Null output SXMPMeta pointer");
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_CopySubtree(RefOf(&source), RefOf(dest), sourceNS, sourceRoot, destNS, destRoot,
                           options, r);
  });
}

void TXMPUtility::DropProperties(TXMPMeta* xmpObj, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_OptionBits options) {
  CheckOutput(xmpObj, "Null output SXMPMeta pointer");
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_DropProperties(RefOf(xmpObj), schemaNS, propName, options, r);
  });
}

void TXMPUtility::JoinArrayItems(const TXMPMeta& xmpObj, XMP_StringPtr schemaNS,
                                 XMP_StringPtr arrayName, XMP_StringPtr separator,
                                 XMP_StringPtr quotes, XMP_OptionBits options,
                                 std::string* catedStr) {
  CallWrapper([&](WrapperResult* r) {
    // catedStr travels as void* beside &AssignClientString, which casts it back to std::string*.
    // The two must stay paired: with another type behind the pointer, that cast would be undefined
    // behaviour.
    UtilityApi_JoinArrayItems(RefOf(&xmpObj), schemaNS, arrayName, separator, quotes, options,
                              catedStr, &AssignClientString, r);
  });
}

void TXMPUtility::SplitArrayItems(TXMPMeta* xmpObj, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                  XMP_OptionBits options, XMP_StringPtr catedStr) {
  CheckOutput(xmpObj, "Null output SXMPMeta pointer");
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_SplitArrayItems(RefOf(xmpObj), schemaNS, arrayName, options, catedStr, r);
  });
}

void TXMPUtility::MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                    XMP_Index itemIndex, std::string* fullPath) {
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_MakeArrayItemPath(schemaNS, arrayName, itemIndex, fullPath, &AssignClientString, r);
  });
}

void TXMPUtility::MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                      XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                                      std::string* fullPath) {
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, fullPath,
                                   &AssignClientString, r);
  });
}

void TXMPUtility::SplitPacketForJPEG(const TXMPMeta& xmpObj, std::string* stdStr,
                                     std::string* extStr, std::string* digestStr) {
  CallWrapper([&](WrapperResult* r) {
    // One setter serves all three outputs; it is called once for each, with that output's own
    // pointer.
    UtilityApi_SplitPacketForJPEG(RefOf(&xmpObj), stdStr, extStr, digestStr, &AssignClientString,
                                  r);
  });
}

void TXMPUtility::JoinExtendedXMP(TXMPMeta* fullXMP, const TXMPMeta& extendedXMP) {
  // A null fullXMP becomes a null reference in RefOf, and LockedPair then reports it as
  // kXMPErr_BadParam before it takes a lock.
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_JoinExtendedXMP(RefOf(fullXMP), RefOf(&extendedXMP), r);
  });
}

int TXMPUtility::CompareDates(const DateTimeRecord& left, const DateTimeRecord& right) {
  // The wrapper stores the signed order in an unsigned field. The cast regains the sign: -1 is
  // carried as 4294967295 and comes back as -1.
  return static_cast<XMP_Int32>(
      CallWrapper([&](WrapperResult* r) { UtilityApi_CompareDates(left, right, r); }).int32Result);
}

void TXMPUtility::BoolToText(bool value, std::string* text) {
  CallWrapper(
      [&](WrapperResult* r) { UtilityApi_BoolToText(value, text, &AssignClientString, r); });
}

void TXMPUtility::IntToText(XMP_Int32 value, XMP_StringPtr format, std::string* text) {
  CallWrapper(
      [&](WrapperResult* r) { UtilityApi_IntToText(value, format, text, &AssignClientString, r); });
}

void TXMPUtility::Int64ToText(XMP_Int64 value, XMP_StringPtr format, std::string* text) {
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_Int64ToText(value, format, text, &AssignClientString, r);
  });
}

void TXMPUtility::FloatToText(double value, XMP_StringPtr format, std::string* text) {
  CallWrapper([&](WrapperResult* r) {
    UtilityApi_FloatToText(value, format, text, &AssignClientString, r);
  });
}

void TXMPUtility::DateToText(const DateTimeRecord& value, std::string* text) {
  CallWrapper(
      [&](WrapperResult* r) { UtilityApi_DateToText(value, text, &AssignClientString, r); });
}

bool TXMPUtility::TextToBool(XMP_StringPtr text) {
  // The wrapper stores true as 1 and false as 0, and the comparison turns that into a bool again.
  return CallWrapper([&](WrapperResult* r) { UtilityApi_TextToBool(text, r); }).int32Result != 0;
}

XMP_Int32 TXMPUtility::TextToInt(XMP_StringPtr text) {
  return static_cast<XMP_Int32>(
      CallWrapper([&](WrapperResult* r) { UtilityApi_TextToInt(text, r); }).int32Result);
}

XMP_Int64 TXMPUtility::TextToInt64(XMP_StringPtr text) {
  // A 64-bit value has a field of its own in the record, since int32Result would lose its upper
  // half.
  return static_cast<XMP_Int64>(
      CallWrapper([&](WrapperResult* r) { UtilityApi_TextToInt64(text, r); }).int64Result);
}

void TXMPUtility::TextToDate(XMP_StringPtr text, DateTimeRecord* value) {
  // A date needs no setter: the record is passed by pointer and filled in directly by the core.
  CallWrapper([&](WrapperResult* r) { UtilityApi_TextToDate(text, value, r); });
}

void TXMPUtility::ToUTCTime(DateTimeRecord* time) {
  CallWrapper([&](WrapperResult* r) { UtilityApi_ToUTCTime(time, r); });
}

void TXMPUtility::CurrentTime(DateTimeRecord* time) {
  CallWrapper([&](WrapperResult* r) { UtilityApi_CurrentTime(time, r); });
}

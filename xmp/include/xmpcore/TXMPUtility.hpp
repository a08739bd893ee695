// The client's static utilities: tree merges and copies, array text, path composers, JPEG
// packaging and value conversions, each through one wrapper.
#pragma once

#include <string>

#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Const.hpp"

// Turns client objects and std::string outputs into calls on the core, keeping no state of its
// own: everything a method works on arrives as an argument. Objects taken by const reference are
// sources, while those taken by pointer are changed or filled. The array, path and text methods
// mostly come in opposite pairs.
class TXMPUtility {
 public:
  static void MergeTemplate(TXMPMeta* workingXMP, const TXMPMeta& templateXMP,
                            XMP_OptionBits options);
  // A null destination namespace or root takes the source's.
  static void CopySubtree(const TXMPMeta& source, TXMPMeta* dest, XMP_StringPtr sourceNS,
                          XMP_StringPtr sourceRoot, XMP_StringPtr destNS = nullptr,
                          XMP_StringPtr destRoot = nullptr, XMP_OptionBits options = 0);
  // Null texts stand for "every schema" and "every property".
  static void DropProperties(TXMPMeta* xmpObj, XMP_StringPtr schemaNS = nullptr,
                             XMP_StringPtr propName = nullptr, XMP_OptionBits options = 0);
  // A null separator is "; ", null quotes a double quote.
  static void JoinArrayItems(const TXMPMeta& xmpObj, XMP_StringPtr schemaNS,
                             XMP_StringPtr arrayName, XMP_StringPtr separator, XMP_StringPtr quotes,
                             XMP_OptionBits options, std::string* catedStr);
  // Takes no separator or quotes, so a custom separator given to JoinArrayItems is not known here.
  static void SplitArrayItems(TXMPMeta* xmpObj, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                              XMP_OptionBits options, XMP_StringPtr catedStr);

  // Works without a metadata object, so it cannot tell whether the array exists; item 3 of
  // dc:subject gives "dc:subject[3]".
  static void MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                XMP_Index itemIndex, std::string* fullPath);
  static void MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                  XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                                  std::string* fullPath);

  // The object stays unchanged; the three outputs belong together and come from one call.
  static void SplitPacketForJPEG(const TXMPMeta& xmpObj, std::string* stdStr, std::string* extStr,
                                 std::string* digestStr);
  // Both packets must already be parsed into objects, and the result lands in fullXMP.
  static void JoinExtendedXMP(TXMPMeta* fullXMP, const TXMPMeta& extendedXMP);

  static int CompareDates(const DateTimeRecord& left, const DateTimeRecord& right);
  static void BoolToText(bool value, std::string* text);
  static void IntToText(XMP_Int32 value, XMP_StringPtr format, std::string* text);
  static void Int64ToText(XMP_Int64 value, XMP_StringPtr format, std::string* text);
  static void FloatToText(double value, XMP_StringPtr format, std::string* text);
  static void DateToText(const DateTimeRecord& value, std::string* text);
  // The return value is the parsed value, not a success flag, so false is a valid answer.
  static bool TextToBool(XMP_StringPtr text);
  static XMP_Int32 TextToInt(XMP_StringPtr text);
  static XMP_Int64 TextToInt64(XMP_StringPtr text);
  static void TextToDate(XMP_StringPtr text, DateTimeRecord* value);
  // Converts in place: copy the record first if the original zone is still needed.
  static void ToUTCTime(DateTimeRecord* time);
  static void CurrentTime(DateTimeRecord* time);
};

// Static utilities of the XMP engine: path composers, conversions between value text and typed
// values, and date-time arithmetic.
#pragma once

#include <string>

#include "xmpcore/XMP_Const.hpp"

class XMPMeta;

class XMPUtils {
 public:
  // Called by the core's start-up; true when the utilities are ready.
  static bool Initialize();

  // Path composers: build path texts for the property operations.
  static void MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                XMP_Index itemIndex, XMP_VarString* fullPath);
  static void MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                  XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                                  XMP_VarString* fullPath);
  static void MakeQualifierPath(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                XMP_StringPtr qualNS, XMP_StringPtr qualName,
                                XMP_VarString* fullPath);

  // Value to text. An empty format takes "%d", "%lld" or "%f"; longer output is cut at 31
  // characters (63 for floating point).
  static void BoolToText(bool value, XMP_VarString* text);
  static void IntToText(XMP_Int32 value, XMP_StringPtr format, XMP_VarString* text);
  static void Int64ToText(XMP_Int64 value, XMP_StringPtr format, XMP_VarString* text);
  static void FloatToText(double value, XMP_StringPtr format, XMP_VarString* text);
  static void DateToText(const DateTimeRecord& value, XMP_VarString* text);

  // Text to value.
  static bool TextToBool(XMP_StringPtr text);
  static XMP_Int32 TextToInt(XMP_StringPtr text);
  static XMP_Int64 TextToInt64(XMP_StringPtr text);
  // May have filled some fields of the record before it throws.
  static void TextToDate(XMP_StringPtr text, DateTimeRecord* value);

  // -1, 0 or +1. Two records of which only one has a date compare equal; so do two that agree
  // on the date when either lacks a time.
  static int CompareDates(DateTimeRecord left, DateTimeRecord right);
  // Shifts a record with a time zone to UTC; one without a zone is left alone.
  static void ToUTCTime(DateTimeRecord* time);
  // Attaches the local time zone to a zone-less record, leaving its date and time as they are.
  static void SetTimeZone(DateTimeRecord* time);
  static void CurrentTime(DateTimeRecord* time);

  // Arrays as delimited text. The separator is blanks and one semicolon, the quotes one or two
  // quote characters. After a failure the joined text holds the items joined so far.
  static void JoinArrayItems(const XMPMeta& meta, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                             XMP_StringPtr separator, XMP_StringPtr quotes, XMP_OptionBits options,
                             XMP_VarString* catedStr);
  static void SplitArrayItems(XMPMeta* meta, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                              XMP_OptionBits options, XMP_StringPtr catedStr);

  // Removes one property, one schema or everything; what the toolkit maintains stays unless
  // kXMP_UtilAllProperties is given.
  static void DropProperties(XMPMeta* meta, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                             XMP_OptionBits options);
  // A namespace of "*" stands for the whole tree.
  static void CopySubtree(const XMPMeta& source, XMPMeta* dest, XMP_StringPtr sourceNS,
                          XMP_StringPtr sourceRoot, XMP_StringPtr destNS, XMP_StringPtr destRoot,
                          XMP_OptionBits options);
  static void MergeTemplate(XMPMeta* workingXMP, const XMPMeta& templateXMP,
                            XMP_OptionBits options);

  // JPEG packaging: a standard packet of at most 65000 bytes, and the rest in an extended packet
  // tied to it by its digest. The source is written only where alt-text arrays get normalised.
  static void SplitPacketForJPEG(XMPMeta* meta, XMP_VarString* stdStr, XMP_VarString* extStr,
                                 XMP_VarString* digestStr);
  static void JoinExtendedXMP(XMPMeta* fullXMP, const XMPMeta& extendedXMP);
  // Whether an extended packet read from a file is the one its GUID names; a reader joins only
  // packets that pass.
  static bool ExtendedXMPMatchesGUID(const XMP_VarString& extendedPacket, XMP_StringPtr guid);
};

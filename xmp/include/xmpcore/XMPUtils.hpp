// Static utilities of the XMP engine: path composers, conversions between value text and typed
// values, and date-time arithmetic.
#pragma once

#include <string>

#include "xmpcore/XMP_Const.hpp"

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
};

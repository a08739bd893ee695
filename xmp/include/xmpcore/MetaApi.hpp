// The C-callable wrappers of the metadata object and the utilities. Each checks its arguments,
// holds the object's lock for the whole core operation and reports into its WrapperResult; nothing
// is thrown out of them. Strings come back through the setter, and only when the client passed a
// string to fill.
#pragma once

#include "xmpcore/WrapperResult.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Const.hpp"

// A flat layer of functions through which client code reaches metadata objects by bare reference.
// They return nothing, so the outcome of a call travels in its WrapperResult: the failure, or a
// short answer such as a truth value, a count or a new reference. Longer answers go through
// out-pointers, and text goes through a client-supplied setter. An object's life runs from New or
// Clone, through reads and writes that take its reference first, to the Release that balances its
// last reference, while several utilities work on plain values and need no object at all.
class XMPMeta;
using XMPMetaRef = XMPMeta*;

// ------------------------------------------------------------------------------------------------
// Metadata objects. New answers a reference with count 1 in ptrResult, Clone one with count 0
// that the client's constructor raises.

void MetaApi_New(WrapperResult* wResult);
// Each further handle that shares the object needs its own call. A clone starts at 0, so this call
// must come before any Release of it.
void MetaApi_AddRef(XMPMetaRef xmpRef, WrapperResult* wResult);
// Gives up one reference: New followed by one AddRef needs two of these. The caller must not use
// its reference afterwards, since it may have been the last.
void MetaApi_Release(XMPMetaRef xmpRef, WrapperResult* wResult);
void MetaApi_InitializeCore(WrapperResult* wResult);
// Takes no object because the registration holds for the whole process. The suggested prefix may
// already belong to another URI, so use the one handed back through registeredPrefix when building
// paths.
void MetaApi_DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                              void* registeredPrefix, SetClientStringProc setter,
                              WrapperResult* wResult);

// The value's target is an untyped pointer because the string type belongs to the client; only the
// setter knows how to fill it. Whether the property exists can be learned only from wResult, so
// look there before using propValue or options.
void MetaApi_ReadProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                          void* propValue, XMP_OptionBits* options, SetClientStringProc setter,
                          WrapperResult* wResult);
// Positions in XMP arrays count from 1, so the first item is 1 and not 0.
void MetaApi_ReadArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                           XMP_Index itemIndex, void* itemValue, XMP_OptionBits* options,
                           SetClientStringProc setter, WrapperResult* wResult);
// The first namespace and name find the structure, the second pair the field inside it; the two
// namespaces may differ.
void MetaApi_ReadStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                             XMP_StringPtr fieldNS, XMP_StringPtr fieldName, void* fieldValue,
                             XMP_OptionBits* options, SetClientStringProc setter,
                             WrapperResult* wResult);
void MetaApi_ReadQualifier(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                           XMP_StringPtr qualNS, XMP_StringPtr qualName, void* qualValue,
                           XMP_OptionBits* options, SetClientStringProc setter,
                           WrapperResult* wResult);
// Two strings come back through the one setter: the language of the item chosen, which may not be
// the one asked for, and that item's text.
void MetaApi_ReadLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                               XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                               void* actualLang, void* itemValue, XMP_OptionBits* options,
                               SetClientStringProc setter, WrapperResult* wResult);
// XMP keeps simple values as text, so the typed readers convert. They need no setter, because the
// result is a plain value written straight through the pointer.
void MetaApi_ReadProperty_Bool(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               bool* propValue, XMP_OptionBits* options, WrapperResult* wResult);
void MetaApi_ReadProperty_Int(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                              XMP_Int32* propValue, XMP_OptionBits* options,
                              WrapperResult* wResult);
// For values beyond the 32-bit range: 3000000000 fits here but exceeds the 2147483647 that the Int
// form can hold.
void MetaApi_ReadProperty_Int64(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                XMP_Int64* propValue, XMP_OptionBits* options,
                                WrapperResult* wResult);
void MetaApi_ReadProperty_Date(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               DateTimeRecord* propValue, XMP_OptionBits* options,
                               WrapperResult* wResult);

void MetaApi_WriteProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                           XMP_StringPtr propValue, XMP_OptionBits options, WrapperResult* wResult);
void MetaApi_WriteProperty_Bool(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                bool propValue, XMP_OptionBits options, WrapperResult* wResult);
void MetaApi_WriteProperty_Int(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               XMP_Int32 propValue, XMP_OptionBits options, WrapperResult* wResult);
void MetaApi_WriteProperty_Int64(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_Int64 propValue, XMP_OptionBits options,
                                 WrapperResult* wResult);
// The value is passed as a double despite the name, so the caller loses no precision on the way
// in.
void MetaApi_WriteProperty_Float(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 double propValue, XMP_OptionBits options, WrapperResult* wResult);
void MetaApi_WriteProperty_Date(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                const DateTimeRecord& propValue, XMP_OptionBits options,
                                WrapperResult* wResult);
void MetaApi_WriteStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                              XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                              XMP_StringPtr fieldValue, XMP_OptionBits options,
                              WrapperResult* wResult);
void MetaApi_WriteLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS,
                                XMP_StringPtr altTextName, XMP_StringPtr genericLang,
                                XMP_StringPtr specificLang, XMP_StringPtr itemValue,
                                XMP_OptionBits options, WrapperResult* wResult);
// The two option sets are separate: arrayOptions describes the array, which matters when it has
// yet to be created, and itemOptions describes the item being added.
void MetaApi_AddArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                          XMP_OptionBits arrayOptions, XMP_StringPtr itemValue,
                          XMP_OptionBits itemOptions, WrapperResult* wResult);
void MetaApi_RemoveProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                            WrapperResult* wResult);
void MetaApi_RemoveLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS,
                                 XMP_StringPtr altTextName, XMP_StringPtr genericLang,
                                 XMP_StringPtr specificLang, WrapperResult* wResult);

// This and the other Has calls have no out-pointer: the answer is in wResult, where an error must
// be ruled out before a false is read as absence.
void MetaApi_HasProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                         WrapperResult* wResult);
void MetaApi_HasArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                          XMP_Index itemIndex, WrapperResult* wResult);
void MetaApi_HasStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                            XMP_StringPtr fieldNS, XMP_StringPtr fieldName, WrapperResult* wResult);
void MetaApi_ArrayItemCount(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                            WrapperResult* wResult);

void MetaApi_ClearTree(XMPMetaRef xmpRef, WrapperResult* wResult);
void MetaApi_Clone(XMPMetaRef xmpRef, XMP_OptionBits options, WrapperResult* wResult);
// The length is passed along with the buffer, so the text can be a slice of a larger block with no
// NUL after it.
void MetaApi_ParsePacketText(XMPMetaRef xmpRef, XMP_StringPtr buffer, XMP_StringLen length,
                             XMP_OptionBits options, WrapperResult* wResult);
// Padding is the room left as white space in the packet, which lets a later, longer version be
// written over it in place.
void MetaApi_SerializePacket(XMPMetaRef xmpRef, void* packet, XMP_OptionBits options,
                             XMP_StringLen padding, SetClientStringProc setter,
                             WrapperResult* wResult);
// Two procedures are installed together: the engine calls the wrapper, which in turn calls the
// client's own procedure with the context given here.
void MetaApi_InstallErrorCallback(XMPMetaRef xmpRef, XMPMeta_ErrorCallbackWrapper wrapperProc,
                                  XMPMeta_ErrorCallbackProc clientProc, void* context,
                                  XMP_Uns32 limit, WrapperResult* wResult);

// ------------------------------------------------------------------------------------------------
// Utilities. Two-object utilities lock the object they write first.

void UtilityApi_MergeTemplate(XMPMetaRef workingXMP, XMPMetaRef templateXMP, XMP_OptionBits options,
                              WrapperResult* wResult);
// The source comes first in the arguments, but dest is the object written and so is the one locked
// first.
void UtilityApi_CopySubtree(XMPMetaRef source, XMPMetaRef dest, XMP_StringPtr sourceNS,
                            XMP_StringPtr sourceRoot, XMP_StringPtr destNS, XMP_StringPtr destRoot,
                            XMP_OptionBits options, WrapperResult* wResult);
void UtilityApi_DropProperties(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               XMP_OptionBits options, WrapperResult* wResult);
// Joins the items into one string: items a and b with the separator "; " give "a; b". The quotes
// keep an item that itself contains a separator in one piece.
void UtilityApi_JoinArrayItems(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                               XMP_StringPtr separator, XMP_StringPtr quotes,
                               XMP_OptionBits options, void* catedStr, SetClientStringProc setter,
                               WrapperResult* wResult);
// The reverse of the join: catedStr is the input here, and the array in xmpRef receives the items.
void UtilityApi_SplitArrayItems(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                XMP_OptionBits options, XMP_StringPtr catedStr,
                                WrapperResult* wResult);
// Composes text without looking at any object, so a path does not prove that the item exists. The
// array dc:creator with index 3 gives dc:creator[3].
void UtilityApi_MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                  XMP_Index itemIndex, void* fullPath, SetClientStringProc setter,
                                  WrapperResult* wResult);
void UtilityApi_MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                    XMP_StringPtr fieldNS, XMP_StringPtr fieldName, void* fullPath,
                                    SetClientStringProc setter, WrapperResult* wResult);
// A JPEG segment holds less than 64 KB, so a large packet is divided into a standard and an
// extended part. The digest ties them together, and the one setter delivers all three strings.
void UtilityApi_SplitPacketForJPEG(XMPMetaRef xmpRef, void* stdStr, void* extStr, void* digestStr,
                                   SetClientStringProc setter, WrapperResult* wResult);
// The first object is the one changed: it takes in the properties of extendedXMP.
void UtilityApi_JoinExtendedXMP(XMPMetaRef fullXMP, XMPMetaRef extendedXMP, WrapperResult* wResult);
// The order comes back in wResult as a negative, zero or positive number for left before, equal to
// or after right.
void UtilityApi_CompareDates(const DateTimeRecord& left, const DateTimeRecord& right,
                             WrapperResult* wResult);
void UtilityApi_BoolToText(bool value, void* text, SetClientStringProc setter,
                           WrapperResult* wResult);
void UtilityApi_IntToText(XMP_Int32 value, XMP_StringPtr format, void* text,
                          SetClientStringProc setter, WrapperResult* wResult);
void UtilityApi_Int64ToText(XMP_Int64 value, XMP_StringPtr format, void* text,
                            SetClientStringProc setter, WrapperResult* wResult);
// Numbers take a format; truth values and dates do not, because XMP fixes how those are spelled.
void UtilityApi_FloatToText(double value, XMP_StringPtr format, void* text,
                            SetClientStringProc setter, WrapperResult* wResult);
void UtilityApi_DateToText(const DateTimeRecord& value, void* text, SetClientStringProc setter,
                           WrapperResult* wResult);
void UtilityApi_TextToBool(XMP_StringPtr text, WrapperResult* wResult);
// Text that is no number is told from a real 0 by the error in wResult, not by the value.
void UtilityApi_TextToInt(XMP_StringPtr text, WrapperResult* wResult);
void UtilityApi_TextToInt64(XMP_StringPtr text, WrapperResult* wResult);
void UtilityApi_TextToDate(XMP_StringPtr text, DateTimeRecord* value, WrapperResult* wResult);
// Changes the record in place, so copy it first if the local time is still needed: 12:00 at +02:00
// becomes 10:00 UTC.
void UtilityApi_ToUTCTime(DateTimeRecord* time, WrapperResult* wResult);
void UtilityApi_CurrentTime(DateTimeRecord* time, WrapperResult* wResult);

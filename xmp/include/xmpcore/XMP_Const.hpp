// Basic types, option bits, error ids and the date-time record of the XMP engine. Everything the
// engine's clients and its file framework name without needing an engine object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using XMP_Int8 = std::int8_t;
using XMP_Uns8 = std::uint8_t;
using XMP_Int16 = std::int16_t;
using XMP_Uns16 = std::uint16_t;
using XMP_Int32 = std::int32_t;
using XMP_Uns32 = std::uint32_t;
using XMP_Int64 = std::int64_t;
using XMP_Uns64 = std::uint64_t;

using XMP_StringPtr = const char*;
using XMP_StringLen = XMP_Uns32;
using XMP_VarString = std::string;
using XMP_Index = XMP_Int32;
using XMP_OptionBits = XMP_Uns32;
using XMP_Status = XMP_Int32;
using XMP_ErrorSeverity = XMP_Uns8;

// Receives the text of the dump operations; a nonzero status stops the dump and is returned.
using XMP_TextOutputProc = XMP_Status (*)(void* clientData, XMP_StringPtr buffer,
                                          XMP_StringLen bufferSize);

// ------------------------------------------------------------------------------------------------
// Node option bits; also the option word of the property writes.

enum : XMP_OptionBits {
  kXMP_NoOptions = 0x00000000UL,

  // In RDF such a value is written as a resource reference, not as element text.
  kXMP_PropValueIsURIRef = 0x00000002UL,
  // This bit and the language and type bits sum up the qualifiers vector of an XMP_Node.
  // XMP_Node::DeleteQualifiers empties that vector but leaves the option word as it was, so the
  // code that calls it must clear the bits itself.
  kXMP_PropHasQualifierNodes = 0x00000010UL,
  kXMP_PropIsQualifierNode = 0x00000020UL,
  kXMP_PropHasLangQualifier = 0x00000040UL,
  kXMP_PropHasTypeQualifier = 0x00000080UL,
  kXMP_PropValueIsStruct = 0x00000100UL,
  kXMP_PropValueIsArrayNode = 0x00000200UL,
  kXMP_PropArrayOrdered = 0x00000400UL,
  kXMP_PropArrayAlternatives = 0x00000800UL,
  kXMP_PropArrayAltText = 0x00001000UL,
  kXMP_InsertBeforeIndex = 0x00004000UL,
  // The bit has two meanings: in the option word of a write it is an insert position, on a node in
  // the tree it is kXMP_NewImplicitNode. Strip it before a write's options are stored in a node,
  // or the node reads as one just created by a lookup.
  kXMP_InsertAfterIndex = 0x00008000UL,
  kXMP_PropAliasNode = 0x00010000UL,
  kXMP_TreeHasAliasNodes = 0x00020000UL,
  kXMP_PropHasValueChild = 0x10000000UL,
  kXMP_ReplaceExisting = 0x20000000UL,
  // The top bit fits only because XMP_OptionBits is unsigned; in a signed 32-bit type the value
  // would not fit.
  kXMP_SchemaNodeFlag = 0x80000000UL,

  // The mask is 0x1E00. Mask a node's options with it and compare the whole result to tell array
  // forms apart, since one form may carry several of these bits.
  kXMP_PropArrayFormBits = kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered |
                           kXMP_PropArrayAlternatives | kXMP_PropArrayAltText,
  // The mask is 0x1F00. A node with none of these bits holds a simple value, or is a schema node
  // or the root.
  kXMP_PropCompositeBits = kXMP_PropValueIsStruct | kXMP_PropArrayFormBits,

  // A node created by the lookup that is running carries this mark until the lookup moves on.
  kXMP_NewImplicitNode = kXMP_InsertAfterIndex,
};

// ------------------------------------------------------------------------------------------------
// Options of packet parsing.

enum : XMP_OptionBits {
  // These values mean something only in the option word of a parse. The serialisation words use
  // the same numbers: 0x2 is kXMP_ParseContinues here and the UTF-16 bit there.
  kXMP_RequireXMPMetaElement = 0x00000001UL,
  kXMP_ParseContinues = 0x00000002UL,
  kXMP_StrictAliasCheck = 0x00000004UL,
};

// Options of packet serialisation. The encoding values are also the character forms of packets.

enum : XMP_OptionBits {
  _XMP_LittleEndian_Bit = 0x00000001UL,
  _XMP_UTF16_Bit = 0x00000002UL,
  _XMP_UTF32_Bit = 0x00000004UL,
  // Compare the masked value for equality instead of testing single encodings as bits. Big-endian
  // UTF-16 is 2 and little-endian is 3, so 2 & 3 is nonzero although the encodings differ. UTF-8
  // is 0 and no bit test finds it; 1, 6 and 7 name no encoding.
  kXMP_EncodingMask = 0x00000007UL,
  kXMP_EncodeUTF8 = 0x00000000UL,
  kXMP_EncodeUTF16Big = _XMP_UTF16_Bit,
  kXMP_EncodeUTF16Little = _XMP_UTF16_Bit | _XMP_LittleEndian_Bit,
  kXMP_EncodeUTF32Big = _XMP_UTF32_Bit,
  kXMP_EncodeUTF32Little = _XMP_UTF32_Bit | _XMP_LittleEndian_Bit,

  kXMP_OmitPacketWrapper = 0x00000010UL,
  // The mark stands in the closing instruction of the packet wrapper, so it has no place to go
  // when the wrapper is omitted.
  kXMP_ReadOnlyPacket = 0x00000020UL,
  kXMP_UseCompactFormat = 0x00000040UL,
  kXMP_UseCanonicalFormat = 0x00000080UL,
  kXMP_IncludeThumbnailPad = 0x00000100UL,
  kXMP_ExactPacketLength = 0x00000200UL,
  kXMP_OmitAllFormatting = 0x00000800UL,
  // A packet written this way has no outer element for a parse with kXMP_RequireXMPMetaElement to
  // find.
  kXMP_OmitXMPMetaElement = 0x00001000UL,
  kXMP_IncludeRDFHash = 0x00002000UL,
};

// Options of the array and subtree utilities.

enum : XMP_OptionBits {
  kXMP_UtilAllProperties = 0x00000001UL,
  kXMP_UtilWithAliases = 0x00000800UL,
  // This lies outside kXMP_PropArrayFormBits, so one word can hold an array form together with it.
  // kXMP_UtilWithAliases does not: its 0x800 is also kXMP_PropArrayAlternatives.
  kXMP_UtilCommasInItems = 0x10000000UL,

  kXMP_MergeInternalProps = 0x00000001UL,
  kXMP_MergeReplaceExisting = 0x00000002UL,
  // The value 4 does not contain kXMP_MergeReplaceExisting, which is 2. Code that has to catch
  // either kind of replacement must test both bits, 6 together.
  kXMP_MergeReplaceDeleteEmpty = 0x00000004UL,
  kXMP_MergeAddNew = 0x00000008UL,
  kXMP_MergeClearUnnamed = 0x00000010UL,
};

// ------------------------------------------------------------------------------------------------
// Error ids of XMP_Error. Ids outside this list are never raised.

enum : XMP_Int32 {
  // Zero is an error id like the others, so it cannot serve as a sign of success.
  kXMPErr_Unknown = 0,
  kXMPErr_TBD = 1,
  kXMPErr_Unavailable = 2,
  kXMPErr_BadObject = 3,
  kXMPErr_BadParam = 4,
  kXMPErr_BadValue = 5,
  kXMPErr_AssertFailure = 6,
  // Thrown by XMP_Enforce, with the failed condition in the message.
  kXMPErr_EnforceFailure = 7,
  kXMPErr_Unimplemented = 8,
  kXMPErr_InternalFailure = 9,
  kXMPErr_Deprecated = 10,
  kXMPErr_ExternalFailure = 11,
  kXMPErr_UserAbort = 12,
  kXMPErr_StdException = 13,
  kXMPErr_UnknownException = 14,
  kXMPErr_NoMemory = 15,
  kXMPErr_ProgressAbort = 16,

  kXMPErr_BadSchema = 101,
  kXMPErr_BadXPath = 102,
  kXMPErr_BadOptions = 103,
  kXMPErr_BadIndex = 104,
  kXMPErr_BadIterPosition = 105,
  kXMPErr_BadParse = 106,
  kXMPErr_BadSerialize = 107,
  kXMPErr_BadFileFormat = 108,
  kXMPErr_NoFileHandler = 109,
  kXMPErr_TooLargeForJPEG = 110,
  kXMPErr_NoFile = 111,
  kXMPErr_FilePermission = 112,
  kXMPErr_DiskSpace = 113,
  kXMPErr_ReadError = 114,
  kXMPErr_WriteError = 115,
  kXMPErr_BadBlockFormat = 116,
  kXMPErr_FilePathNotAFile = 117,
  kXMPErr_RejectedFileExtension = 118,

  kXMPErr_BadXML = 201,
  kXMPErr_BadRDF = 202,
  kXMPErr_BadXMP = 203,
  kXMPErr_EmptyIterator = 204,
  kXMPErr_BadUnicode = 205,
  kXMPErr_BadTIFF = 206,
  kXMPErr_BadJPEG = 207,
  kXMPErr_BadTVD = 208,
  kXMPErr_BadTVRS = 209,
  kXMPErr_BadIPTC = 210,
  kXMPErr_BadMPEG = 211,
  kXMPErr_HEIFConstructionMethodNotSupported = 212,
  kXMPErr_BadPNG = 213,
};

// Severities of a notification.
enum : XMP_ErrorSeverity {
  // The order matters: GenericErrorCallback keeps the highest severity notified so far and starts
  // at 0. Only severity 0 can be skipped by ReportFileError; the higher ones end in a throw.
  kXMPErrSev_Recoverable = 0,
  kXMPErrSev_OperationFatal = 1,
  kXMPErrSev_FileFatal = 2,
  kXMPErrSev_ProcessFatal = 3,
};

// ------------------------------------------------------------------------------------------------
// Date-time record. Absent fields are 0; the has-flags say what the record carries.

struct DateTimeRecord {
  XMP_Int32 year = 0;
  // A date may be known only to the year; month and day are then 0 while hasDate is true, so check
  // for 0 before using them in calendar arithmetic.
  XMP_Int32 month = 0;
  XMP_Int32 day = 0;
  XMP_Int32 hour = 0;
  XMP_Int32 minute = 0;
  XMP_Int32 second = 0;
  bool hasDate = false;
  // Midnight has the same zero fields as a missing time, and only this flag separates them.
  // XMPUtils::CompareDates depends on it: the same day with and without a time compares equal.
  bool hasTime = false;
  // With tzSign 0 this flag separates a time in UTC from a time whose zone is unknown.
  bool hasTimeZone = false;
  XMP_Int8 tzSign = 0;  // +1 east of UTC, -1 west, 0 UTC
  // Hours and minutes are magnitudes and tzSign holds the direction. Half an hour west is -1, 0,
  // 30; an hour of 0 could not carry the sign.
  XMP_Int32 tzHour = 0;
  XMP_Int32 tzMinute = 0;
  // The fraction of the second: half a second is 500000000. The largest fraction, 999999999, still
  // fits the signed 32-bit type.
  XMP_Int32 nanoSecond = 0;
};

// The values work as factors. Five and a half hours west is -1 * (5 * 60 + 30) = -330 minutes, and
// UTC is local time minus that, so 22:00 becomes 03:30 on the next day.
enum : XMP_Int8 {
  kXMP_TimeWestOfUTC = -1,
  kXMP_TimeIsUTC = 0,
  kXMP_TimeEastOfUTC = +1,
};

// ------------------------------------------------------------------------------------------------
// Namespace URIs of the standard prefixes, registered at core start-up. The file handlers use the
// same constants.

inline constexpr char kXMP_NS_XML[] = "http://www.w3.org/XML/1998/namespace";
// A namespace URI is an identifier compared character by character, and RDF appends the local name
// directly to it. The final "#" or "/" therefore belongs to the text.
inline constexpr char kXMP_NS_RDF[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr char kXMP_NS_DC[] = "http://purl.org/dc/elements/1.1/";
// The "xap" segment is part of the identifier that packets carry; spelling it "xmp" would name
// another namespace.
inline constexpr char kXMP_NS_XMP[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr char kXMP_NS_PDF[] = "http://ns.adobe.com/pdf/1.3/";
inline constexpr char kXMP_NS_Tessivane[] = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr char kXMP_NS_PSAlbum[] = "http://ns.adobe.com/album/1.0/";
inline constexpr char kXMP_NS_EXIF[] = "http://ns.adobe.com/exif/1.0/";
// The whole of kXMP_NS_EXIF is the beginning of this URI, so a comparison must cover the full
// length. The same holds for kXMP_NS_XMP and the rights, mm and bj URIs below.
inline constexpr char kXMP_NS_EXIF_Aux[] = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr char kXMP_NS_ExifEX[] = "http://cipa.jp/exif/1.0/";
inline constexpr char kXMP_NS_TIFF[] = "http://ns.adobe.com/tiff/1.0/";
inline constexpr char kXMP_NS_PNG[] = "http://ns.adobe.com/png/1.0/";
inline constexpr char kXMP_NS_JPEG[] = "http://ns.adobe.com/jpeg/1.0/";
inline constexpr char kXMP_NS_JP2K[] = "http://ns.adobe.com/jp2k/1.0/";
inline constexpr char kXMP_NS_CameraRaw[] = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr char kXMP_NS_ASF[] = "http://ns.adobe.com/asf/1.0/";
inline constexpr char kXMP_NS_WAV[] = "http://ns.adobe.com/xmp/wav/1.0/";
inline constexpr char kXMP_NS_StockPhoto[] = "http://ns.adobe.com/StockPhoto/1.0/";
inline constexpr char kXMP_NS_CreatorAtom[] = "http://ns.adobe.com/creatorAtom/1.0/";
inline constexpr char kXMP_NS_XMP_Rights[] = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr char kXMP_NS_XMP_MM[] = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr char kXMP_NS_XMP_BJ[] = "http://ns.adobe.com/xap/1.0/bj/";
inline constexpr char kXMP_NS_XMP_Note[] = "http://ns.adobe.com/xmp/note/";
inline constexpr char kXMP_NS_DM[] = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
inline constexpr char kXMP_NS_Script[] = "http://ns.adobe.com/xmp/1.0/Script/";
inline constexpr char kXMP_NS_BWF[] = "http://ns.adobe.com/bwf/bext/1.0/";
inline constexpr char kXMP_NS_AEScart[] = "http://ns.adobe.com/aes/cart/";
inline constexpr char kXMP_NS_RIFFINFO[] = "http://ns.adobe.com/riff/info/";
inline constexpr char kXMP_NS_XMP_Text[] = "http://ns.adobe.com/xap/1.0/t/";
inline constexpr char kXMP_NS_XMP_PagedFile[] = "http://ns.adobe.com/xap/1.0/t/pg/";
inline constexpr char kXMP_NS_XMP_Graphics[] = "http://ns.adobe.com/xap/1.0/g/";
inline constexpr char kXMP_NS_XMP_Image[] = "http://ns.adobe.com/xap/1.0/g/img/";
inline constexpr char kXMP_NS_XMP_Font[] = "http://ns.adobe.com/xap/1.0/sType/Font#";
inline constexpr char kXMP_NS_XMP_Dimensions[] = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
inline constexpr char kXMP_NS_XMP_ResourceEvent[] =
    "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
inline constexpr char kXMP_NS_XMP_ResourceRef[] = "http://ns.adobe.com/xap/1.0/sType/ResourceRef#";
inline constexpr char kXMP_NS_XMP_ST_Version[] = "http://ns.adobe.com/xap/1.0/sType/Version#";
inline constexpr char kXMP_NS_XMP_ST_Job[] = "http://ns.adobe.com/xap/1.0/sType/Job#";
inline constexpr char kXMP_NS_XMP_ManifestItem[] =
    "http://ns.adobe.com/xap/1.0/sType/ManifestItem#";
inline constexpr char kXMP_NS_XMP_IdentifierQual[] = "http://ns.adobe.com/xmp/Identifier/qual/1.0/";
inline constexpr char kXMP_NS_IPTCCore[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr char kXMP_NS_IPTCExt[] = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
inline constexpr char kXMP_NS_DICOM[] = "http://ns.adobe.com/DICOM/";
inline constexpr char kXMP_NS_PLUS[] = "http://ns.useplus.org/ldf/xmp/1.0/";
// The PDF/A group mixes endings: schema, property, type and field close with "#", id and extension
// with "/".
inline constexpr char kXMP_NS_PDFA_Schema[] = "http://www.aiim.org/pdfa/ns/schema#";
inline constexpr char kXMP_NS_PDFA_Property[] = "http://www.aiim.org/pdfa/ns/property#";
inline constexpr char kXMP_NS_PDFA_Type[] = "http://www.aiim.org/pdfa/ns/type#";
inline constexpr char kXMP_NS_PDFA_Field[] = "http://www.aiim.org/pdfa/ns/field#";
inline constexpr char kXMP_NS_PDFA_ID[] = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr char kXMP_NS_PDFA_Extension[] = "http://www.aiim.org/pdfa/ns/extension/";
inline constexpr char kXMP_NS_PDFX[] = "http://ns.adobe.com/pdfx/1.3/";
inline constexpr char kXMP_NS_PDFX_ID[] = "http://www.npes.org/pdfx/ns/id/";
// This namespace belongs to the outer element that kXMP_RequireXMPMetaElement and
// kXMP_OmitXMPMetaElement refer to. It is no web address, so code must not expect each URI to
// start with "http".
inline constexpr char kXMP_NS_XMP_Meta[] = "adobe:ns:meta/";
inline constexpr char kXMP_NS_iX[] = "http://ns.adobe.com/iX/1.0/";
// Easily confused with kXMP_NS_iX, but the URIs differ in more than letter case.
inline constexpr char kXMP_NS_iXML[] = "http://ns.adobe.com/ixml/1.0/";

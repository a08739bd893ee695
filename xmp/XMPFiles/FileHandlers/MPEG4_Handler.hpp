// The XMP handler of ISO base media files (MPEG-4, M4A, 3GP and their relatives) and QuickTime
// movies. MPEG-4 files keep their packet in a top-level 'uuid' box, QuickTime movies in
// 'moov/udta/XMP_'. The handler holds the whole 'moov' box as a tree, reconciles the legacy
// metadata inside it ('mvhd' dates, 'cprt' notices, QuickTime text items, the timecode track,
// the creator atoms) with the XMP, and writes back only the boxes that changed.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/MOOV_Support.hpp"
#include "XMPFiles/FormatSupport/QuickTime_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

class XMPFiles;

inline constexpr XMP_OptionBits kMPEG4_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

// What the timecode track tells.
struct MPEG4_TimecodeInfo {
  bool trackFound = false;  // the track and its sample were found
  bool dropFrame = false;
  XMP_Uns32 timeScale = 0;
  XMP_Uns32 frameDuration = 0;
  XMP_Uns32 startSample = 0;   // the start timecode as a frame number
  XMP_Uns64 sampleOffset = 0;  // where the sample lies in the file; 0 when not found
  XMP_Uns32 nameOffset = 0;    // of the 'name' atom within the 'stsd' content; 0 when none
  XMP_Uns16 nameLang = 0;
  std::string nameText;  // in the Mac encoding of nameLang
};

class MPEG4_MetaHandler : public XMPFileHandler {
 public:
  explicit MPEG4_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // Gives a last box whose size field is 0 an explicit size, so that a box can follow it.
  void CheckFinalBox(XMP_IO* fileRef, XMP_AbortProc abortProc, void* abortArg);

  XMP_Uns8 fileKind = ISOBaseMedia_Manager::kFileIsNormalISO;
  bool xmpInHomeBox = false;
  XMP_Uns64 xmpBoxOffset = 0;  // 0 when there is no XMP box
  XMP_Uns64 moovBoxOffset = 0;
  XMP_Uns32 xmpBoxLength = 0;  // of a top-level XMP box; 0 when none was read
  XMP_Uns32 moovBoxLength = 0;
  MOOV_Manager moovMgr;
  TradQT_Manager tradQTMgr;
  MPEG4_TimecodeInfo tmcdInfo;

 private:
  // Parses the packet and drops the digest this handler does not keep.
  void ParsePacket();
  // Writes the changed boxes at box level into the parent's current I/O.
  void UpdateBoxes();
  // The start frame goes into the track's sample at every update.
  void WriteTimecodeSample();

  bool treeParsed = false;
  // Set while the update runs on a temporary copy that the framework or this handler will put
  // in the file's place.
  bool writingTemp = false;
};

bool MPEG4_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                       XMPFiles* parent);
std::unique_ptr<XMPFileHandler> MPEG4_MakeHandler(XMPFiles* parent);

// The first box down the path of types below the node; null at the first miss.
ISOBaseMedia_Manager::BoxRef MPEG4_FindBelow(const MOOV_Manager& moovMgr,
                                             ISOBaseMedia_Manager::BoxRef node,
                                             std::initializer_list<XMP_Uns32> types);

// Replaces a top-level box (an old length of 0: adds one), reusing the old place, a following
// free box or any free run before the end of the file is extended.
void MPEG4_WriteTopLevelBox(MPEG4_MetaHandler* handler, XMP_Uns64 oldOffset, XMP_Uns32 oldLength,
                            const void* newBytes, XMP_Uns32 newLength);

// Rewrites the file as 'ftyp', 'moov', the XMP box, the other boxes and then the media data,
// without free space, adjusting every chunk offset.
void MPEG4_PlaceMetadataFirst(MPEG4_MetaHandler* handler);

// ------------------------------------------------------------------------------------------------
// Structure check and repair, before a file is changed.

enum MPEG4_QTCheckResult : XMP_Uns8 {
  kQTCheck_OK = 0,
  kQTCheck_InnerTail = 1,   // 1 to 7 stray bytes at the end of 'moov' or 'moov/udta'
  kQTCheck_Broken = 2,      // a bad box inside 'moov' or 'moov/udta'
  kQTCheck_OuterTail = 3,   // 1 to 7 stray bytes at the end of the file
  kQTCheck_BadOuterBox = 4  // a bad top-level box
};

struct MPEG4_QTBoxHeader {
  XMP_Uns64 length = 0;  // the whole box
  XMP_Uns32 boxType = 0;
  bool is64Bit = false;
};

MPEG4_QTCheckResult MPEG4_ReadQuickTimeBoxHeader(XMP_IO* fileRef, XMP_Int64 remaining, bool nested,
                                                 MPEG4_QTBoxHeader* header);
// Checks that the boxes from the current position tile a range of the given length; depth 0
// is the file (recursing into 'moov'), 1 the content of 'moov', 2 that of 'moov/udta'.
MPEG4_QTCheckResult MPEG4_CheckQuickTimeNesting(XMP_IO* fileRef, XMP_Int64 length, int depth);
// Cuts off stray bytes or a damaged last box that is garbage or broken XMP; refuses the rest.
void MPEG4_RepairQuickTime(XMP_IO* fileRef, XMP_Int64 fileLength, MPEG4_QTCheckResult result,
                           GenericErrorCallback* errorCallback);

// ------------------------------------------------------------------------------------------------
// Legacy metadata: the 'mvhd' dates and duration, the creator atoms, the rights notices, and the
// import and export sequences that run them.

bool MPEG4_MovieHeaderToXMP(const ISOMedia_BoxRecord& mvhd, TXMPMeta* xmp);
void MPEG4_XMPToMovieHeader(const TXMPMeta& xmp, MOOV_Manager* moovMgr, bool writeCreateDate);
bool MPEG4_CreatorAtomsToXMP(MOOV_Manager* moovMgr, TXMPMeta* xmp);
void MPEG4_XMPToCreatorAtom(const TXMPMeta& xmp, MOOV_Manager* moovMgr);
DateTimeRecord MPEG4_MacSecondsToDate(XMP_Uns64 macSeconds);
// False for a date before 1904, which the movie header cannot hold.
bool MPEG4_DateToMacSeconds(const DateTimeRecord& date, XMP_Uns64* macSeconds);

bool MPEG4_RightsBoxesToXMP(const std::vector<ISOMedia_BoxRecord>& cprtBoxes, TXMPMeta* xmp);
void MPEG4_XMPToRightsBoxes(const TXMPMeta& xmp, MOOV_Manager* moovMgr);

// Run by ProcessXMP after the packet is parsed, and by UpdateFile before anything is written.
void MPEG4_ImportLegacy(MPEG4_MetaHandler* handler);
void MPEG4_ExportLegacy(MPEG4_MetaHandler* handler);

// ------------------------------------------------------------------------------------------------
// The timecode track.

ISOBaseMedia_Manager::BoxRef MPEG4_FindTimecodeTrak(MOOV_Manager* moovMgr);
ISOBaseMedia_Manager::BoxRef MPEG4_FindTimecodeSampleTable(MOOV_Manager* moovMgr);
bool MPEG4_ParseTimecodeTrack(MPEG4_MetaHandler* handler);
bool MPEG4_FormatTimecode(const MPEG4_TimecodeInfo& info, std::string* text);
// The timecode format names; null for rates without one.
XMP_StringPtr MPEG4_TrackTimecodeFormat(const MPEG4_TimecodeInfo& info);
XMP_StringPtr MPEG4_XMPTimecodeFormat(const TXMPMeta& xmp);
bool MPEG4_TimecodeToXMP(const MPEG4_TimecodeInfo& info, const TradQT_Manager& tradQTMgr,
                         TXMPMeta* xmp);
void MPEG4_XMPToTimecode(const TXMPMeta& xmp, MPEG4_TimecodeInfo* info, MOOV_Manager* moovMgr);

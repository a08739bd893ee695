/*
 * Keeps the registry of file handlers and picks the one that fits a file being opened. Records
 * live in three maps, for folder-based, normal and file-owning handlers, and the Add methods all
 * go through AddHandler, which keeps a format in one map at a time and saves a replaced record
 * aside. ChooseHandler tries the caller's hint, the folders around the file, the extension and
 * lastly the content checks, stopping at the first check that accepts. On the way it changes the
 * XMPFiles object it is given, setting its format and opening or closing its file, so the order of
 * those steps matters.
 */
#include "XMPFiles/HandlerTable.hpp"

#include <algorithm>
#include <vector>

#include "XMPFiles/FileHandlers/AIFF_Handler.hpp"
#include "XMPFiles/FileHandlers/ASF_Handler.hpp"
#include "XMPFiles/FileHandlers/FLV_Handler.hpp"
#include "XMPFiles/FileHandlers/GIF_Handler.hpp"
#include "XMPFiles/FileHandlers/JPEG_Handler.hpp"
#include "XMPFiles/FileHandlers/Lorvemark_Handler.hpp"
#include "XMPFiles/FileHandlers/MP3_Handler.hpp"
#include "XMPFiles/FileHandlers/MPEG2_Handler.hpp"
#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "XMPFiles/FileHandlers/P2_Handler.hpp"
#include "XMPFiles/FileHandlers/PNG_Handler.hpp"
#include "XMPFiles/FileHandlers/PostScript_Handler.hpp"
#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"
#include "XMPFiles/FileHandlers/SVG_Handler.hpp"
#include "XMPFiles/FileHandlers/SWF_Handler.hpp"
#include "XMPFiles/FileHandlers/Scanner_Handler.hpp"
#include "XMPFiles/FileHandlers/SonyHDV_Handler.hpp"
#include "XMPFiles/FileHandlers/TIFF_Handler.hpp"
#include "XMPFiles/FileHandlers/TVD_Handler.hpp"
#include "XMPFiles/FileHandlers/UCF_Handler.hpp"
#include "XMPFiles/FileHandlers/WAVE_Handler.hpp"
#include "XMPFiles/FileHandlers/XDCAMEX_Handler.hpp"
#include "XMPFiles/FileHandlers/XDCAMFAM_Handler.hpp"
#include "XMPFiles/FileHandlers/XDCAMSAM_Handler.hpp"
#include "XMPFiles/PluginHandler/ManifestReader.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

// Selects the Add method, and so the map, that a built-in row goes to. The kind decides when
// ChooseHandler runs the check and with which arguments.
enum class HandlerKind { kFolder, kNormal, kOwning };

struct LinkedInHandler {
  HandlerKind kind;
  HandlerRecord record;
};

// The format handlers built into the engine, registered in this order. A handler's row joins when
// the handler is built; until then its files reach the packet-scanning handler.
const std::vector<LinkedInHandler>& LinkedInHandlers() {
  // Some check functions serve two rows, such as MPEG4_CheckFormat for both the MPEG-4 and the MOV
  // format. They receive the row's format as an argument, so one function can tell which of the
  // two is being asked about.
  static const std::vector<LinkedInHandler> handlers = {
      {HandlerKind::kFolder,
       {kXMP_P2File, kP2_HandlerFlags, nullptr, &P2_CheckFormat, &P2_MakeHandler}},
      {HandlerKind::kFolder,
       {kXMP_SonyHDVFile, kSonyHDV_HandlerFlags, nullptr, &SonyHDV_CheckFormat,
        &SonyHDV_MakeHandler}},
      {HandlerKind::kFolder,
       {kXMP_XDCAM_FAMFile, kXDCAM_HandlerFlags, nullptr, &XDCAMFAM_CheckFormat,
        &XDCAMFAM_MakeHandler}},
      {HandlerKind::kFolder,
       {kXMP_XDCAM_SAMFile, kXDCAM_HandlerFlags, nullptr, &XDCAMSAM_CheckFormat,
        &XDCAMSAM_MakeHandler}},
      {HandlerKind::kFolder,
       {kXMP_XDCAM_EXFile, kXDCAM_HandlerFlags, nullptr, &XDCAMEX_CheckFormat,
        &XDCAMEX_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_JPEGFile, kJPEG_HandlerFlags, &JPEG_CheckFormat, nullptr, &JPEG_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_TVDFile, kTVD_HandlerFlags, &TVD_CheckFormat, nullptr, &TVD_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_TIFFFile, kTIFF_HandlerFlags, &TIFF_CheckFormat, nullptr, &TIFF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_GIFFile, kGIF_HandlerFlags, &GIF_CheckFormat, nullptr, &GIF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_WMAVFile, kASF_HandlerFlags, &ASF_CheckFormat, nullptr, &ASF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_MP3File, kMP3_HandlerFlags, &MP3_CheckFormat, nullptr, &MP3_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_WAVFile, kWAVE_HandlerFlags, &WAVE_CheckFormat, nullptr, &WAVE_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_AVIFile, kRIFF_HandlerFlags, &RIFF_CheckFormat, nullptr, &RIFF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_SWFFile, kSWF_HandlerFlags, &SWF_CheckFormat, nullptr, &SWF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_MPEG4File, kMPEG4_HandlerFlags, &MPEG4_CheckFormat, nullptr, &MPEG4_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_MOVFile, kMPEG4_HandlerFlags, &MPEG4_CheckFormat, nullptr, &MPEG4_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_FLVFile, kFLV_HandlerFlags, &FLV_CheckFormat, nullptr, &FLV_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_AIFFFile, kAIFF_HandlerFlags, &AIFF_CheckFormat, nullptr, &AIFF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_LorvemarkFile, kLorvemark_HandlerFlags, &Lorvemark_CheckFormat, nullptr,
        &Lorvemark_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_PNGFile, kPNG_HandlerFlags, &PNG_CheckFormat, nullptr, &PNG_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_UCFFile, kUCF_HandlerFlags, &UCF_CheckFormat, nullptr, &UCF_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_EPSFile, kPostScript_HandlerFlags, &PostScript_CheckFormat, nullptr,
        &PostScript_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_PostScriptFile, kPostScript_HandlerFlags, &PostScript_CheckFormat, nullptr,
        &PostScript_MakeHandler}},
      {HandlerKind::kNormal,
       {kXMP_SVGFile, kSVG_HandlerFlags, &SVG_CheckFormat, nullptr, &SVG_MakeHandler}},
      {HandlerKind::kOwning,
       {kXMP_MPEGFile, kMPEG2_HandlerFlags, &MPEG2_CheckFormat, nullptr, &MPEG2_MakeHandler}},
      {HandlerKind::kOwning,
       {kXMP_MPEG2File, kMPEG2_HandlerFlags, &MPEG2_CheckFormat, nullptr, &MPEG2_MakeHandler}},
  };
  return handlers;
}

struct ExtensionFormat {
  const char* extension;
  XMP_FileFormat format;
};

// Maps an extension without its dot to a format. The comparison is exact, so the extension has to
// arrive in lower case. A format listed here need not have a built-in handler: "pdf" gives
// kXMP_PDFFile, which has no row above, and unless a handler is added for it the search moves on
// to the content checks.
const ExtensionFormat kExtensionFormatTable[] = {
    {"pdf", kXMP_PDFFile},   {"ps", kXMP_PostScriptFile}, {"eps", kXMP_EPSFile},
    {"jpg", kXMP_JPEGFile},  {"jpeg", kXMP_JPEGFile},     {"jpx", kXMP_JPEG2KFile},
    {"tif", kXMP_TIFFFile},  {"tiff", kXMP_TIFFFile},     {"dng", kXMP_TIFFFile},
    {"gif", kXMP_GIFFile},   {"giff", kXMP_GIFFile},      {"png", kXMP_PNGFile},
    {"swf", kXMP_SWFFile},   {"flv", kXMP_FLVFile},       {"aif", kXMP_AIFFFile},
    {"mov", kXMP_MOVFile},   {"avi", kXMP_AVIFile},       {"cin", kXMP_CINFile},
    {"wav", kXMP_WAVFile},   {"mp3", kXMP_MP3File},       {"mp4", kXMP_MPEG4File},
    {"m4v", kXMP_MPEG4File}, {"m4a", kXMP_MPEG4File},     {"f4v", kXMP_MPEG4File},
    {"3gp", kXMP_MPEG4File}, {"3g2", kXMP_MPEG4File},     {"crm", kXMP_MPEG4File},
    {"wma", kXMP_WMAVFile},  {"wmv", kXMP_WMAVFile},      {"mxf", kXMP_MXFFile},
    {"r3d", kXMP_REDFile},   {"mpg", kXMP_MPEGFile},      {"mpeg", kXMP_MPEGFile},
    {"mp2", kXMP_MPEGFile},  {"mod", kXMP_MPEGFile},      {"m2v", kXMP_MPEGFile},
    {"mpa", kXMP_MPEGFile},  {"mpv", kXMP_MPEGFile},      {"m2p", kXMP_MPEGFile},
    {"m2a", kXMP_MPEGFile},  {"m2t", kXMP_MPEGFile},      {"mpe", kXMP_MPEGFile},
    {"vob", kXMP_MPEGFile},  {"ms-pvr", kXMP_MPEGFile},   {"dvr-ms", kXMP_MPEGFile},
    {"heic", kXMP_HEIFFile}, {"heif", kXMP_HEIFFile},     {"avc1", kXMP_HEIFFile},
    {"html", kXMP_HTMLFile}, {"xml", kXMP_XMLFile},       {"txt", kXMP_TextFile},
    {"text", kXMP_TextFile}, {"svg", kXMP_SVGFile},       {"tvd", kXMP_TVDFile},
    {"ucf", kXMP_UCFFile},
};

// Camera-raw files, whose metadata this system must not touch. Many are TIFF or ISO boxes inside,
// or carry a JPEG preview, and would otherwise be taken by a handler that writes them. The later
// names: Canon (cr3), Phase One (iiq, cap), Fujifilm (raf), Sigma (x3f), Samsung (srw), Pentax
// (ptx), Olympus (ori), Kodak (k25, dcs), Minolta (mdc), Casio (bay), GoPro (gpr), ARRI (ari),
// Blackmagic Design (braw) and Phantom (cine).
const char* const kRejectedExtensions[] = {
    "cr2", "erf", "fff", "dcr", "kdc", "mos", "mfw",  "mef",  "raw",  "nef", "orf",
    "pef", "arw", "sr2", "srf", "sti", "3fr", "rwl",  "crw",  "sraw", "mos", "mrw",
    "nrw", "rw2", "c3f", "cr3", "iiq", "cap", "raf",  "x3f",  "srw",  "ptx", "ori",
    "k25", "dcs", "mdc", "bay", "gpr", "ari", "braw", "cine",
};

// The allow list of kXMPFiles_LimitPacketScan is empty here: that flag refuses packet scanning
// for every file.
const std::vector<std::string> kPacketScanExtensions;

// Changes ASCII letters only and ignores the locale; bytes of multi-byte characters stay as they
// are.
void UpperCase(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// The last component of a folder path, upper-cased.
std::string LastComponentUpper(const std::string& folderPath) {
  // CutLeafName shortens the path it is given, so it works on a copy.
  std::string rest = folderPath;
  std::string last;
  XIO::CutLeafName(&rest, &last);
  UpperCase(&last);
  return last;
}

bool IsFolder(const std::string& path) {
  return Host_IO::GetFileMode(path.c_str()) == Host_IO::kFMode_IsFolder;
}

// Reads the flag in the record, not the map the record sits in. An owning handler therefore needs
// both the flag and a place in owningHandlers_ to be treated consistently by ChooseHandler.
bool IsOwning(const HandlerRecord& record) {
  return (record.flags & kXMPFiles_HandlerOwnsFile) != 0;
}

}  // namespace

HandlerTable& HandlerTable::Get() {
  // The table is allocated once, on first use, and never deleted, so it stays usable while other
  // static objects are being destroyed at exit.
  static HandlerTable* const table = new HandlerTable;
  return *table;
}

const HandlerRecord& HandlerTable::ScannerRecord() {
  // Both check functions are null, so this record must not be put through a check. It sits outside
  // the three maps, and ChooseHandler does not return it.
  static const HandlerRecord record{kXMP_UnknownFile, kScanner_HandlerFlags, nullptr, nullptr,
                                    &Scanner_MakeHandler};
  return record;
}

void HandlerTable::AddLinkedInHandlers() {
  bool allAdded = true;
  for (const LinkedInHandler& h : LinkedInHandlers()) {
    const HandlerRecord& r = h.record;
    switch (h.kind) {
      case HandlerKind::kFolder:
        // The &= does not short-circuit, so a refused row does not stop the later ones from being
        // registered; the failure is raised once the whole list has been tried.
        allAdded &= AddFolderHandler(r.format, r.flags, r.folderCheckProc, r.factory);
        break;
      case HandlerKind::kNormal:
        allAdded &= AddNormalHandler(r.format, r.flags, r.checkProc, r.factory);
        break;
      case HandlerKind::kOwning:
        allAdded &= AddOwningHandler(r.format, r.flags, r.checkProc, r.factory);
        break;
    }
  }
  if (!allAdded) {
    throw XMP_Error(kXMPErr_InternalFailure, "Failure initializing linked-in file handlers");
  }
}

// Adds a record in one of two ways. Without replaceExisting the format must be free in all three
// maps, not just in the target one. With it the format must already have a handler and must not
// have been replaced before, so a second replacement is refused. The new record may go to another
// map than the old one, for example when an owning handler takes over from a normal one.
bool HandlerTable::AddHandler(HandlerMap& map, const HandlerRecord& record, bool replaceExisting) {
  if (!replaceExisting) {
    if (LookupRecord(record.format) != nullptr) return false;
  } else {
    const HandlerRecord* standard = LookupRecord(record.format);
    if (IsReplacedFormat(record.format) || standard == nullptr) return false;
    // The record is copied before RemoveHandler runs, because standard points into the map entry
    // that is about to be erased.
    replacedHandlers_.emplace(record.format, *standard);
    RemoveHandler(record.format);
  }
  map.emplace(record.format, record);
  return true;
}

bool HandlerTable::AddFolderHandler(XMP_FileFormat format, XMP_OptionBits flags,
                                    FolderCheckProc checkProc, HandlerFactory factory,
                                    bool replaceExisting) {
  // A folder record carries folderCheckProc and leaves checkProc null; normal and owning records
  // do the reverse. ChooseHandler relies on this when it tests checkProc for null before an
  // extension check.
  return AddHandler(folderHandlers_, {format, flags, nullptr, checkProc, factory}, replaceExisting);
}

bool HandlerTable::AddNormalHandler(XMP_FileFormat format, XMP_OptionBits flags,
                                    CheckFormatProc checkProc, HandlerFactory factory,
                                    bool replaceExisting) {
  return AddHandler(normalHandlers_, {format, flags, checkProc, nullptr, factory}, replaceExisting);
}

bool HandlerTable::AddOwningHandler(XMP_FileFormat format, XMP_OptionBits flags,
                                    CheckFormatProc checkProc, HandlerFactory factory,
                                    bool replaceExisting) {
  return AddHandler(owningHandlers_, {format, flags, checkProc, nullptr, factory}, replaceExisting);
}

// AddHandler keeps a format in one map at most, so the search can stop at the first map that
// erased something. A format that is not registered is ignored. The saved record in
// replacedHandlers_ is left alone, so the format still counts as replaced.
void HandlerTable::RemoveHandler(XMP_FileFormat format) {
  if (folderHandlers_.erase(format) == 0 && normalHandlers_.erase(format) == 0) {
    owningHandlers_.erase(format);
  }
}

// The returned pointer refers to the entry in the map, so it must not be used after the format is
// removed or replaced.
const HandlerRecord* HandlerTable::LookupRecord(XMP_FileFormat format) const {
  for (const HandlerMap* map : {&folderHandlers_, &normalHandlers_, &owningHandlers_}) {
    const auto found = map->find(format);
    if (found != map->end()) return &found->second;
  }
  return nullptr;
}

// Answers the handler that was registered before any replacement. For a format that was never
// replaced, that is the current one.
const HandlerRecord* HandlerTable::LookupStandardRecord(XMP_FileFormat format) const {
  const auto found = replacedHandlers_.find(format);
  return found != replacedHandlers_.end() ? &found->second : LookupRecord(format);
}

bool HandlerTable::IsReplacedFormat(XMP_FileFormat format) const {
  return replacedHandlers_.contains(format);
}

const HandlerRecord* HandlerTable::LookupRecordFor(XMP_FileFormat format,
                                                   const std::string& extension) const {
  // The extension counts only when no format is given. Passing false asks the plug-in lookup not
  // to add an unknown extension.
  if (format == kXMP_UnknownFile) format = FormatFromExtension(extension, false);
  if (format == kXMP_UnknownFile) return nullptr;
  for (const HandlerMap* map : {&normalHandlers_, &owningHandlers_, &folderHandlers_}) {
    const auto found = map->find(format);
    if (found != map->end()) return &found->second;
  }
  return nullptr;
}

XMP_FileFormat HandlerTable::FormatFromExtension(const std::string& extension, bool addIfMissing) {
  // The built-in table is searched first, so a plug-in cannot redirect an extension that is listed
  // there.
  for (const ExtensionFormat& row : kExtensionFormatTable) {
    if (extension == row.extension) return row.format;
  }
  // Plug-ins may bring extensions of their own.
  return XMP_PLUGIN::ManifestReader::formatCodeFor(extension, addIfMissing);
}

XMP_FileFormat HandlerTable::FolderFormatFromParents(const std::string& rootPath,
                                                     const std::string& gpName,
                                                     const std::string& parentName,
                                                     const std::string& /*leafName*/) {
  // This test has to come before the one for CLIP, EDIT and SUB below: a file in CONTENTS\CLIP
  // would otherwise be taken for XDCAM FAM. The folder names are expected in upper case.
  if (gpName == "CONTENTS" &&
      IsOneOf(parentName, {"CLIP", "VIDEO", "AUDIO", "ICON", "VOICE", "PROXY"})) {
    return kXMP_P2File;
  }
  // CLPR occurs in both the EX and the SAM layout, so the folder above it decides: BPAV gives EX
  // and PROAV gives SAM.
  if (gpName == "CLPR" && LastComponentUpper(rootPath) == "BPAV") return kXMP_XDCAM_EXFile;
  if (IsOneOf(parentName, {"CLIP", "EDIT", "SUB"})) return kXMP_XDCAM_FAMFile;
  if (IsOneOf(gpName, {"CLPR", "EDTR"}) && LastComponentUpper(rootPath) == "PROAV") {
    return kXMP_XDCAM_SAMFile;
  }
  if (gpName == "VIDEO" && parentName == "HVR") return kXMP_SonyHDVFile;
  return kXMP_UnknownFile;
}

// Looks downwards from a folder for the marks of a known layout, where FolderFormatFromParents
// looks upwards from a file. The first match wins, so the order matters for a folder that holds
// more than one layout.
XMP_FileFormat HandlerTable::FolderFormatFromRoot(const std::string& folderPath) {
  const std::string f = folderPath + '\\';
  if (IsFolder(f + "CONTENTS\\CLIP")) return kXMP_P2File;
  // A folder named Clip is not enough by itself; MEDIAPRO.XML must stand beside it.
  if (IsFolder(f + "Clip") &&
      Host_IO::GetFileMode((f + "MEDIAPRO.XML").c_str()) == Host_IO::kFMode_IsFile) {
    return kXMP_XDCAM_FAMFile;
  }
  if (IsFolder(f + "PROAV\\CLPR")) return kXMP_XDCAM_SAMFile;
  if (IsFolder(f + "BPAV\\CLPR")) return kXMP_XDCAM_EXFile;
  if (IsFolder(f + "VIDEO\\HVR")) return kXMP_SonyHDVFile;
  return kXMP_UnknownFile;
}

// Compares exactly against lower-case names, so an upper-case extension is not recognised.
// ChooseHandler does not make this test itself.
bool HandlerTable::IsRejectedExtension(const std::string& extension) {
  return std::any_of(std::begin(kRejectedExtensions), std::end(kRejectedExtensions),
                     [&](const char* rejected) { return extension == rejected; });
}

bool HandlerTable::IsPacketScanExtension(const std::string& extension) {
  // With an empty list, the answer is false for any extension.
  return std::find(kPacketScanExtensions.begin(), kPacketScanExtensions.end(), extension) !=
         kPacketScanExtensions.end();
}

const HandlerRecord* HandlerTable::RunFolderChecks(
    XMP_FileFormat format, const std::string& rootPath, const std::string& gpName,
    const std::string& parentName, const std::string& leafName, XMPFiles* parent) const {
  // With an unknown format every folder handler is asked in turn; otherwise only the one
  // registered for that format. The check receives the record's own format, never the unknown one.
  for (const auto& [recordFormat, record] : folderHandlers_) {
    if (format != kXMP_UnknownFile && format != recordFormat) continue;
    if (record.folderCheckProc(recordFormat, rootPath, gpName, parentName, leafName, parent)) {
      return &record;
    }
  }
  return nullptr;
}

// Returns a record owned by the table, or null when no check accepts, the path is unsuitable or
// the file cannot be opened. Null does not tell these cases apart, and parent->format may then
// still hold the last format tried. On success the parent keeps whatever the accepting check left
// in it, along with any file still open.
const HandlerRecord* HandlerTable::ChooseHandler(XMPFiles* parent, XMP_StringPtr filePath,
                                                 XMP_FileFormat formatHint,
                                                 XMP_OptionBits openFlags) const {
  const std::string path = filePath != nullptr ? filePath : "";
  const bool hasPath = parent->UsesLocalIO();

  Host_IO::FileMode mode = Host_IO::kFMode_IsFile;
  std::string containing = path;
  std::string leafName;
  std::string extension;
  if (hasPath) {
    mode = Host_IO::GetFileMode(path.c_str());
    // A folder or any other special entry is refused here. A missing path goes on, since it may
    // name a logical clip.
    if (mode != Host_IO::kFMode_IsFile && mode != Host_IO::kFMode_DoesNotExist) return nullptr;
    XIO::CutLeafName(&containing, &leafName);
    if (leafName.empty()) return nullptr;
    // A missing path keeps its full leaf name, because a dot in a clip name does not start an
    // extension.
    if (mode == Host_IO::kFMode_IsFile) XIO::CutExtension(&leafName, &extension, true);
  }

  parent->format = kXMP_UnknownFile;
  parent->openFlags = openFlags;
  bool strictFormat = (openFlags & kXMPFiles_StrictFormat) != 0;

  // Opens the file only when a check first needs it and reuses an ioRef that is already there. A
  // false answer ends the search in all the places that call this.
  const auto haveIO = [parent] {
    return parent->ioRef != nullptr || parent->OpenLocalFile(&parent->errorCallback);
  };
  // An owning handler gets a null ioRef and works from the path. For the others ioRef is read at
  // the moment of the call, so haveIO must have succeeded before.
  const auto runCheck = [&](const HandlerRecord& record, XMP_FileFormat format) {
    return record.checkProc(format, path.c_str(), IsOwning(record) ? nullptr : parent->ioRef,
                            parent);
  };

  // The caller's format hint.
  if (formatHint != kXMP_UnknownFile) {
    if (const HandlerRecord* record = LookupRecordFor(formatHint, "")) {
      if (!IsOwning(*record) && !haveIO()) return nullptr;
      parent->format = formatHint;
      // A folder handler has no checkProc, and its own check needs the names of the surrounding
      // folders, which are worked out further down. The strict flag is dropped so that the search
      // gets that far; from there on the hint no longer restricts the result.
      if ((record->flags & kXMPFiles_FolderBasedFormat) != 0) {
        strictFormat = false;
      } else if (hasPath ||
                 (record->flags & (kXMPFiles_HandlerOwnsFile | kXMPFiles_UsesSidecarXMP)) == 0) {
        // Without a path this is reached only by handlers that neither own their file nor use a
        // sidecar, since those two depend on a path.
        if (runCheck(*record, formatHint)) return record;
      }
    }
    // In strict mode the search also ends here when no handler is registered for the hinted
    // format.
    if (strictFormat) return nullptr;
  }

  if (hasPath) {
    // A logical clip path, named by its clip rather than by an existing file.
    if (mode == Host_IO::kFMode_DoesNotExist) {
      // For a missing D:\Card\0001AB, containing is D:\Card, which must exist and show a known
      // layout. The two folder names are passed empty, as no folders lie between the root and the
      // clip name.
      if (!IsFolder(containing)) return nullptr;
      const XMP_FileFormat folderFormat = FolderFormatFromRoot(containing);
      parent->format = folderFormat;
      if (folderFormat == kXMP_UnknownFile) return nullptr;
      const auto found = folderHandlers_.find(folderFormat);
      if (found != folderHandlers_.end() &&
          found->second.folderCheckProc(folderFormat, containing, "", "", leafName, parent)) {
        return &found->second;
      }
      // There is no file whose content could be checked, so the later stages are not tried.
      return nullptr;
    }

    // The folders around the file.
    std::string rootPath = containing;
    // For D:\Card\CONTENTS\CLIP\0001AB.XML, containing is D:\Card\CONTENTS\CLIP. The first cut
    // gives CLIP as parentName, the second gives CONTENTS as gpName, and rootPath is left as
    // D:\Card.
    std::string parentName;
    std::string gpName;
    XIO::CutLeafName(&rootPath, &parentName);
    XIO::CutLeafName(&rootPath, &gpName);
    const std::string gpNameAsSpelled = gpName;
    UpperCase(&parentName);
    UpperCase(&gpName);
    const XMP_FileFormat folderFormat =
        FolderFormatFromParents(rootPath, gpName, parentName, leafName);
    parent->format = folderFormat;
    if (folderFormat != kXMP_UnknownFile) {
      if (folderFormat == kXMP_XDCAM_FAMFile && IsOneOf(parentName, {"CLIP", "EDIT", "SUB"})) {
        // In this layout the folder above Clip can have any name, so the check gets it as it is
        // spelled on disk; the upper-case form served only for matching.
        gpName = gpNameAsSpelled;
      }
      const HandlerRecord* record =
          RunFolderChecks(folderFormat, rootPath, gpName, parentName, leafName, parent);
      // If the folder check declines, the file is treated like any other and its extension is
      // tried next.
      if (record != nullptr) return record;
    }

    // The extension.
    const HandlerRecord* record = LookupRecordFor(kXMP_UnknownFile, extension);
    // The lookup also covers folder handlers, whose checkProc is null and must not be called.
    if (record != nullptr && record->checkProc != nullptr) {
      if (!IsOwning(*record)) {
        if (!haveIO()) return nullptr;
      } else {
        // The hint stage may have opened the file. It is closed before a handler that does its own
        // file access looks at it.
        parent->CloseLocalFile();
      }
      parent->format = record->format;
      if (runCheck(*record, record->format)) return record;
    }
  }

  // The content checks of every normal handler, then of every handler that owns its file.
  if (!haveIO()) return nullptr;
  // The first handler to accept wins. One that already declined on the hint or the extension is
  // asked again, this time with parent->format unknown. The reset inside the loop keeps a format
  // set by one declining check from reaching the next.
  for (const auto& [format, record] : normalHandlers_) {
    parent->format = kXMP_UnknownFile;
    if (runCheck(record, format)) return &record;
  }
  // Owning handlers work from a path, so they are skipped without one. They come last because the
  // shared file has to be closed for them, while the normal checks all use the same open file.
  if (hasPath) {
    parent->CloseLocalFile();
    for (const auto& [format, record] : owningHandlers_) {
      parent->format = kXMP_UnknownFile;
      if (runCheck(record, format)) return &record;
    }
  }
  return nullptr;
}

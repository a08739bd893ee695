// The values of a WAVE file's 'iXML' chunk, the production-audio XML document with the root
// element BWFXML. The parsed document is kept, so that elements this class does not know survive
// a rewrite. Problems are reported through the client's error callback rather than thrown: a
// damaged iXML chunk stops nothing unless the client asks to stop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace IFF_RIFF {

class iXMLMetadata : public IMetadata {
 public:
  enum {
    kTape = 0,                               // string
    kTake = 1,                               // string
    kScene = 2,                              // string
    kNote = 3,                               // string
    kProject = 4,                            // string
    kNoGood = 5,                             // bool
    kFileSampleRate = 6,                     // XMP_Uns64
    kAudioBitDepth = 7,                      // XMP_Uns64
    kCircled = 8,                            // bool
    kBWFDescription = 9,                     // string, 256 bytes at most
    kBWFOriginator = 10,                     // string, 32 bytes at most
    kBWFOriginatorReference = 11,            // string, 32 bytes at most
    kBWFOriginationDate = 12,                // string "yyyy-mm-dd"
    kBWFOriginationTime = 13,                // string "hh:mm:ss"
    kBWFTimeReferenceLow = 14,               // XMP_Uns64, 32 bits
    kBWFTimeReferenceHigh = 15,              // XMP_Uns64, 32 bits
    kBWFVersion = 16,                        // XMP_Uns64, 16 bits
    kBWFUMID = 17,                           // string of hexadecimal digits, 128 at most
    kBWFCodingHistory = 18,                  // string
    kTimeCodeFlag = 19,                      // string "DF" or "NDF"
    kTimeCodeRate = 20,                      // string "n/d"
    kTimeStampSampleRate = 21,               // XMP_Uns64
    kTimeStampSampleSinceMidnightLow = 22,   // XMP_Uns64, 32 bits
    kTimeStampSampleSinceMidnightHigh = 23,  // XMP_Uns64, 32 bits
    kTrackList = 24,                         // TrackListInfo array
    kTrackCount = 25,                        // XMP_Uns64, at least 1
  };

  struct TrackListInfo {
    std::string mChannelIndex;
    std::string mName;
    std::string mFunction;
    std::string mInterleaveIndex;
    bool operator==(const TrackListInfo&) const = default;
  };

  iXMLMetadata();
  ~iXMLMetadata() override;

  // Not owned; problems are reported to it.
  void setErrorCallback(GenericErrorCallback* errorCallback) { mErrorCallback = errorCallback; }

  void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) override;
  // The document with the values written into it; empty when it cannot be built.
  std::vector<XMP_Uns8> buildChunkBytes() override;
  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;
  // Refusals are reported; an existing value then stays.
  bool acceptValue(XMP_Uns32 id, const ValueObject& value) override;
  void normalizeValue(XMP_Uns32 id, ValueObject& value) override;

 private:
  // Reports with the given severity; throws when the rule of the callback says so.
  void report(XMP_Int32 id, XMP_StringPtr message,
              XMP_ErrorSeverity severity = kXMPErrSev_Recoverable);
  // The text of the named child, or none when it is missing (reported with the severity given)
  // or not a text leaf (reported).
  std::optional<std::string> leafText(const XML_Node& parent, const char* name,
                                      XMP_ErrorSeverity absence = kXMPErrSev_Recoverable);
  void readValue(const XML_Node& parent, XMP_Uns32 id, const char* name,
                 XMP_ErrorSeverity absence = kXMPErrSev_Recoverable);
  void readTrackList(const XML_Node& trackList);
  void writeValue(XML_Node& parent, XMP_Uns32 id, const char* name);
  void writeTrackList();
  XML_Node* ensureRoot();

  std::unique_ptr<XMLParserAdapter> mExpat;
  std::unique_ptr<XML_Node> mOwnedDocument;  // holds a root made for writing
  XML_Node* mRootNode = nullptr;
  GenericErrorCallback* mErrorCallback = nullptr;
  XMP_Uns32 mExtraSpaceSize = 1024;
};

}  // namespace IFF_RIFF

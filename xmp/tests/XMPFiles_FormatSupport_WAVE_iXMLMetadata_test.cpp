// The 'iXML' chunk: the values read from a BWFXML document, the checks that refuse values with a
// report to the client, documents that cannot be read, and rebuilt documents that keep what this
// class does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/WAVE/iXMLMetadata.hpp"
#include "xmp_files_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using xmp_test::Outcome;

// Records every report; the client lets them pass unless told to stop.
class Reports : public GenericErrorCallback {
 public:
  // One object must accept several reports in a row: the refusal test below collects three from
  // one instance with limit at 0.
  Reports() { limit = 0; }
  bool CanNotify() const override { return true; }
  // Flattens a report to "severity id text", for example "0 5 expected a hex character", so that
  // the tables can compare plain strings. The return value tells the caller whether to carry on.
  bool ClientCallbackWrapper(XMP_StringPtr, XMP_ErrorSeverity severity, XMP_Int32 id,
                             XMP_StringPtr message) const override {
    std::string text = message;
    // The common prefix is dropped to keep the expected strings short. It is cut only at the start
    // of the text, and only here: a thrown error still carries it, which is why the Outcome checks
    // add kPrefix back.
    if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
    seen.push_back(std::to_string(severity) + " " + std::to_string(id) + " " + text);
    return goOn;
  }
  static inline const std::string kPrefix = "iXML Metadata reconciliation failure: ";
  // Mutable because the callback that appends to it is const.
  mutable std::vector<std::string> seen;
  bool goOn = true;
};

// The parser needs the namespace registry of a started engine.
class iXMLMetadataTest : public xmp_test::FilesTest {};

// Takes the complete chunk, including the spaces that pad its end, so callers have to cut the
// padding off before an exact comparison.
std::string Built(iXMLMetadata& ixml) {
  const std::vector<XMP_Uns8> body = ixml.buildChunkBytes();
  return std::string(body.begin(), body.end());
}

// Passes the exact length of the text; no terminating zero is counted as part of the chunk.
void Parse(iXMLMetadata& ixml, const std::string& xml) {
  ixml.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>(xml.data()), xml.size());
}

// Complete enough to be read without one report. It also holds special cases: HISTORY, which the
// class only carries along, spaces around the file sample rate, and an empty FUNCTION in the
// second track. TRACK_COUNT agrees with the two TRACK elements.
const std::string kDocument =
    "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Film</PROJECT>"
    "<SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>T1</TAPE><NOTE>first note</NOTE>"
    "<HISTORY><ORIGINAL_FILENAME>a.wav</ORIGINAL_FILENAME></HISTORY>"
    "<CIRCLED>TRUE</CIRCLED><NO_GOOD>FALSE</NO_GOOD>"
    "<SPEED><FILE_SAMPLE_RATE> 48000 </FILE_SAMPLE_RATE><AUDIO_BIT_DEPTH>24</AUDIO_BIT_DEPTH>"
    "<TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"
    "<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>"
    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI></SPEED>"
    "<BEXT><BWF_DESCRIPTION>desc</BWF_DESCRIPTION><BWF_ORIGINATOR>me</BWF_ORIGINATOR>"
    "<BWF_ORIGINATOR_REFERENCE>ref</BWF_ORIGINATOR_REFERENCE>"
    "<BWF_ORIGINATION_DATE>2024-05-06</BWF_ORIGINATION_DATE>"
    "<BWF_ORIGINATION_TIME>12:34:56</BWF_ORIGINATION_TIME>"
    "<BWF_TIME_REFERENCE_LOW>2000</BWF_TIME_REFERENCE_LOW>"
    "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><BWF_VERSION>1</BWF_VERSION>"
    "<BWF_UMID>0A0b</BWF_UMID><BWF_CODING_HISTORY>A=PCM</BWF_CODING_HISTORY></BEXT>"
    "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
    "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
    "<NAME>Boom</NAME><FUNCTION>LEFT</FUNCTION></TRACK>"
    "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
    "<NAME>Lav</NAME><FUNCTION></FUNCTION></TRACK></TRACK_LIST></BWFXML>";

TEST_F(iXMLMetadataTest, AFullDocumentIsReadAndRebuiltWithWhatItDoesNotKnow) {
  Reports reports;
  iXMLMetadata ixml;
  ixml.setErrorCallback(&reports);
  Parse(ixml, kDocument);
  // The streamed front() is evaluated only when the check fails, and then the vector has at least
  // one entry.
  EXPECT_TRUE(reports.seen.empty()) << reports.seen.front();
  // Reading alone must not mark anything as changed; the edits come further down.
  EXPECT_FALSE(ixml.anyValueChanged());
  EXPECT_EQ(ixml.getStringValue(iXMLMetadata::kNote), "first note");
  EXPECT_TRUE(ixml.getBoolValue(iXMLMetadata::kCircled));
  EXPECT_FALSE(ixml.getBoolValue(iXMLMetadata::kNoGood));
  EXPECT_EQ(ixml.getUns64Value(iXMLMetadata::kFileSampleRate), 48000u);
  EXPECT_EQ(ixml.getStringValue(iXMLMetadata::kTimeCodeRate), "30000/1001");
  EXPECT_EQ(ixml.getStringValue(iXMLMetadata::kBWFUMID), "0A0b");
  EXPECT_EQ(ixml.getUns64Value(iXMLMetadata::kTrackCount), 2u);
  const auto& tracks = ixml.getArray<iXMLMetadata::TrackListInfo>(iXMLMetadata::kTrackList);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1].mName, "Lav");
  // An empty FUNCTION element yields an empty string without a report, unlike an empty kTape given
  // to the setter, which the next test sees refused.
  EXPECT_EQ(tracks[1].mFunction, "");

  // The ampersand and angle brackets make the rebuild escape the text and the second read undo it.
  ixml.setStringValue(iXMLMetadata::kNote, "Fish & <chips>");
  ixml.removeValue(iXMLMetadata::kTape);
  const std::string body = Built(ixml);
  // Has to stop the test here: with fewer than 985 bytes the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GT(body.size(), 1024u);
  EXPECT_EQ(body.substr(body.size() - 985), std::string(985, ' '));
  const std::string xml = body.substr(0, body.size() - 985);
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>"));
  EXPECT_NE(xml.find("<NOTE>Fish &amp; &lt;chips&gt;</NOTE>"), std::string::npos);
  // HISTORY has no value in the class, so it can only come from the document that was read, which
  // the rebuild updates instead of starting afresh.
  EXPECT_NE(xml.find("<HISTORY><ORIGINAL_FILENAME>a.wav</ORIGINAL_FILENAME></HISTORY>"),
            std::string::npos);
  EXPECT_EQ(xml.find("<TAPE>"), std::string::npos);
  // The spaces around the number in the source are gone, as the value is written from the parsed
  // integer.
  EXPECT_NE(xml.find("<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>"), std::string::npos);

  // What was written reads back to the same values.
  iXMLMetadata again;
  again.setErrorCallback(&reports);
  // Parses the padded body, not the trimmed xml, so the trailing spaces are shown not to disturb
  // the reader.
  Parse(again, body);
  EXPECT_EQ(again.getStringValue(iXMLMetadata::kNote), "Fish & <chips>");
  EXPECT_EQ(again.getArray<iXMLMetadata::TrackListInfo>(iXMLMetadata::kTrackList), tracks);
  EXPECT_EQ(again.getStringValue(iXMLMetadata::kBWFOriginationTime), "12:34:56");
}

// Each case sets one value on an empty object. An expected report of "refused" stands for a value
// that is dropped without any report, as with the flag "XY".
TEST_F(iXMLMetadataTest, RefusedValuesAreReportedAndNotStored) {
  struct Case {
    XMP_Uns32 id;
    std::string text;
    std::string report;  // "" when accepted
  };
  // A date needs exactly ten characters: eight are too few, eleven too many. The time "12.34.56"
  // shows that the separators are not fixed. A UMID of three digits fails for its odd length, yet
  // 129 digits pass, in line with the cut to 128 shown further down.
  const Case kCases[] = {
      {iXMLMetadata::kBWFOriginationDate, "2024-05-06", ""},
      {iXMLMetadata::kBWFOriginationDate, "20240506", "0 5 length of string is less than expected"},
      {iXMLMetadata::kBWFOriginationDate, "2024-05-06T",
       "0 116 length of string is more than expected"},
      {iXMLMetadata::kBWFOriginationDate, "2024-O5-06", "0 5 expected a number character"},
      {iXMLMetadata::kBWFOriginationTime, "12.34.56", ""},
      {iXMLMetadata::kTimeCodeRate, "30000/1001", ""},
      {iXMLMetadata::kTimeCodeRate, "29.97",
       "0 5 node value was supposed to be in a fractional format"},
      {iXMLMetadata::kTimeCodeRate, "2a/1", "0 5 expected a number character"},
      {iXMLMetadata::kTimeCodeFlag, "NDF", ""},
      {iXMLMetadata::kTimeCodeFlag, "XY", "refused"},
      {iXMLMetadata::kTimeCodeFlag, "D", "0 5 length of string is less than expected"},
      {iXMLMetadata::kBWFUMID, "0a1B", ""},
      {iXMLMetadata::kBWFUMID, "0a1", "0 5 expected the hex string length to be even"},
      {iXMLMetadata::kBWFUMID, "0g", "0 5 expected a hex character"},
      {iXMLMetadata::kBWFUMID, std::string(129, 'A'), ""},
      {iXMLMetadata::kTape, "", "0 5 length of string is less than expected"},
  };
  for (const Case& c : kCases) {
    // Fresh objects for each case, so a value or report left by an earlier one cannot satisfy the
    // checks.
    Reports reports;
    iXMLMetadata ixml;
    ixml.setErrorCallback(&reports);
    ixml.setStringValue(c.id, c.text);
    EXPECT_EQ(ixml.containsValue(c.id), c.report.empty()) << c.id << " " << c.text;
    // With nothing reported, said becomes "" for an accepted case and "refused" for the others. A
    // case that expects a text therefore fails if the refusal was silent, and an accepted case
    // fails if anything was reported.
    const std::string said =
        reports.seen.empty() ? (c.report.empty() ? "" : "refused") : reports.seen.front();
    EXPECT_EQ(said, c.report) << c.id << " " << c.text;
  }

  Reports reports;
  iXMLMetadata ixml;
  ixml.setErrorCallback(&reports);
  // Descriptions that are too long are shortened, not refused: 300 characters become 256, and 130
  // UMID digits become 128.
  ixml.setStringValue(iXMLMetadata::kBWFDescription, std::string(300, 'd'));
  EXPECT_EQ(ixml.getStringValue(iXMLMetadata::kBWFDescription).size(), 256u);
  ixml.setStringValue(iXMLMetadata::kBWFUMID, std::string(130, 'A'));
  EXPECT_EQ(ixml.getStringValue(iXMLMetadata::kBWFUMID).size(), 128u);
  // 0x100000000 is one more than 32 bits can hold. The next two calls go below the minimum and use
  // the string setter on an integer value.
  ixml.setUns64Value(iXMLMetadata::kBWFTimeReferenceLow, 0x100000000ull);
  ixml.setUns64Value(iXMLMetadata::kTrackCount, 0);
  ixml.setStringValue(iXMLMetadata::kFileSampleRate, "48000");
  const XMP_Uns32 ids[] = {iXMLMetadata::kBWFTimeReferenceLow, iXMLMetadata::kTrackCount,
                           iXMLMetadata::kFileSampleRate};
  for (XMP_Uns32 id : ids) EXPECT_FALSE(ixml.containsValue(id)) << id;
  // Exactly three reports, in call order, which also proves that the two shortened strings above
  // reported nothing.
  EXPECT_EQ(reports.seen, (std::vector<std::string>{"0 116 node integer value is more than allowed",
                                                    "0 116 node integer value is less than allowed",
                                                    "0 5 expected XMP_Uns64 value"}));

  // A client that asks to stop gets the report thrown.
  reports.goOn = false;
  EXPECT_EQ(Outcome([&] { ixml.setStringValue(iXMLMetadata::kTimeCodeFlag, "D"); }),
            "5 " + Reports::kPrefix + "length of string is less than expected");
}

TEST_F(iXMLMetadataTest, DocumentsThatCannotBeReadAreReported) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> reports;  // besides the absent elements
    XMP_Uns32 present;                 // a value read, or 99 for none
  };
  // Damage to one value does not stop the rest: after the bad NO_GOOD the NOTE behind it is still
  // read, and a track list without its count is kept.
  const Case kCases[] = {
      {"no root",
       "<?xml version=\"1.0\"?>",
       {"0 201 XML parsing failure", "0 116 No Root Element present in iXML chunk"},
       99},
      {"another root",
       "<OTHER><NOTE>n</NOTE></OTHER>",
       {"0 116 Unexpected Root Element present in iXML chunk"},
       99},
      {"a lower-case boolean",
       "<BWFXML><NO_GOOD>true</NO_GOOD><NOTE>n</NOTE></BWFXML>",
       {"0 116 invalid boolean value present"},
       iXMLMetadata::kNote},
      {"a number with a unit",
       "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000 Hz</FILE_SAMPLE_RATE></SPEED></BWFXML>",
       {"0 108 node is supposed to have integer value"},
       99},
      {"an element that is not a leaf",
       "<BWFXML><NOTE><B>x</B></NOTE></BWFXML>",
       {"0 116 node was supposed to be a leaf node"},
       99},
      {"a track list without count",
       "<BWFXML><TRACK_LIST><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX></TRACK></TRACK_LIST></BWFXML>",
       {"1 116 node not present"},
       iXMLMetadata::kTrackList},
  };
  for (const Case& c : kCases) {
    Reports reports;
    iXMLMetadata ixml;
    ixml.setErrorCallback(&reports);
    Parse(ixml, c.xml);
    std::vector<std::string> seen;
    for (const std::string& said : reports.seen) {
      // Small documents lack most elements, and those reports would swamp the list. The comparison
      // includes the severity, so the missing track count, reported as "1 116", is kept.
      if (said != "0 116 node not present") seen.push_back(said);
    }
    EXPECT_EQ(seen, c.reports) << c.name;
    // 99 demands that nothing at all was stored; otherwise only the named value is checked.
    EXPECT_TRUE(c.present == 99 ? ixml.hasNoValues() : ixml.containsValue(c.present)) << c.name;
  }

  // A client that stops gets the failure; the document is then replaced by a fresh one.
  Reports reports;
  reports.goOn = false;
  iXMLMetadata broken;
  broken.setErrorCallback(&reports);
  EXPECT_EQ(Outcome([&] { Parse(broken, "<BWFXML><NOTE>open"); }),
            "116 " + Reports::kPrefix + "iXML chunk is not well formed");
  // The client still has goOn at false, so it is detached before the object is used again; a
  // report would otherwise throw.
  broken.setErrorCallback(nullptr);
  broken.setStringValue(iXMLMetadata::kNote, "new");
  const std::string body = Built(broken);
  // An exact comparison: nothing of the unfinished "open" note may survive, and the padding must
  // be 985 bytes long.
  EXPECT_EQ(body.substr(0, body.size() - 985),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><NOTE>new</NOTE></BWFXML>");
}

}  // namespace

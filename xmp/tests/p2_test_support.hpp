// P2 cards built by the tests: the CONTENTS folders and clip XML files made from a few fields, so
// that a case shows the values it depends on.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace xmp_test {

// Text flows one way here: the fields of a P2ClipFields, whose defaults are the ready-made
// fragments below, are joined by P2ClipXML into one document, and WriteP2Clip stores it at the
// path P2File names. P2Relation supplies the optional part that links clips into one shot. Values
// are pasted in as they stand, neither escaped nor parsed, so a case can also write unusual or
// broken XML.
inline constexpr char kP2NS[] = "urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.0";

// The fragment brings its own indentation and final newline because P2ClipXML pastes it straight
// between the EssenceList tags.
inline const std::string kP2Video =
    "      <Video>\n"
    "        <VideoFormat>MXF</VideoFormat>\n"
    "        <Codec Class=\"100\">AVC-I_1080/59.94i</Codec>\n"
    "        <FrameRate DropFrameFlag=\"true\">59.94i</FrameRate>\n"
    "        <StartTimecode>00:59:59:29</StartTimecode>\n"
    "        <AspectRatio>16:9</AspectRatio>\n"
    "      </Video>\n";

inline const std::string kP2Audio =
    "      <Audio>\n"
    "        <SamplingRate>48000</SamplingRate>\n"
    "        <BitsPerSample>16</BitsPerSample>\n"
    "      </Audio>\n";

// Both times carry an offset from UTC: 14:30:12+09:00 is 05:30:12 UTC on the same day.
inline const std::string kP2Access =
    "      <Access>\n"
    "        <Creator>Jane Roe</Creator>\n"
    "        <CreationDate>2008-05-04T14:30:12+09:00</CreationDate>\n"
    "        <LastUpdateDate>2008-05-04T15:00:00+09:00</LastUpdateDate>\n"
    "      </Access>\n";

// These siblings share one string, so a case that changes one of them replaces the whole text. The
// final dot in names such as "SerialNo." is legal in XML and part of the name.
inline const std::string kP2MetadataRest =
    "      <ShotMark>1</ShotMark>\n"
    "      <Device>\n"
    "        <Manufacturer>Maker</Manufacturer>\n"
    "        <SerialNo.>A1234</SerialNo.>\n"
    "        <ModelName>Model-1</ModelName>\n"
    "      </Device>\n"
    "      <Shoot>\n"
    "        <Shooter>Joe Doe</Shooter>\n"
    "        <Location>\n"
    "          <Altitude>-120</Altitude>\n"
    "          <Longitude>E139.6917</Longitude>\n"
    "          <Latitude>N35.6812</Latitude>\n"
    "          <PlaceName>Harbour</PlaceName>\n"
    "        </Location>\n"
    "      </Shoot>\n"
    "      <Scenario>\n"
    "        <SceneNo.>12</SceneNo.>\n"
    "        <TakeNo.>3</TakeNo.>\n"
    "      </Scenario>\n";

// The fields of one clip XML; an empty text leaves its element out.
struct P2ClipFields {
  std::string clipName = "0001AB";
  std::string globalClipID = "060A2B340101010501010D43130000000001";
  std::string duration = "300";
  // A fraction of a second kept as text: the default 300 units last 300 * 1001 / 30000 = 10.01
  // seconds.
  std::string editUnit = "1001/30000";
  std::string video = kP2Video;
  std::string audio = kP2Audio;
  std::string relation;  // the inner XML of Relation
  // When false, the three fields below are ignored; when true and all three are empty, an empty
  // ClipMetadata element is still written.
  bool hasMetadata = true;
  std::string userClipName = "Interview";
  std::string access = kP2Access;
  std::string metadataRest = kP2MetadataRest;
};

// The text goes in raw, so a literal "&" or "<" must arrive already escaped.
inline std::string P2Element(const char* name, const std::string& text, const char* indent) {
  if (text.empty()) return "";
  return std::string(indent) + "<" + name + ">" + text + "</" + name + ">\n";
}

inline std::string P2ClipXML(const P2ClipFields& fields) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
      "<P2Main xmlns=\"" +
      std::string(kP2NS) +
      "\">\n"
      "  <ClipContent>\n";
  xml += P2Element("ClipName", fields.clipName, "    ");
  xml += P2Element("GlobalClipID", fields.globalClipID, "    ");
  xml += P2Element("Duration", fields.duration, "    ");
  xml += P2Element("EditUnit", fields.editUnit, "    ");
  // EssenceList is written even when video and audio are both empty, unlike Relation, which
  // disappears with its text.
  xml += "    <EssenceList>\n" + fields.video + fields.audio + "    </EssenceList>\n";
  if (!fields.relation.empty()) xml += "    <Relation>\n" + fields.relation + "    </Relation>\n";
  if (fields.hasMetadata) {
    xml += "    <ClipMetadata>\n";
    xml += P2Element("UserClipName", fields.userClipName, "      ");
    xml += fields.access + fields.metadataRest + "    </ClipMetadata>\n";
  }
  xml += "  </ClipContent>\n</P2Main>\n";
  return xml;
}

// The Relation of one span of a recording.
inline std::string P2Relation(const std::string& offset, const std::string& top,
                              const std::string& previous, const std::string& next) {
  // Top is written even for an empty id, while an empty previous or next drops its element, as for
  // the first or last span.
  std::string connection = "        <Top><GlobalClipID>" + top + "</GlobalClipID></Top>\n";
  if (!previous.empty()) {
    connection += "        <Previous><GlobalClipID>" + previous + "</GlobalClipID></Previous>\n";
  }
  if (!next.empty()) {
    connection += "        <Next><GlobalClipID>" + next + "</GlobalClipID></Next>\n";
  }
  // The shot id is fixed, so clips given this text all belong to the same shot and differ by
  // offset and links.
  return "      <OffsetInShot>" + offset +
         "</OffsetInShot>\n"
         "      <GlobalShotID>SHOT0001</GlobalShotID>\n"
         "      <Connection>\n" +
         connection + "      </Connection>\n";
}

// A card root with the six CONTENTS folders.
inline std::filesystem::path MakeP2Card(const std::filesystem::path& root) {
  // Missing parents are created too, and existing folders are no error, so the root need not exist
  // beforehand.
  for (const char* folder : {"CLIP", "VIDEO", "AUDIO", "ICON", "VOICE", "PROXY"}) {
    std::filesystem::create_directories(root / "CONTENTS" / folder);
  }
  return root;
}

inline std::filesystem::path P2File(const std::filesystem::path& root, const char* folder,
                                    const std::string& name) {
  return root / "CONTENTS" / folder / name;
}

// The file's name comes from clip alone, so it can differ from the ClipName inside the XML.
inline void WriteP2Clip(const std::filesystem::path& root, const std::string& clip,
                        const P2ClipFields& fields) {
  pryv_test::write_bytes(P2File(root, "CLIP", clip + ".XML"), P2ClipXML(fields));
}

}  // namespace xmp_test

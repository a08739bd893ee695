// Helpers of the file framework's tests: start-up, packets and files built from a few lines, and a
// file client that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace xmp_test {

// Starts the file framework once for the test binary and registers the prefix "ns" for kNS.
class FilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);
    TXMPMeta::DeclareNamespace(kNS, "ns", nullptr);
  }

  pryv_test::TempDir dir;
};

inline constexpr char kDcTerms[] = "http://purl.org/dc/terms/";
// A manifest's address, as the embed road records it in dcterms:provenance.
inline constexpr char kAddress[] = "https://manifests.example.com/m/urn:uuid:1234";

// A FilesTest that also registers the prefix "dcterms", for tests that record an address.
class ProvenanceFilesTest : public FilesTest {
 protected:
  static void SetUpTestSuite() {
    FilesTest::SetUpTestSuite();
    TXMPMeta::DeclareNamespace(kDcTerms, "dcterms", nullptr);
  }
};

using Properties = std::vector<std::pair<std::string, std::string>>;

// A wrapped packet holding ns:name properties, with the padding given (0: the default).
inline std::string PacketWith(const Properties& properties, XMP_StringLen padding = 0,
                              XMP_OptionBits options = 0) {
  TXMPMeta meta;
  for (const auto& [name, value] : properties) meta.WriteProperty(kNS, name.c_str(), value);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat | options, padding);
  return packet;
}

// The character forms besides UTF-8 that a packet may be written in, each with its name.
struct WideForm {
  const char* name;
  XMP_OptionBits form;
};
inline constexpr WideForm kWideForms[] = {
    {"UTF-16 big-endian", kXMP_EncodeUTF16Big},
    {"UTF-16 little-endian", kXMP_EncodeUTF16Little},
    {"UTF-32 big-endian", kXMP_EncodeUTF32Big},
    {"UTF-32 little-endian", kXMP_EncodeUTF32Little},
};

// A packet whose xmp:MetadataDate is the date given, and which names itself in ns:which.
inline std::string DatedPacket(const std::string& which, const char* metadataDate) {
  TXMPMeta meta;
  meta.WriteProperty(kNS, "which", which);
  if (metadataDate != nullptr) meta.WriteProperty(kXMP_NS_XMP, "MetadataDate", metadataDate);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  return packet;
}

// Bytes of no known format around the packet, as an unknown binary file holds one.
inline const std::string kHead = std::string("\x00\x01\x02\xFFhead", 8);
inline const std::string kTail = std::string("tail\xFE\x00", 6);

inline std::filesystem::path WriteFile(const std::filesystem::path& path,
                                       const std::string& bytes) {
  pryv_test::write_bytes(path, bytes);
  return path;
}

inline std::string ValueIn(const TXMPMeta& meta, const char* name) {
  std::string value;
  meta.ReadProperty(kNS, name, &value, nullptr);
  return value;
}

using XMPEdit = std::function<void(TXMPMeta&)>;

// Lets edit change the open file's XMP, puts that back and closes the file, which writes it.
inline void EditAndClose(XMPFiles& files, const XMPEdit& edit, XMP_OptionBits closeFlags) {
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  edit(meta);
  files.PutXMP(meta);
  files.CloseFile(closeFlags);
}

// Updates the file at the path through the handler the registry chooses for it (left in chosen,
// which may be null). Answers "" or the failure, as Outcome does.
inline std::string UpdateXMPAt(const std::filesystem::path& path, const XMPEdit& edit,
                               XMP_OptionBits closeFlags = 0, XMP_FileFormat* chosen = nullptr) {
  return Outcome([&] {
    XMPFiles files;
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate)) {
      throw XMP_Error(kXMPErr_NoFile, "not opened");
    }
    if (chosen != nullptr) *chosen = files.format;
    EditAndClose(files, edit, closeFlags);
  });
}

// Records the manifest's address in the file's XMP as the embed road does, through a client that
// wants the packet alone. Answers "" or the failure, as Outcome does.
inline std::string AddProvenanceAt(const std::filesystem::path& path) {
  TXMPMeta::DeclareNamespace(kDcTerms, "dcterms", nullptr);
  return Outcome([&] {
    XMPFiles files;
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | kXMPFiles_XMPOnly)) {
      throw XMP_Error(kXMPErr_NoFile, "not opened");
    }
    EditAndClose(
        files, [](TXMPMeta& meta) { meta.WriteProperty(kDcTerms, "provenance", kAddress); }, 0);
  });
}

// The XMP of the file at the path as the handler the registry chooses reads it; the file's format
// in format when asked.
inline TXMPMeta ReadXMPAt(const std::filesystem::path& path, XMP_FileFormat* format = nullptr) {
  XMPFiles files;
  TXMPMeta meta;
  EXPECT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0)) << path;
  if (format != nullptr) *format = files.format;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  return meta;
}

// Updates the client's file with the format's own handler, past its format check.
inline std::string UpdateXMPIn(XMP_IO* file, XMP_FileFormat format, const XMPEdit& edit) {
  return Outcome([&] {
    XMPFiles files;
    if (!files.OpenWithHandler(HandlerTable::Get().LookupRecord(format), file, nullptr,
                               OpenForUpdate)) {
      throw XMP_Error(kXMPErr_NoFile, "not opened");
    }
    EditAndClose(files, edit, 0);
  });
}

// The file's bytes after the same update of the same bytes, closed plainly and with the
// framework's safe update; neither may leave a temporary file beside it.
inline std::pair<std::string, std::string> UpdatedByBothCloses(const std::filesystem::path& path,
                                                               const std::string& bytes,
                                                               const XMPEdit& edit) {
  std::string results[2];
  for (const int safe : {0, 1}) {
    WriteFile(path, bytes);
    EXPECT_EQ(UpdateXMPAt(path, edit, safe != 0 ? XMP_OptionBits(kXMPFiles_SafeUpdate) : 0), "");
    results[safe] = pryv_test::read_text(path);
    EXPECT_EQ(pryv_test::files_in(path.parent_path()).size(), 1u);
  }
  return {results[0], results[1]};
}

// Records each notification of a file object as "id message" and answers goOn.
struct FileNotes {
  std::vector<std::string> seen;
  bool goOn = true;

  static bool Client(void* context, XMP_StringPtr, XMP_ErrorSeverity, XMP_Int32 id,
                     XMP_StringPtr message) {
    auto* self = static_cast<FileNotes*>(context);
    self->seen.push_back(std::to_string(id) + " " + message);
    return self->goOn;
  }
  static bool Wrapper(XMPFiles_ErrorCallbackProc client, void* context, XMP_StringPtr path,
                      XMP_ErrorSeverity severity, XMP_Int32 id, XMP_StringPtr message) {
    return client(context, path, severity, id, message);
  }
  void InstallOn(XMPFiles& files) { files.InstallErrorCallback(&Wrapper, &Client, this, 0); }
};

}  // namespace xmp_test

// Helpers of the tests of handlers that keep XMP in side-car files: packets with an xmp:Label,
// opening through the registry, and what a rewrite left on the disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace xmp_test {

inline std::string LabelPacket(const char* label, XMP_OptionBits options = 0) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat | options, 0);
  return packet;
}

inline std::string LabelOf(const TXMPMeta& meta) {
  std::string value;
  meta.ReadProperty(kXMP_NS_XMP, "Label", &value, nullptr);
  return value;
}

// The xmp:Label of the packet text, "" when it has none.
inline std::string LabelIn(const std::string& packet) {
  return LabelOf(TXMPMeta(packet.data(), static_cast<XMP_StringLen>(packet.size())));
}

// The file's identity on the disk: a rewrite through a temporary file gives it a new one.
inline ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

// Opens the path through the registry, failing the test when nothing opens it.
inline void OpenOrFail(XMPFiles& files, const std::string& path, XMP_OptionBits flags,
                       XMP_FileFormat format = kXMP_UnknownFile) {
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), format, flags)) << path;
}

// The XMP of the path as its handler reads it; "none" when it reports none.
inline std::string ReadLabelAt(const std::string& path, XMP_FileFormat format = kXMP_UnknownFile) {
  XMPFiles files;
  if (!files.Open(nullptr, path.c_str(), format, kXMPFiles_OpenForRead)) return "not opened";
  TXMPMeta meta;
  if (!files.GetXMP(&meta, nullptr, nullptr, nullptr)) return "none";
  return LabelOf(meta);
}

// The XMP that the handler the registry chooses reads for the path; found tells whether it
// reported any.
inline TXMPMeta ReadMetaAt(const std::string& path, bool* found = nullptr) {
  XMPFiles files;
  TXMPMeta meta;
  EXPECT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) << path;
  if (files.handler == nullptr) return meta;
  const bool got = files.GetXMP(&meta, nullptr, nullptr, nullptr);
  if (found != nullptr) *found = got;
  return meta;
}

inline std::string Value(const TXMPMeta& meta, const char* ns, const char* path) {
  std::string value;
  if (!meta.ReadProperty(ns, path, &value, nullptr)) return "(none)";
  return value;
}

struct Expected {
  const char* ns;
  const char* path;
  const char* value;  // "(none)" for a missing property
};

inline void ExpectValues(const TXMPMeta& meta, const std::vector<Expected>& values,
                         const std::string& context) {
  for (const Expected& e : values) {
    EXPECT_EQ(Value(meta, e.ns, e.path), e.value) << context << ": " << e.path;
  }
}

// How opening a client's own I/O with the format's handler ends: "" or the failure.
inline std::string ClientIOOutcome(XMP_FileFormat format) {
  MemoryIO io("x");
  XMPFiles files;
  return Outcome([&] {
    files.OpenWithHandler(HandlerTable::Get().LookupRecord(format), &io, nullptr,
                          kXMPFiles_OpenForRead);
  });
}

// The path as the folder handlers spell it.
inline std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace xmp_test

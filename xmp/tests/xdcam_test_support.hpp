// Helpers of the XDCAM tests: the camera documents and clip-folder trees they build from a few
// lines, and reads and updates of a clip through the file framework.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAM_Handler.hpp"
#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"

namespace xdcam_test {

namespace fs = std::filesystem;

inline constexpr char kNRTNS[] = "urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00";
inline constexpr char kMediaProNS[] = "urn:example:mediaProfile";
inline constexpr char kSmilNS[] = "urn:example:smil";

inline std::string NonRealTimeMeta(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"") +
         kNRTNS + "\">\n" + body + "</NonRealTimeMeta>\n";
}

// A MediaProfile whose Contents hold the given Material elements.
inline std::string MediaProfile(const std::string& materials) {
  return std::string("<?xml version=\"1.0\"?>\n<MediaProfile xmlns=\"") + kMediaProNS +
         "\"><Contents>" + materials + "</Contents></MediaProfile>\n";
}

// A SMIL document with the umid attribute (none when empty) and one ref for each source.
inline std::string Smil(const std::string& umid, const std::vector<std::string>& sources = {}) {
  std::string xml = std::string("<smil xmlns=\"") + kSmilNS + "\"";
  if (!umid.empty()) xml += " umid=\"" + umid + "\"";
  xml += "><body><par>";
  for (const std::string& src : sources) xml += "<ref src=\"" + src + "\"/>";
  return xml + "</par></body></smil>";
}

// Writes the file, making the folders on its way.
inline fs::path Put(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  pryv_test::write_bytes(path, bytes);
  return path;
}

// Makes the entries under the root: a name ending in '/' is a folder, any other an empty file.
inline void MakeTree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.ends_with('/')) {
      fs::create_directories(root / entry);
    } else {
      Put(root / entry, "");
    }
  }
}

// The base entries followed by the extra ones.
inline std::vector<std::string> Joined(const std::vector<std::string>& base,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> all = base;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

// A path as the handlers build it, with '\' separators.
inline std::string Framework(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The paths relative to the root, with '/' separators; a folder keeps its trailing separator.
inline std::vector<std::string> Relative(const std::vector<std::string>& paths,
                                         const fs::path& root) {
  const std::string prefix = Framework(root) + "\\";
  std::vector<std::string> relative;
  for (std::string path : paths) {
    if (path.starts_with(prefix)) path.erase(0, prefix.size());
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    relative.push_back(path);
  }
  return relative;
}

// The XMP of the clip at the path, read through the handler the registry chooses; the format
// chosen goes to format. Throws when the clip cannot be opened.
inline bool ReadClipXMP(const fs::path& path, TXMPMeta* meta, XMP_FileFormat* format = nullptr) {
  XMPFiles files;
  if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) {
    throw XMP_Error(kXMPErr_NoFile, "not opened");
  }
  if (format != nullptr) *format = files.format;
  return files.GetXMP(meta, nullptr, nullptr, nullptr);
}

// What opening the path read-only gives: the failure, or the format chosen and the clip that
// its handler found.
struct OpenedClip {
  std::string outcome;
  XMP_FileFormat format = kXMP_UnknownFile;
  std::string rootPath;
  std::string clipName;
};

inline OpenedClip OpenClip(const fs::path& path) {
  OpenedClip opened;
  opened.outcome = xmp_test::Outcome([&] {
    XMPFiles files;
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) {
      throw XMP_Error(kXMPErr_NoFile, "not opened");
    }
    opened.format = files.format;
    if (const auto* handler = dynamic_cast<const XDCAM_MetaHandler*>(files.handler.get())) {
      opened.rootPath = handler->rootPath;
      opened.clipName = handler->clipName;
    }
  });
  return opened;
}

inline std::string XDefault(const TXMPMeta& meta, const char* property) {
  std::string value;
  meta.ReadLocalizedText(kXMP_NS_DC, property, "", "x-default", nullptr, &value, nullptr);
  return value;
}

inline std::string Property(const TXMPMeta& meta, const char* ns, const char* path) {
  std::string value;
  meta.ReadProperty(ns, path, &value, nullptr);
  return value;
}

inline ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// The names of the files the folder holds.
inline std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& path : pryv_test::files_in(folder)) names.push_back(path.filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The text of the camera document's child element, or "(none)".
inline std::string LegacyText(const fs::path& legacyPath, const char* element) {
  const auto parser = XDCAM_Support::ParseXMLFile(legacyPath.string());
  const XML_Node* root = parser != nullptr ? XDCAM_Support::RootElement(*parser) : nullptr;
  const XML_Node* child = root != nullptr ? root->FindChildElement(kNRTNS, element) : nullptr;
  return child != nullptr ? child->LeafText() : "(none)";
}

// Gives each case a fresh folder, and makes a layout's handler past its check, as for a client
// that names the handler.
template <class Handler, std::unique_ptr<XMPFileHandler> (*kFactory)(XMPFiles*)>
class XDCAMTest : public xmp_test::FilesTest {
 protected:
  fs::path NewRoot() { return dir / ("case" + std::to_string(++cases_)); }

  std::unique_ptr<Handler> MakeHandler(XMPFiles* files, const fs::path& path) {
    files->filePath = path.string();
    return std::unique_ptr<Handler>(static_cast<Handler*>(kFactory(files).release()));
  }

 private:
  int cases_ = 0;
};

}  // namespace xdcam_test

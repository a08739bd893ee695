// The plug-in host's tests: the framework started once with a folder of real test modules (built
// from plugin/test_plugin.cpp), files of the modules' own format, and a probe of what the full
// module was asked to do.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/FileHandlerInstance.hpp"
#include "XMPFiles/PluginHandler/ModuleLoader.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"

namespace xmp_test {

inline constexpr XMP_FileFormat kPLGX = MakeFileFormat("PLGX");
inline constexpr XMP_FileFormat kPLGY = MakeFileFormat("PLGY");
// A folder format the tests register before the framework starts, for the full module to replace.
inline constexpr XMP_FileFormat kFLDT = MakeFileFormat("FLDT");

// What the test folder format's check was last asked.
struct FolderCheckCall {
  std::string root, gpName, parentName, leafName;
};

inline FolderCheckCall& LastFolderCheck() {
  static FolderCheckCall call;
  return call;
}

inline bool RecordingFolderCheck(XMP_FileFormat, const std::string& root, const std::string& gp,
                                 const std::string& parent, const std::string& leaf, XMPFiles*) {
  LastFolderCheck() = {root, gp, parent, leaf};
  return true;
}

inline std::unique_ptr<XMPFileHandler> NoFolderHandler(XMPFiles*) {
  throw XMP_Error(kXMPErr_Unimplemented, "the test folder format has no handler");
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  return pryv_test::read_text(path);
}

// The module with the size of its dynamic symbol table, or of the string table that one links,
// set to size: what a damaged or hostile module file may claim.
inline std::string WithDynamicTableSize(std::string module, bool strings, std::uint64_t size) {
  Elf64_Ehdr header;
  std::memcpy(&header, module.data(), sizeof header);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    Elf64_Shdr section;
    std::memcpy(&section, module.data() + at, sizeof section);
    if (section.sh_type != SHT_DYNSYM) continue;
    const size_t patched = strings ? header.e_shoff + section.sh_link * sizeof(Elf64_Shdr) : at;
    std::memcpy(module.data() + patched + offsetof(Elf64_Shdr, sh_size), &size, sizeof size);
    return module;
  }
  ADD_FAILURE() << "no dynamic symbol table";
  return module;
}

// The plug-in folder the framework was started with: the test modules, a file that is no module,
// a module cut short, and, read first, modules whose tables claim a terabyte.
inline const std::filesystem::path& PluginFolder() {
  static const pryv_test::TempDir folder;
  static const bool started = [] {
    for (const auto& module : std::filesystem::directory_iterator(PRYV_TEST_PLUGIN_DIR)) {
      std::filesystem::copy_file(module.path(), folder / module.path().filename());
    }
    pryv_test::write_bytes(folder / "junk.xpi", "not a module at all");
    pryv_test::write_bytes(folder / "truncated.xpi", ReadBytes(folder / "full.xpi").substr(0, 300));
    for (const bool strings : {true, false}) {
      pryv_test::write_bytes(
          folder / (strings ? "aaa-strings.xpi" : "aaa-symbols.xpi"),
          WithDynamicTableSize(ReadBytes(folder / "full.xpi"), strings, 1ull << 40));
    }
    HandlerTable::Get().AddFolderHandler(kFLDT, kXMPFiles_FolderBasedFormat, &RecordingFolderCheck,
                                         &NoFolderHandler);
    XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText, folder.path().c_str());
    TXMPMeta::DeclareNamespace(kNS, "ns", nullptr);
    return true;
  }();
  (void)started;
  return folder.path();
}

// How often the full module's procedure was called in this process.
inline int PlugInCalls(const char* procedure) {
  // Kept open, so that the module and its counts stay for the whole process.
  static const XMP_PLUGIN::OS_ModuleRef module =
      XMP_PLUGIN::ModuleLoader::OpenLibrary((PluginFolder() / "full.xpi").string(), false);
  static const auto counter = reinterpret_cast<int (*)(const char*)>(
      XMP_PLUGIN::ModuleLoader::LookupSymbol(module, "TestPluginCalls"));
  return counter(procedure);
}

// A file of the modules' own formats.
inline std::string Container(const std::string& magic, const std::string& packet,
                             const std::string& rest) {
  std::string bytes = magic;
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes += static_cast<char>(static_cast<XMP_Uns32>(packet.size()) >> shift);
  }
  return bytes + packet + rest;
}

inline XMP_PLUGIN::FileHandlerInstance* PlugInOf(const XMPFiles& files) {
  return dynamic_cast<XMP_PLUGIN::FileHandlerInstance*>(files.handler.get());
}

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PluginFolder(); }

  std::string PathIn(const std::string& name, const std::string& bytes) {
    return WriteFile(dir / name, bytes).string();
  }

  pryv_test::TempDir dir;
};

}  // namespace xmp_test

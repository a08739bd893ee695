// The plug-in host with real modules: the folder scan, the manifests read from module files, the
// registration of plain and replacing handlers, files opened through the handler proxy, and the
// modules that are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "XMPFiles/FileHandlers/PNG_Handler.hpp"
#include "XMPFiles/PluginHandler/Module.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "plugin_test_support.hpp"
#include "png_test_support.hpp"

namespace xmp_test {
namespace {

using XMP_PLUGIN::ModuleLoader;

// Runs a started host from the outside: files are written into a temporary folder, opened through
// XMPFiles so that the host picks a module for them, and then read back from disk. Counts from
// PlugInCalls tell which procedure of a module ran, and since they keep growing, tests compare
// them with a value taken just before the step in question. Handlers are registered from manifests
// alone; a module's code is loaded later, unless its handler asks for it at start. The host and
// its modules outlast a single test, so a changed setting has to be put back.
std::string LeafOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// Opens the file with a new XMPFiles and no format given, so the title comes from what is on disk
// and not from the object that wrote it. "?" marks an open that failed.
std::string ValueInFile(const std::string& path) {
  XMPFiles files;
  if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) return "?";
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  return ValueIn(meta, "title");
}

// Of five empty files two can be found: ~b.xpi drops out for its tilde, c.dll for its extension
// and x/y/e.xpi for its depth. That empty files are found at all shows that the scan goes by names
// and does not look inside.
TEST_F(PluginTest, TheScanFindsModulesByExtensionNameAndDepth) {
  for (const char* file : {"a.xpi", "~b.xpi", "c.dll", "x/d.xpi", "x/y/e.xpi"}) {
    std::filesystem::create_directories((dir / file).parent_path());
    WriteFile(dir / file, "");
  }
  struct Case {
    const char* names;
    std::vector<std::string> found;
  };
  // An empty list lets through every file that is otherwise eligible. Names are trimmed, compared
  // without regard to case and may carry the extension or not, so " , A.xpi , D" finds a.xpi and
  // d.xpi.
  const Case kCases[] = {
      {"", {"a.xpi", "d.xpi"}},
      {" , A.xpi , D", {"a.xpi", "d.xpi"}},
      {"a", {"a.xpi"}},
  };
  PluginHost& host = *PluginHost::Get();
  // The filter belongs to the shared host, so it is saved here and restored after the loop.
  const std::vector<std::string> started = host.pluginNames;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.names);
    host.pluginNames = PluginHost::SplitPluginNames(c.names);
    std::vector<std::string> paths;
    // Counting starts at 0 with a limit of 2: the folder itself is level 0 and x is level 1, while
    // y would be level 2 and is not entered.
    host.ScanFolder(dir.path().string(), &paths, 0, 2);
    std::vector<std::string> leaves;
    std::transform(paths.begin(), paths.end(), std::back_inserter(leaves), LeafOf);
    // The order counts too: the module in the folder itself comes before the one in the folder
    // below.
    EXPECT_EQ(leaves, c.found);
  }
  // Reached even when a case has failed, as EXPECT does not leave the function.
  host.pluginNames = started;
}

// Opens no file; it looks only at what the start has left in the handler map, the handler table
// and the state of one module.
TEST_F(PluginTest, StartRegistersTheHandlersOfTheFoldersModules) {
  const PluginHost* host = PluginHost::Get();
  ASSERT_NE(host, nullptr);
  struct Kept {
    std::string plain, replacement;
    bool operator==(const Kept&) const = default;
  };
  std::map<XMP_FileFormat, Kept> kept;
  for (const auto& [format, pair] : host->handlers) {
    kept[format] = {pair.plain ? pair.plain->uid : "",
                    pair.replacement ? pair.replacement->uid : ""};
  }
  // Nothing from the file that is no module, nor from the module cut short, nor from the modules
  // whose tables claim more than their files hold, which are read first.
  const std::map<XMP_FileFormat, Kept> expected = {
      {kXMP_PNGFile, {"", "pryv.test.png"}},
      {kFLDT, {"", "pryv.test.folder"}},
      {MakeFileFormat("PLGV"), {"pryv.test.plgv", ""}},
      {MakeFileFormat("PLGW"), {"pryv.test.plgw", ""}},
      {kPLGX, {"pryv.test.plgx", ""}},
      {kPLGY, {"pryv.test.plgy", ""}},
      {MakeFileFormat("PLGZ"), {"pryv.test.plgz", ""}},
  };
  // PLGV, PLGW and PLGZ are expected here although their modules are refused once a file is opened
  // with them: registration takes nothing but a readable manifest.
  EXPECT_EQ(kept, expected);

  const HandlerTable& table = HandlerTable::Get();
  // The table holds the host's own procedures, not the module's. Plain and replacing handlers have
  // separate ones, as a format can have a handler in either slot.
  EXPECT_EQ(table.LookupRecord(kPLGX)->checkProc, &PluginHost::FileCheckPlain);
  EXPECT_EQ(table.LookupRecord(kPLGX)->factory, &PluginHost::MakeHandlerPlain);
  // The replaced built-in handlers stay reachable as the standard ones.
  const HandlerRecord* png = table.LookupRecord(kXMP_PNGFile);
  EXPECT_EQ(png->checkProc, &PluginHost::FileCheckReplacement);
  EXPECT_NE(png->flags & kXMPFiles_HandlerOwnsFile, 0u);
  EXPECT_TRUE(table.IsReplacedFormat(kXMP_PNGFile));
  EXPECT_EQ(table.LookupStandardRecord(kXMP_PNGFile)->factory, &PNG_MakeHandler);
  EXPECT_EQ(table.LookupRecord(kFLDT)->folderCheckProc, &PluginHost::FolderCheckReplacement);
  EXPECT_EQ(table.LookupStandardRecord(kFLDT)->folderCheckProc, &RecordingFolderCheck);
  // The counter-check: no handler in the expected map claims GIF.
  EXPECT_FALSE(table.IsReplacedFormat(kXMP_GIFFile));

  // The module whose handler asks for it is loaded at start; the extension it brought is known.
  EXPECT_EQ(host->handlers.at(kPLGY).plain->module->state, XMP_PLUGIN::kModuleLoaded);
  EXPECT_EQ(HandlerTable::FormatFromExtension("plgy", false), kPLGY);
}

TEST_F(PluginTest, APlainPlugInHandlerReadsAndWritesItsOwnFormat) {
  struct Case {
    const char* name;
    // Given to CloseFile. kXMPFiles_SafeUpdate leads through a temporary file, for which the
    // module has a procedure of its own.
    XMP_OptionBits closeFlags;
    const char* writer;  // the module's procedure that writes the file
  };
  const Case kCases[] = {
      {"in place", 0, "updateFile"},
      {"safe update", kXMPFiles_SafeUpdate, "writeTempFile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string packet = PacketWith({{"title", "old"}});
    // Both cases use the same name, so the second writes over the first one's file and the folder
    // still holds a single file when it is counted below.
    const std::string path = PathIn("note.plgx", Container("PLGX", packet, "TAIL-DATA"));
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
    EXPECT_EQ(files.format, kPLGX);
    ASSERT_NE(PlugInOf(files), nullptr);
    EXPECT_EQ(PluginHost::HandlerKindOf(PlugInOf(files)), PluginHost::kPlainHandler);

    TXMPMeta meta;
    PacketDescriptor packetInfo;
    ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, &packetInfo));
    EXPECT_EQ(ValueIn(meta, "title"), "old");
    // Where the packet lies, as the module's import told.
    EXPECT_EQ(packetInfo.offset, 8);
    EXPECT_EQ(packetInfo.length, static_cast<XMP_Int32>(packet.size()));

    meta.WriteProperty(kNS, "title", "new");
    files.PutXMP(meta);
    // Taken after PutXMP, so the one call expected belongs to CloseFile.
    const int writes = PlugInCalls(c.writer);
    files.CloseFile(c.closeFlags);
    EXPECT_EQ(PlugInCalls(c.writer), writes + 1);

    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, 4), "PLGX");
    // The bytes after the packet are not the packet's own and must come through the rewriting,
    // whichever procedure does it.
    EXPECT_TRUE(bytes.ends_with("TAIL-DATA"));
    EXPECT_EQ(ValueInFile(path), "new");
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);  // no temporary file left
  }
}

// No PutXMP is called, so the open flag alone causes the write. The module is handed nothing new
// and must produce the same bytes again.
TEST_F(PluginTest, OptimizeFileLayoutHasThePlugInWriteEvenWithoutNewXMP) {
  const std::string original = Container("PLGX", PacketWith({{"title", "kept"}}), "rest");
  const std::string path = PathIn("same.plgx", original);
  XMPFiles files;
  ASSERT_TRUE(
      files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | OptimizeFileLayout));
  const int writes = PlugInCalls("updateFile");
  files.CloseFile(0);
  EXPECT_EQ(PlugInCalls("updateFile"), writes + 1);
  EXPECT_EQ(ReadBytes(path), original);
}

TEST_F(PluginTest, AReplacingHandlerServesItsFormatThroughTheStandardHandler) {
  const std::string path =
      PathIn("photo.png", kPngSignature + Ihdr() + XmpChunk(PacketWith({{"title", "png-old"}})) +
                              Idat() + Iend());
  {
    // The scope ends this XMPFiles before the file is read from disk and opened a second time.
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
    EXPECT_EQ(files.format, kXMP_PNGFile);
    ASSERT_NE(PlugInOf(files), nullptr);
    EXPECT_EQ(PluginHost::HandlerKindOf(PlugInOf(files)), PluginHost::kReplacementHandler);
    EditAndClose(
        files,
        [](TXMPMeta& meta) {
          EXPECT_EQ(ValueIn(meta, "title"), "png-old");
          meta.WriteProperty(kNS, "title", "png-new");
        },
        0);
  }
  const std::string bytes = ReadBytes(path);
  // The edited packet takes the place of the old one: a second XMP chunk, or one that had moved,
  // would change this list.
  EXPECT_EQ(ChunkTypesOf(bytes), "IHDR XMP IDAT IEND");
  EXPECT_EQ(DecodedPixels(bytes), kImagePixels);
  EXPECT_EQ(ValueInFile(path), "png-new");

  // The file queries go the same way.
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  std::vector<std::string> resources;
  files.handler->GetAssociatedResources(&resources);
  EXPECT_EQ(resources, std::vector<std::string>{path});
  EXPECT_TRUE(files.handler->IsMetadataWritable());
  DateTimeRecord modDate;
  EXPECT_TRUE(files.handler->GetFileModDate(&modDate));
  // The date is that of a file just written and depends on the clock, so only a lower bound can be
  // tested.
  EXPECT_GE(modDate.year, 2024);
}

// The three queries below are not offered by a version-one module; the host has to report that as
// error 8 with the name of the query.
TEST_F(PluginTest, AVersionOnePlugInServesFilesWithItsCoreProcedures) {
  // No byte test in its manifest: the module itself looks at the file, through the host.
  const std::string path = PathIn("old.plgy", Container("PLGY", PacketWith({{"title", "v1"}}), ""));
  {
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
    EXPECT_EQ(files.format, kPLGY);
    XMPFileHandler& handler = *files.handler;
    std::vector<std::string> list;
    EXPECT_EQ(Outcome([&] { handler.FillMetadataFiles(&list); }),
              "8 This version of plugin does not support FillMetadataFiles API");
    EXPECT_EQ(Outcome([&] { handler.GetAssociatedResources(&list); }),
              "8 This version of plugin does not support FillAssociatedResources API");
    EXPECT_EQ(Outcome([&] { handler.IsMetadataWritable(); }),
              "8 This version of plugin does not support IsMetadataWritable API");
    // Uses the same open handler after three failed queries, so those errors must not spoil the
    // editing and saving that follow.
    EditAndClose(
        files,
        [](TXMPMeta& meta) {
          EXPECT_EQ(ValueIn(meta, "title"), "v1");
          meta.WriteProperty(kNS, "title", "v1-new");
        },
        0);
  }
  EXPECT_EQ(ValueInFile(path), "v1-new");

  // The module's own check finds its files under any name.
  XMPFiles files;
  // The same bytes under an extension that says nothing of PLGY, so the format can come only from
  // the module's look at the content.
  const std::string renamed = PathIn("old.dat", ReadBytes(path));
  ASSERT_TRUE(files.Open(nullptr, renamed.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  EXPECT_EQ(files.format, kPLGY);
}

TEST_F(PluginTest, TheFullPlugInAnswersTheFileQueries) {
  const std::string path = PathIn("q.plgx", Container("PLGX", PacketWith({{"title", "q"}}), ""));
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  // Starts with an entry in it, to show that the answer replaces the list and is not added to it.
  std::vector<std::string> list = {"stale"};
  files.handler->FillMetadataFiles(&list);
  // The test never creates the ".side" file; the module names it by itself, so the list cannot
  // come from looking through the folder.
  EXPECT_EQ(list, (std::vector<std::string>{path, path + ".side"}));
  DateTimeRecord modDate;
  EXPECT_TRUE(files.handler->GetFileModDate(&modDate));
  // A fixed year that a file written just now would not have, so the answer is the module's and
  // not the file system's.
  EXPECT_EQ(modDate.year, 2021);

  const int errorCallbacks = PlugInCalls("setErrorCallback");
  // Even a null callback has to be passed on to the handler that is already open.
  files.InstallErrorCallback(nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(PlugInCalls("setErrorCallback"), errorCallbacks + 1);
}

// These modules have a good manifest and fail only when the first open loads them. That open gives
// the particular reason; the next one finds the module marked as failed and reports just "Plugin
// not loaded".
TEST_F(PluginTest, RefusedModulesFailTheOpenCleanlyAndAreNotTriedAgain) {
  struct Case {
    const char* module;
    // Four letters and the closing zero; the same text starts the file and gives the format code.
    const char magic[5];
    const char* firstOutcome;
  };
  const Case kCases[] = {
      {"no entry point", "PLGZ", "9 Plugin not loaded"},
      {"entry point fails", "PLGW", "9 Plugin initialization failed."},
      {"API too old for its version", "PLGV", "9 Incompatible plugin API version."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.module);
    const std::string bytes = Container(c.magic, PacketWith({{"title", "t"}}), "");
    const std::string path = PathIn("refused.dat", bytes);
    XMPFiles files;
    EXPECT_EQ(Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate); }),
              c.firstOutcome);
    EXPECT_EQ(files.handler, nullptr);
    // The failed open has left no handler, so the same object can be used again, and the shorter
    // message shows that the entry point was not tried a second time.
    EXPECT_EQ(Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate); }),
              "9 Plugin not loaded");
    const XMP_FileFormat format = MakeFileFormat(c.magic);
    EXPECT_EQ(PluginHost::Get()->handlers.at(format).plain->module->state,
              XMP_PLUGIN::kModuleLoadFailed);
    // The open asked for update, so a refusal must also leave the file's bytes alone.
    EXPECT_EQ(ReadBytes(path), bytes);
  }
}

TEST_F(PluginTest, TheClientsAbortReachesThePlugIn) {
  const std::string path = PathIn("stop.plgx", Container("PLGX", PacketWith({{"title", "s"}}), ""));
  XMPFiles files;
  // Set before Open, because the module asks for it while the file is being opened. It answers
  // true at the first question, and the error that comes back is worded by the module.
  files.abortProc = [](void*) { return true; };
  EXPECT_EQ(Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0); }),
            "9 test plug-in: stopped by its client");
}

TEST_F(PluginTest, ResourcesAreReadFromTheModuleFileWithoutLoadingIt) {
  struct Case {
    const char* module;
    const char* resource;
    const char* type;
    const char* text;  // null: no such resource
  };
  // A resource is found by name and type together: legacy.xpi has MODULE_IDENTIFIER as txt but not
  // as bin. The damaged files yield no resource, and ReadResource says so by returning false
  // instead of throwing.
  const Case kCases[] = {
      {"legacy.xpi", "MODULE_IDENTIFIER", "txt", "pryv.test.legacy"},
      {"full.xpi", "MODULE_IDENTIFIER", "txt", nullptr},
      {"legacy.xpi", "MODULE_IDENTIFIER", "bin", nullptr},
      {"junk.xpi", "XMPPLUGINUIDS", "txt", nullptr},
      {"truncated.xpi", "XMPPLUGINUIDS", "txt", nullptr},
      {"aaa-strings.xpi", "XMPPLUGINUIDS", "txt", nullptr},
      {"aaa-symbols.xpi", "XMPPLUGINUIDS", "txt", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.resource);
    // With true the file is opened for its resources only. Files that are no proper modules open
    // too, and the entry point cannot be looked up, not even in a sound module.
    XMP_PLUGIN::OS_ModuleRef module =
        ModuleLoader::OpenLibrary((PluginFolder() / c.module).string(), true);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ModuleLoader::LookupSymbol(module, "InitializePlugin"), nullptr);
    std::string text;
    EXPECT_EQ(ModuleLoader::ReadResource(module, c.resource, c.type, &text), c.text != nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
    ModuleLoader::CloseLibrary(module);
  }

  XMP_PLUGIN::OS_ModuleRef full =
      ModuleLoader::OpenLibrary((PluginFolder() / "full.xpi").string(), true);
  std::string manifest;
  ASSERT_TRUE(ModuleLoader::ReadResource(full, "XMPPLUGINUIDS", "txt", &manifest));
  EXPECT_TRUE(manifest.starts_with("<?xml"));
  // The text has to stop at the root's end tag, so no padding or closing zero may come along with
  // the resource.
  EXPECT_TRUE(manifest.ends_with("</PluginResource>"));
  ModuleLoader::CloseLibrary(full);
  // A file that does not exist gives null, unlike one that exists and is no module.
  EXPECT_EQ(ModuleLoader::OpenLibrary((PluginFolder() / "none.xpi").string(), true), nullptr);
}

TEST(PluginErrorTest, APlugInsErrorRecordBecomesAnXMPError) {
  struct Case {
    XMP_Int32 code;
    const char* message;
    std::string outcome;
  };
  // Codes 500 to 517 are the plug-ins' own and are reported as id 9; their neighbours 499 and 518
  // keep their number, as does 108. kNoError throws nothing even with a message, and a null
  // message becomes an empty text, hence "108 " with its trailing space.
  const Case kCases[] = {
      {XMP_PLUGIN::kNoError, "ignored", ""}, {500, "own first", "9 own first"},
      {517, "own last", "9 own last"},       {518, "beyond", "518 beyond"},
      {499, "below", "499 below"},           {kXMPErr_BadFileFormat, nullptr, "108 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    std::string text = c.message != nullptr ? c.message : "";
    const XMP_PLUGIN::ErrorRecord record{c.code, c.message != nullptr ? text.c_str() : nullptr};
    try {
      XMP_PLUGIN::CheckError(record);
      // Reached only when nothing was thrown, which is right just for the case whose outcome is
      // empty.
      EXPECT_EQ("", c.outcome);
    } catch (const XMP_Error& error) {
      text.assign(text.size(), '#');  // the plug-in's text may go; the error keeps its own
      EXPECT_EQ(std::to_string(error.GetID()) + " " + error.GetErrMsg(), c.outcome);
    }
  }
}

// Works on Module objects of its own, so the states of the modules that the host holds are not
// touched here.
TEST_F(PluginTest, AModuleIsTerminatedWhenUnloadedAndARefusedOneStaysRefused) {
  XMP_PLUGIN::Module full((PluginFolder() / "full.xpi").string());
  ASSERT_TRUE(full.loadLibrary());
  EXPECT_EQ(full.apiTable()->version, XMP_PLUGIN::kPluginAPIVersion);
  const int terminations = PlugInCalls("terminatePlugin");
  full.unloadLibrary();
  EXPECT_EQ(PlugInCalls("terminatePlugin"), terminations + 1);
  EXPECT_EQ(full.state, XMP_PLUGIN::kModuleNotLoaded);
  // The table lies in the unloaded library, so the pointer must not stay behind.
  EXPECT_EQ(full.api, nullptr);

  XMP_PLUGIN::Module refused((PluginFolder() / "badinit.xpi").string());
  EXPECT_EQ(Outcome([&] { refused.loadLibrary(); }), "9 Plugin initialization failed.");
  EXPECT_FALSE(refused.loaded());
  // Asking for the table does not start a new attempt: the error is number 2, not the 9 of the
  // failed initialization.
  EXPECT_EQ(Outcome([&] { refused.apiTable(); }), "2 Plugin API not available.");

  // Making a Module for a path without a file is no error; that shows only when it is loaded.
  XMP_PLUGIN::Module missing((dir / "gone.xpi").string());
  EXPECT_EQ(Outcome([&] { missing.loadLibrary(); }), "9 Can't load module");
}

}  // namespace
}  // namespace xmp_test

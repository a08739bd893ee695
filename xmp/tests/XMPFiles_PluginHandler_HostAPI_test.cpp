// The procedures the host offers plug-ins, called as a plug-in calls them: through the host table
// of version 4, with the objects of files that the test modules serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "XMPFiles/PluginHandler/HostAPI.hpp"
#include "memory_io.hpp"
#include "plugin_test_support.hpp"
#include "png_test_support.hpp"

namespace xmp_test {
namespace {

using XMP_PLUGIN::ErrorRecord;
using XMP_PLUGIN::HostAPI;
using XMP_PLUGIN::kNoError;
using XMP_PLUGIN::SessionRef;
using XMP_PLUGIN::StandardHandler_API_V2;

// Calls go through the function pointers of the host tables, so the tests cover the same entry
// points a plug-in uses. ObjectOf supplies the session object that a plug-in would pass to
// identify its file.
class HostAPITest : public PluginTest {
 protected:
  static HostAPI& Host() { return *PluginHost::HostAPIForVersion(4); }

  // The cast is right only because version 2 is asked for, and the result is dereferenced without
  // a check, so this relies on the lookup that HostSuitesAreFoundByNameAndVersion tests.
  static StandardHandler_API_V2& Standard() {
    void* suite = nullptr;
    XMP_Int32 code = 0;
    Host().getHostSuite("StandardHandler", 2, &suite, &code);
    return *static_cast<StandardHandler_API_V2*>(suite);
  }

  // Opens the file through the plug-in and answers the plug-in's object for it.
  static SessionRef ObjectOf(XMPFiles& files, const std::string& path) {
    // Only an EXPECT is possible here because the function returns a value. When no plug-in took
    // the file the result is null, and the caller has to check it. The object belongs to the
    // handler of files, so callers keep files alive as long as they use it.
    EXPECT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
    return PlugInOf(files) != nullptr ? PlugInOf(files)->object : nullptr;
  }

  // The title "standard" shows later that the metadata came from this file through the replaced
  // PNG handler, as the plug-in's own file is titled "plain".
  std::string PngPath() {
    return PathIn("photo.png", kPngSignature + Ihdr() +
                                   XmpChunk(PacketWith({{"title", "standard"}})) + Idat() + Iend());
  }
  std::string PlgxPath() {
    return PathIn("note.plgx", Container("PLGX", PacketWith({{"title", "plain"}}), ""));
  }
};

// Joins code and message into one string for comparison, such as "109 No standard handler
// available". Success has no message and gives just "-1".
std::string Described(XMP_Int32 code, const ErrorRecord& error) {
  return std::to_string(code) + (error.message != nullptr ? std::string(" ") + error.message : "");
}

TEST_F(HostAPITest, TheTablesOfEachVersion) {
  for (XMP_Uns32 version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const HostAPI* host = PluginHost::HostAPIForVersion(version);
    ASSERT_NE(host, nullptr);
    // The record is equally large in every version, so a reader has to go by the version number.
    // Below 4 the getHostSuite pointer is null and must not be called.
    EXPECT_EQ(host->size, 48u);
    EXPECT_EQ(host->version, version);
    EXPECT_EQ(host->fileIOAPI, Host().fileIOAPI);
    EXPECT_EQ(host->getHostSuite != nullptr, version == 4);
  }
  // Versions outside 1 to 4 get a null table, not the nearest one.
  EXPECT_EQ(PluginHost::HostAPIForVersion(0), nullptr);
  EXPECT_EQ(PluginHost::HostAPIForVersion(5), nullptr);
}

TEST_F(HostAPITest, EveryProcedureRefusesANullErrorRecord) {
  MemoryIO io("bytes");
  XMP_Int64 offset = 0;
  XMP_Uns32 count = 0;
  bool flag = false;
  void* buffer = nullptr;
  const HostAPI& host = Host();
  // Each lambda has a type of its own, and std::function lets them share one array. The record is
  // tested before the other arguments: checkAbort with a null object answers BadParam here, but
  // InternalFailure once it is given a record.
  const std::function<XMP_Int32()> kCalls[] = {
      [&] { return host.fileIOAPI->read(&io, &count, 1, false, &count, nullptr); },
      [&] { return host.fileIOAPI->seek(&io, &offset, 0, nullptr); },
      [&] { return host.fileIOAPI->absorbTemp(&io, nullptr); },
      [&] { return host.strAPI->createBuffer(&buffer, 4, nullptr); },
      [&] { return host.abortAPI->checkAbort(nullptr, &flag, nullptr); },
      [&] {
        return host.standardHandlerAPI->checkFormat(nullptr, kXMP_PNGFile, "p", &flag, nullptr);
      },
      [&] {
        return Standard().putXMP(nullptr, kXMP_PNGFile, "p", "x", nullptr, 0, nullptr, nullptr);
      },
      [&] { return host.getHostSuite("StandardHandler", 2, &buffer, nullptr); },
  };
  for (const auto& call : kCalls) EXPECT_EQ(call(), kXMPErr_BadParam);
  // Neither createBuffer nor getHostSuite may hand anything out when it refuses the call, or the
  // buffer would have no owner.
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(HostAPITest, FileAccessGoesThroughTheGivenIO) {
  const XMP_PLUGIN::FileIO_API& file = *Host().fileIOAPI;
  MemoryIO io("0123456789");
  ErrorRecord error;

  // The seek leaves the caller's offset as it was.
  XMP_Int64 offset = -3;
  // Three back from the end of ten bytes is position 7. The read below asks for five bytes, gets
  // the three that are left and still succeeds, because its flag does not demand them all.
  EXPECT_EQ(file.seek(&io, &offset, kXMP_SeekFromEnd, &error), kNoError);
  EXPECT_EQ(offset, -3);
  char bytes[8] = {};
  XMP_Uns32 got = 0;
  EXPECT_EQ(file.read(&io, bytes, 5, false, &got, &error), kNoError);
  EXPECT_EQ(std::string(bytes, got), "789");
  offset = 0;
  file.seek(&io, &offset, kXMP_SeekFromStart, &error);
  // Writing at position 0 turns the content into "ab23456789", and the truncation to four bytes
  // leaves "ab23".
  EXPECT_EQ(file.write(&io, "ab", 2, &error), kNoError);
  EXPECT_EQ(file.truncate(&io, 4, &error), kNoError);
  XMP_Int64 length = 0;
  EXPECT_EQ(file.length(&io, &length, &error), kNoError);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(io.bytes, "ab23");

  // Failures come back as records, never as exceptions.
  EXPECT_EQ(file.read(&io, bytes, 8, true, &got, &error), kXMPErr_EnforceFailure);
  EXPECT_STREQ(error.message, "MemoryIO::Read, not enough data");
  // The record still holds the message of the failed read, so the null message below shows that
  // each failure overwrites it.
  EXPECT_EQ(file.length(nullptr, &length, &error), kXMPErr_InternalFailure);
  EXPECT_EQ(error.message, nullptr);

  // The host hands out the temporary file through the pointer. Its content reaches the original
  // only with absorbTemp, so the write must come first.
  XMP_IO* temp = nullptr;
  EXPECT_EQ(file.deriveTemp(&io, &temp, &error), kNoError);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(file.write(temp, "new", 3, &error), kNoError);
  EXPECT_EQ(file.absorbTemp(&io, &error), kNoError);
  EXPECT_EQ(io.bytes, "new");
  // Deleting the temporary file is accepted even after it has been absorbed, so a plug-in can
  // clean up without tracking which happened.
  EXPECT_EQ(file.deleteTemp(&io, &error), kNoError);
}

TEST_F(HostAPITest, BuffersComeFromAndGoBackToTheHost) {
  const XMP_PLUGIN::String_API& strings = *Host().strAPI;
  ErrorRecord error;
  void* buffer = nullptr;
  // With no place to store the buffer the call fails with a code but no message, and so does
  // releasing null below.
  EXPECT_EQ(strings.createBuffer(nullptr, 4, &error), kXMPErr_InternalFailure);
  EXPECT_EQ(error.message, nullptr);
  EXPECT_EQ(strings.createBuffer(&buffer, 4, &error), kNoError);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(strings.releaseBuffer(buffer, &error), kNoError);
  EXPECT_EQ(strings.releaseBuffer(nullptr, &error), kXMPErr_InternalFailure);
}

TEST_F(HostAPITest, HostSuitesAreFoundByNameAndVersion) {
  struct Case {
    const char* name;
    XMP_Uns32 version;
    XMP_Int32 code;
    bool found;
  };
  // StandardHandler is served for versions 2 and 3, testDummy for version 1 alone. A name or
  // version that is not offered is Unimplemented, while a null name or version 0 is a BadParam
  // before any lookup.
  const Case kCases[] = {
      {"StandardHandler", 2, kNoError, true},
      {"StandardHandler", 3, kNoError, true},
      {"StandardHandler", 4, kXMPErr_Unimplemented, false},
      {"testDummy", 1, kNoError, true},
      {"testDummy", 2, kXMPErr_Unimplemented, false},
      {"Other", 1, kXMPErr_Unimplemented, false},
      {nullptr, 1, kXMPErr_BadParam, false},
      {"StandardHandler", 0, kXMPErr_BadParam, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "null") + " " +
                 std::to_string(c.version));
    void* suite = nullptr;
    XMP_Int32 code = 0;
    EXPECT_EQ(Host().getHostSuite(c.name, c.version, &suite, &code), c.code);
    // The code comes back twice, as the result and through the pointer, and the two must agree.
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(suite != nullptr, c.found);
  }
  void* suite = nullptr;
  XMP_Int32 code = 0;
  Host().getHostSuite("testDummy", 1, &suite, &code);
  // The dummy suite is the address of getHostSuite itself, a known value to compare the returned
  // pointer with.
  EXPECT_EQ(suite, reinterpret_cast<void*>(Host().getHostSuite));
}

TEST_F(HostAPITest, TheAbortIsAskedOfTheObjectsFile) {
  const XMP_PLUGIN::Abort_API& abort = *Host().abortAPI;
  ErrorRecord error;
  // Starts as true so that the false below must have been written by the procedure.
  bool stop = true;
  EXPECT_EQ(abort.checkAbort(nullptr, nullptr, &error), kXMPErr_InternalFailure);
  EXPECT_STREQ(error.message, "Invalid parameter");
  // The address of the error record stands for an object the host never created. It has to be
  // recognized as unknown without being read as a session.
  EXPECT_EQ(abort.checkAbort(&error, &stop, &error), kXMPErr_InternalFailure);  // no such object
  EXPECT_FALSE(stop);

  XMPFiles files;
  const SessionRef object = ObjectOf(files, PlgxPath());
  // A file with no abort procedure never asks to stop.
  EXPECT_EQ(abort.checkAbort(object, &stop, &error), kNoError);
  EXPECT_FALSE(stop);
  // Set after the file was opened: the host looks the procedure up at each call. A lambda without
  // captures converts to the plain function pointer needed here, and abortArg carries its state.
  files.abortProc = [](void* arg) { return *static_cast<bool*>(arg); };
  bool asked = true;
  files.abortArg = &asked;
  EXPECT_EQ(abort.checkAbort(object, &stop, &error), kNoError);
  EXPECT_TRUE(stop);
}

TEST_F(HostAPITest, OnlyAReplacingHandlerReachesItsStandardHandler) {
  const std::string png = PngPath();
  const std::string plgx = PlgxPath();
  // Both files stay open for the whole test, since the rows of the table hold their plug-in
  // objects.
  XMPFiles plainFiles;
  const SessionRef plain = ObjectOf(plainFiles, plgx);
  XMPFiles replacingFiles;
  const SessionRef replacing = ObjectOf(replacingFiles, png);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(replacing, nullptr);

  struct Case {
    const char* name;
    SessionRef object;
    XMP_FileFormat format;
    std::string path;
    XMP_OptionBits openFlags;
    std::string outcome;
    const char* title;  // read when the call succeeds
  };
  // The outcomes follow the order of the host's tests: the object must belong to a replacing
  // handler (9), the format must be the one replaced (109), and the standard handler must accept
  // the file (108). kXMPFiles_UseGivenHandler skips the last, so the PNG handler reads the other
  // file and fails on its own (213).
  const Case kCases[] = {
      {"a plain handler", plain, kXMP_PNGFile, png, 0,
       "9 Standard file handler can't call prior handler", nullptr},
      {"no object", nullptr, kXMP_PNGFile, png, 0,
       "9 Standard file handler can't call prior handler", nullptr},
      {"a format not replaced", replacing, kXMP_GIFFile, png, 0,
       "109 No standard handler available", nullptr},
      {"a file of another format", replacing, kXMP_PNGFile, plgx, 0,
       "108 Standard handler can't process file format", nullptr},
      // The PNG handler itself then meets the other file.
      {"the given handler is not checked", replacing, kXMP_PNGFile, plgx, kXMPFiles_UseGivenHandler,
       "213 Invalid PNG chunk length", nullptr},
      {"the replaced format's file", replacing, kXMP_PNGFile, png, 0, "-1", "standard"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ErrorRecord error;
    XMP_StringPtr xmp = nullptr;
    XMP_StringPtr packet = nullptr;
    PacketDescriptor packetInfo;
    bool containsXMP = true;
    const XMP_Int32 code = Standard().getXMPStringWithOptions(
        c.object, c.format, c.path.c_str(), &xmp, &containsXMP, &error, c.openFlags, &packet,
        &packetInfo, nullptr, nullptr);
    const XMP_PLUGIN::HostText xmpText(xmp);
    const XMP_PLUGIN::HostText packetText(packet);
    EXPECT_EQ(Described(code, error), c.outcome);
    // A null title marks a case that must fail, whose code and message have already been compared.
    if (c.title == nullptr) continue;
    EXPECT_TRUE(containsXMP);
    ASSERT_NE(xmp, nullptr);
    // The returned XMP is parsed again, so the comparison does not depend on how it was
    // serialized.
    EXPECT_EQ(ValueIn(TXMPMeta(xmp, static_cast<XMP_StringLen>(std::strlen(xmp))), "title"),
              c.title);
    ASSERT_NE(packet, nullptr);
    // The descriptor counts the packet's bytes without the terminator.
    EXPECT_EQ(packetInfo.length, static_cast<XMP_Int32>(std::strlen(packet)));
  }

  // The metadata object of the plug-in is filled in place.
  TXMPMeta meta;
  // Starts as false, so the true expected below has to come from the call.
  bool containsXMP = false;
  ErrorRecord error;
  EXPECT_EQ(Host().standardHandlerAPI->getXMP(replacing, kXMP_PNGFile, png.c_str(),
                                              meta.GetInternalRef(), &containsXMP, &error),
            kNoError);
  EXPECT_TRUE(containsXMP);
  EXPECT_EQ(ValueIn(meta, "title"), "standard");
}

TEST_F(HostAPITest, TheStandardCheckSplitsAFolderFormatsPath) {
  XMPFiles files;
  const SessionRef replacing = ObjectOf(files, PngPath());
  const auto check = Host().standardHandlerAPI->checkFormat;
  ErrorRecord error;
  bool accepted = false;

  // Formats that were not replaced, or whose standard record has no check, answer no more.
  EXPECT_EQ(check(replacing, kXMP_GIFFile, "x.gif", &accepted, &error), kXMPErr_InternalFailure);
  EXPECT_EQ(error.message, nullptr);
  // The format NONE has been replaced, but its standard record has no check to run. This failure
  // carries a message, unlike the one for GIF, which was never replaced.
  EXPECT_EQ(check(replacing, MakeFileFormat("NONE"), "x", &accepted, &error),
            kXMPErr_InternalFailure);
  EXPECT_STREQ(error.message, "No standard handler available");

  struct Case {
    const char* name;
    std::string path;
    FolderCheckCall expected;
  };
  // Only the second row's path exists on disk. That decides how the host splits it: an existing
  // file lies two folders below the root, while a missing path is a logical clip directly under
  // it.
  std::filesystem::create_directories(dir / "root" / "Contents" / "clip");
  const std::string existing = PathIn("root/Contents/clip/0001AB.XML", "<xml/>");
  // For root/C0001.MXF the two folder names are empty and the leaf is C0001. For
  // root/Contents/clip/0001AB.XML the folder names arrive in upper case, CONTENTS and CLIP. The
  // leaf loses its extension in both.
  const Case kCases[] = {
      {"a clip that does not exist",
       (dir / "root" / "C0001.MXF").string(),
       {(dir / "root").string(), "", "", "C0001"}},
      {"an existing file", existing, {(dir / "root").string(), "CONTENTS", "CLIP", "0001AB"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row recorded, so that a check that is not called cannot pass on old
    // values.
    LastFolderCheck() = {};
    accepted = false;
    EXPECT_EQ(check(replacing, kFLDT, c.path.c_str(), &accepted, &error), kNoError);
    EXPECT_TRUE(accepted);
    const FolderCheckCall& got = LastFolderCheck();
    // The framework gives paths it cut apart with its own separator.
    std::string root = c.expected.root;
    std::replace(root.begin(), root.end(), '/', '\\');
    EXPECT_EQ(got.root, root);
    EXPECT_EQ(got.gpName, c.expected.gpName);
    EXPECT_EQ(got.parentName, c.expected.parentName);
    EXPECT_EQ(got.leafName, c.expected.leafName);
  }
}

}  // namespace
}  // namespace xmp_test

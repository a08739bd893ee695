/*
 * Gives C callers a flat set of functions over the engine's C++ file and metadata objects, and
 * turns C++ exceptions into error records. A session starts with bridge_file_new, which also
 * starts the engine, then goes through open, read or write and one of the closes, and ends with
 * bridge_file_delete. Problems the engine reports during a call collect in the file's own record,
 * while exceptions go to the record the caller passes. Messages and returned strings are malloc
 * copies, and metadata objects go back through bridge_meta_delete.
 */
#include "xmp_bridge/xmp_bridge.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "xmpcore/Host_IO.hpp"
#include "xmpcore/MetaApi.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpfiles/FilesApi.hpp"
#include "xmpfiles/TXMPFiles.hpp"

// Open flags pass to the engine unchanged, so the bridge's constants must equal the engine's; a
// mismatch stops the build.
static_assert(xmp_bridge::kOpenOnlyXmp == kXMPFiles_XMPOnly);
static_assert(xmp_bridge::kOpenForCopy == kXMPFiles_OpenForCopy);

// Cannot be copied, because the destructor frees the message and the error callback holds the
// address of lastError.
struct BridgeFile {
  BridgeFile() = default;
  BridgeFile(const BridgeFile&) = delete;
  BridgeFile& operator=(const BridgeFile&) = delete;
  ~BridgeFile() { std::free(lastError.message); }

  TXMPFiles files;
  BridgeErrorRecord lastError{};  // filled by the file's error callback
};

namespace {

// A heap copy made with the C allocator, because the receiver frees it with free().
char* bridge_copy_message(const char* text) {
  // Null in gives null out, and so does a failed allocation. The size includes the terminator, so
  // "abc" takes 4 bytes.
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void ClearRecord(BridgeErrorRecord* record) {
  std::free(record->message);
  *record = BridgeErrorRecord{};
}

// Frees the previous message first, so a record must arrive with a null message or one from
// malloc. If the copy fails, hadError and id still tell of the error.
void RecordEngineError(BridgeErrorRecord* record, XMP_Int32 id, const char* message) {
  if (record == nullptr) return;
  std::free(record->message);
  record->hadError = 1;
  record->id = id;
  record->message = bridge_copy_message(message);
}

// Runs an entry point's body; what escapes it goes into the caller's record.
template <typename Body>
void Bridged(BridgeErrorRecord* error, Body&& body) noexcept {
  try {
    body();
  } catch (const XMP_Error& engineError) {
    RecordEngineError(error, engineError.GetID(), engineError.GetErrMsg());
  } catch (...) {
    if (error != nullptr) {
      error->hadError = 1;
      // An exception of another type has no engine id, so it is told apart by id 0.
      error->id = 0;
    }
  }
}

// The outcome of the engine's start-up, kept for every later caller.
struct StartupFailure {
  bool failed = false;
  XMP_Int32 id = 0;
  std::string message;
};

std::once_flag sStartupOnce;
StartupFailure sStartupFailure;

// Starts the engine once per process. A start-up that failed is answered with its error to this
// and every later caller; the process goes on.
void bridge_init_toolkit() {
  // The lambda stores a failure instead of throwing it, since call_once would run the start-up
  // again for the next caller after an exception. Later reads of sStartupFailure need no lock,
  // because call_once orders them after the write.
  std::call_once(sStartupOnce, [] {
    WrapperResult result;
    MetaApi_InitializeCore(&result);
    // The file layer starts only when the core did, with a fresh result; otherwise the core's
    // error is the one kept.
    if (result.errMessage == nullptr) {
      result = WrapperResult();
      FilesApi_InitializeFiles(kXMPFiles_SkipLocalText, &result);
    }
    if (result.errMessage != nullptr) {
      sStartupFailure.message = result.errMessage;
      sStartupFailure.id = static_cast<XMP_Int32>(result.int32Result);
      sStartupFailure.failed = true;
    }
  });
  if (sStartupFailure.failed) {
    throw XMP_Error(sStartupFailure.id, sStartupFailure.message.c_str());
  }
}

// Every problem the engine reports through a bridge file stops the operation; the problem is kept
// in the file's record.
bool bridge_record_error(void* context, XMP_StringPtr /*filePath*/, XMP_ErrorSeverity /*severity*/,
                         XMP_Int32 id, XMP_StringPtr message) {
  if (context != nullptr) RecordEngineError(static_cast<BridgeErrorRecord*>(context), id, message);
  // False tells the engine not to carry on past the problem, even a recoverable one.
  return false;
}

bool bridge_files_error_proc(XMPFiles_ErrorCallbackProc clientProc, void* context,
                             XMP_StringPtr filePath, XMP_ErrorSeverity severity, XMP_Int32 id,
                             XMP_StringPtr message) {
  // Stops an exception from the callback from unwinding into the engine, and answers it as a
  // refusal to continue.
  try {
    return clientProc(context, filePath, severity, id, message);
  } catch (...) {
    return false;
  }
}

XMPFiles* FilesOf(BridgeFile* file) { return file->files.GetInternalRef(); }

XMPMeta* MetaOf(TXMPMeta* meta) { return meta->GetInternalRef(); }

}  // namespace

extern "C" {

BridgeFile* bridge_file_new(BridgeErrorRecord* error) {
  BridgeFile* created = nullptr;
  Bridged(error, [&] {
    bridge_init_toolkit();
    auto file = std::make_unique<BridgeFile>();
    CallWrapper([&](WrapperResult* r) {
      // The context points into the heap object, so it stays valid when ownership moves to the
      // caller. The limit is the largest 32-bit value.
      FilesApi_InstallErrorCallback(FilesOf(file.get()), &bridge_files_error_proc,
                                    &bridge_record_error, &file->lastError, 0xFFFFFFFFUL, r);
    });
    // Released only after the callback is in place; an earlier exception destroys the object and
    // the caller gets null.
    created = file.release();
  });
  return created;
}

void bridge_file_open(BridgeFile* file, BridgeErrorRecord* error, const char* filePath,
                      uint32_t openFlags) {
  Bridged(error, [&] {
    // Drops what an earlier call left, so that the record handed over below belongs to this open.
    ClearRecord(&file->lastError);
    const WrapperResult opened = CallWrapper([&](WrapperResult* r) {
      FilesApi_Open(FilesOf(file), filePath, kXMP_UnknownFile, openFlags, r);
    });
    // An open can fail without an exception, by returning 0; the reason is then only in the file's
    // record.
    if (opened.int32Result == 0 && error != nullptr) {
      *error = file->lastError;  // the record takes over the message
      // Without this reset both records would own the same message and it would be freed twice.
      file->lastError = BridgeErrorRecord{};
    }
  });
}

// Null with no error recorded means the file holds no XMP. A returned object belongs to the
// caller.
TXMPMeta* bridge_file_read_packet(BridgeFile* file, BridgeErrorRecord* error) {
  TXMPMeta* read = nullptr;
  Bridged(error, [&] {
    auto meta = std::make_unique<TXMPMeta>();
    TXMPUtility::DropProperties(meta.get(), nullptr, nullptr, kXMP_UtilAllProperties);
    const WrapperResult got = CallWrapper([&](WrapperResult* r) {
      FilesApi_GetXMP(FilesOf(file), MetaOf(meta.get()), nullptr, nullptr, nullptr, r);
    });
    if (got.int32Result != 0) read = meta.release();
  });
  return read;
}

// Only hands the metadata to the file object; the file is written by a later close. The caller
// keeps ownership of meta.
void bridge_file_write_packet(BridgeFile* file, BridgeErrorRecord* error, TXMPMeta* meta) {
  Bridged(error, [&] {
    CallWrapper(
        [&](WrapperResult* r) { FilesApi_PutXMP(FilesOf(file), MetaOf(meta), nullptr, 0, r); });
  });
}

void bridge_file_close(BridgeFile* file, BridgeErrorRecord* error) {
  Bridged(error,
          [&] { CallWrapper([&](WrapperResult* r) { FilesApi_CloseFile(FilesOf(file), 0, r); }); });
}

void bridge_file_close_unflushed(BridgeFile* file, BridgeErrorRecord* error) {
  // A named local, so the scope lasts until the close has returned.
  const Host_IO::UnflushedScope unflushed;
  bridge_file_close(file, error);
}

void bridge_file_close_into(BridgeFile* file, BridgeErrorRecord* error, const char* path) {
  const Host_IO::UnflushedScope unflushed;
  Bridged(error, [&] {
    CallWrapper([&](WrapperResult* r) { FilesApi_CloseFileInto(FilesOf(file), path, r); });
  });
}

void bridge_file_delete(BridgeFile* file) { delete file; }

TXMPMeta* bridge_meta_new(BridgeErrorRecord* error) {
  TXMPMeta* created = nullptr;
  Bridged(error, [&] {
    bridge_init_toolkit();
    created = new TXMPMeta;
  });
  return created;
}

void bridge_meta_delete(TXMPMeta* meta) { delete meta; }

// Returns the prefix the engine reports for the namespace, to be freed with free(). Null without a
// recorded error means the copy could not be allocated.
char* bridge_meta_add_namespace(BridgeErrorRecord* error, const char* namespaceURI,
                                const char* suggestedPrefix) {
  char* registered = nullptr;
  Bridged(error, [&] {
    bridge_init_toolkit();
    std::string prefix;
    CallWrapper([&](WrapperResult* r) {
      MetaApi_DeclareNamespace(namespaceURI, suggestedPrefix, &prefix, &AssignClientString, r);
    });
    registered = bridge_copy_message(prefix.c_str());
  });
  return registered;
}

void bridge_meta_write_property(TXMPMeta* meta, BridgeErrorRecord* error, const char* schemaNS,
                                const char* propName, const char* propValue, uint32_t options) {
  Bridged(error, [&] {
    CallWrapper([&](WrapperResult* r) {
      MetaApi_WriteProperty(MetaOf(meta), schemaNS, propName, propValue, options, r);
    });
  });
}

}  // extern "C"

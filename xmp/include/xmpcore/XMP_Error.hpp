// The one exception type of the XMP engine, the error-notification records and the rule by which
// a reported problem is offered to a client and then skipped or thrown.
#pragma once

#include <string>

#include "xmpcore/XMP_Const.hpp"

// Copied by value when thrown and rethrown. The message is not owned: it points at text that
// outlives every copy (literal text in practice). Deliberately not a std::exception, so that the
// wrapper layer can tell engine errors from library ones.
class XMP_Error {
 public:
  XMP_Error(XMP_Int32 id, XMP_StringPtr message) : id_(id), message_(message) {}

  XMP_Int32 GetID() const { return id_; }
  XMP_StringPtr GetErrMsg() const { return message_; }
  bool IsNotified() const { return notified_; }
  void SetNotified() { notified_ = true; }

 private:
  XMP_Int32 id_;
  XMP_StringPtr message_;
  bool notified_ = false;
};

#define XMP_STRINGIFY_LINE_(line) #line
#define XMP_STRINGIFY_LINE(line) XMP_STRINGIFY_LINE_(line)

// A failed enforcement check throws id 7 with a fixed text naming the condition and where it
// stands. Each source file that enforces defines XMP_ENFORCE_FILE as its path first.
#define XMP_Enforce(condition)                                                    \
  do {                                                                            \
    if (!(condition)) {                                                           \
      throw XMP_Error(kXMPErr_EnforceFailure,                                     \
                      "XMP_Enforce failed: (" #condition ") in " XMP_ENFORCE_FILE \
                      " at line " XMP_STRINGIFY_LINE(__LINE__));                  \
    }                                                                             \
  } while (false)

// Base of the notification records: how many notifications of the current top severity a client
// gets (0: no limit), how many were counted, and the highest severity notified so far.
class GenericErrorCallback {
 public:
  XMP_Uns32 limit = 1;
  XMP_Uns32 notifications = 0;
  XMP_ErrorSeverity topSeverity = kXMPErrSev_Recoverable;

  GenericErrorCallback() = default;
  GenericErrorCallback(const GenericErrorCallback&) = default;
  GenericErrorCallback& operator=(const GenericErrorCallback&) = default;
  virtual ~GenericErrorCallback() = default;

  virtual bool CanNotify() const = 0;
  virtual bool ClientCallbackWrapper(XMP_StringPtr filePath, XMP_ErrorSeverity severity,
                                     XMP_Int32 id, XMP_StringPtr message) const = 0;

  // How a handler reports a format problem: the notification rule without a file path. Without a
  // record a recoverable problem is skipped and any other is thrown.
  static void ReportError(GenericErrorCallback* record, XMP_ErrorSeverity severity,
                          XMP_Error& error);
};

// Applies the notification rule: returns when the reporting code may skip the problem (severity 0
// and nobody objected), throws a copy of the error otherwise. filePath may be null.
void ReportFileError(GenericErrorCallback& record, XMP_ErrorSeverity severity, XMP_Error& error,
                     XMP_StringPtr filePath);

// Procedure shapes of a file object's client callback and of the wrapper that calls it.
using XMPFiles_ErrorCallbackProc = bool (*)(void* context, XMP_StringPtr filePath,
                                            XMP_ErrorSeverity severity, XMP_Int32 id,
                                            XMP_StringPtr message);
using XMPFiles_ErrorCallbackWrapper = bool (*)(XMPFiles_ErrorCallbackProc clientProc, void* context,
                                               XMP_StringPtr filePath, XMP_ErrorSeverity severity,
                                               XMP_Int32 id, XMP_StringPtr message);

// The notification record of a file object; the file object takes it over as its own
// ErrorCallbackInfo.
class XMPFiles_ErrorCallbackInfo : public GenericErrorCallback {
 public:
  XMPFiles_ErrorCallbackWrapper wrapperProc = nullptr;
  XMPFiles_ErrorCallbackProc clientProc = nullptr;
  void* context = nullptr;
  std::string filePath;

  bool CanNotify() const override { return clientProc != nullptr; }
  bool ClientCallbackWrapper(XMP_StringPtr path, XMP_ErrorSeverity severity, XMP_Int32 id,
                             XMP_StringPtr message) const override;
};

// A metadata client procedure that lets a temporary metadata object report into its file
// object's record (the context): true where the rule lets the problem be skipped; throws
// otherwise.
bool ForwardMetaError(void* context, XMP_ErrorSeverity severity, XMP_Int32 id,
                      XMP_StringPtr message);

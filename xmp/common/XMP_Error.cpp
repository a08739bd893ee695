/*
 * Settles what follows a caught error: whether the client's callback hears of it, and whether work
 * goes on or the error is thrown. ReportFileError makes that decision from the severity, the
 * record's counters and the client's answer; the other functions lead into it or carry the call to
 * the client.
 */
#include "xmpcore/XMP_Error.hpp"

void ReportFileError(GenericErrorCallback& record, XMP_ErrorSeverity severity, XMP_Error& error,
                     XMP_StringPtr filePath) {
  bool goOn = (severity == kXMPErrSev_Recoverable);

  // An error is offered to a client once, however often it is rethrown and reported again.
  if (record.CanNotify() && !error.IsNotified()) {
    error.SetNotified();
    bool notify = false;
    // A limit of 0 means no limit. With a limit of 2, a third error of the same severity is
    // withheld; a graver one restarts the count, and lesser ones are withheld from then on.
    if (record.limit == 0) {
      notify = true;
    } else if (severity >= record.topSeverity) {
      if (severity > record.topSeverity) {
        record.topSeverity = severity;
        record.notifications = 0;
      }
      ++record.notifications;
      notify = (record.notifications <= record.limit);
    }
    if (notify) {
      // The client can turn a recoverable error into a throw, but its consent cannot rescue a
      // graver one, as goOn is already false.
      goOn = record.ClientCallbackWrapper(filePath, severity, error.GetID(), error.GetErrMsg()) &&
             goOn;
    }
  }

  if (!goOn) throw error;
}

void GenericErrorCallback::ReportError(GenericErrorCallback* record, XMP_ErrorSeverity severity,
                                       XMP_Error& error) {
  if (record != nullptr) {
    ReportFileError(*record, severity, error, nullptr);
  } else if (severity != kXMPErrSev_Recoverable) {
    throw error;
  }
}

bool XMPFiles_ErrorCallbackInfo::ClientCallbackWrapper(XMP_StringPtr path,
                                                       XMP_ErrorSeverity severity, XMP_Int32 id,
                                                       XMP_StringPtr message) const {
  if (path == nullptr) path = filePath.c_str();
  return wrapperProc(clientProc, context, path, severity, id, message);
}

bool ForwardMetaError(void* context, XMP_ErrorSeverity severity, XMP_Int32 id,
                      XMP_StringPtr message) {
  auto* record = static_cast<XMPFiles_ErrorCallbackInfo*>(context);
  XMP_Error error(id, message);
  ReportFileError(*record, severity, error, nullptr);
  return true;
}

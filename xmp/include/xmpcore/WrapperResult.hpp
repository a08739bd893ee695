// The boundary between the engine and its clients. Every C-callable wrapper reports into a
// WrapperResult instead of letting anything be thrown across, hands strings back through a setter
// the client chose, and the client turns a recorded failure back into an XMP_Error.
#pragma once

#include <exception>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"

// The caller zero-fills it. After a failure errMessage is set (never null), int32Result holds the
// error id and ptrResult the text "XMP" for an engine error.
struct WrapperResult {
  XMP_StringPtr errMessage = nullptr;
  void* ptrResult = nullptr;
  double floatResult = 0.0;
  XMP_Uns64 int64Result = 0;
  XMP_Uns32 int32Result = 0;
};

// Gives a string result to the client: the client's string object and the text.
using SetClientStringProc = void (*)(void* clientString, XMP_StringPtr text, XMP_StringLen length);

// The setter of the client classes: the client string is a std::string.
void AssignClientString(void* clientString, XMP_StringPtr text, XMP_StringLen length);

// Hands a string result to the client when it passed a string to fill.
inline void GiveString(void* clientString, XMP_StringPtr text, XMP_StringLen length,
                       SetClientStringProc setter) {
  if (clientString != nullptr && setter != nullptr) setter(clientString, text, length);
}

// The text of a standard exception, kept for the life of the process, because the XMP_Error that
// a client builds from it does not own its message.
XMP_StringPtr KeptExceptionText(XMP_StringPtr text) noexcept;

// Runs a wrapper's body and records what escapes it: an XMP_Error with its id and message, a
// standard exception as 13 with its text, anything else as 14.
template <typename Body>
void RunWrapped(WrapperResult* wResult, Body&& body) noexcept {
  wResult->errMessage = nullptr;
  try {
    body();
  } catch (const XMP_Error& error) {
    wResult->int32Result = static_cast<XMP_Uns32>(error.GetID());
    wResult->ptrResult = const_cast<char*>("XMP");
    wResult->errMessage = error.GetErrMsg() != nullptr ? error.GetErrMsg() : "";
  } catch (const std::exception& error) {
    wResult->int32Result = kXMPErr_StdException;
    wResult->errMessage = KeptExceptionText(error.what());
  } catch (...) {
    wResult->int32Result = kXMPErr_UnknownException;
    wResult->errMessage = "Caught unknown exception";
  }
}

// The client side: a recorded failure becomes a thrown XMP_Error again.
inline void ThrowIfFailed(const WrapperResult& wResult) {
  if (wResult.errMessage != nullptr) {
    throw XMP_Error(static_cast<XMP_Int32>(wResult.int32Result), wResult.errMessage);
  }
}

// One wrapper call from a client method, with a fresh result record.
template <typename Call>
WrapperResult CallWrapper(Call&& call) {
  WrapperResult wResult;
  call(&wResult);
  ThrowIfFailed(wResult);
  return wResult;
}

// Small building blocks under the XMP data model: the readers/writer lock every engine object
// carries, the namespace registry, the XML name check, the escaping dump writer and the file-name
// pattern matcher.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "xmpcore/XMP_Const.hpp"

// A readers/writer lock that prefers writers: while a writer waits, no new reader gets in. It is
// not recursive and belongs to no thread, so a thread other than the one that acquired it may
// release it.
class XMP_SharedLock {
 public:
  XMP_SharedLock() = default;
  XMP_SharedLock(const XMP_SharedLock&) = delete;
  XMP_SharedLock& operator=(const XMP_SharedLock&) = delete;

  void Acquire(bool forWriting);
  void Release();

  // Holds the lock for one scope, also when an exception passes.
  class Guard {
   public:
    Guard(XMP_SharedLock& lock, bool forWriting) : lock_(lock) { lock_.Acquire(forWriting); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { lock_.Release(); }

   private:
    XMP_SharedLock& lock_;
  };

 private:
  friend struct XMP_SharedLockProbe;  // lets the tests see who is waiting

  std::mutex section_;
  std::condition_variable readersQueue_;
  std::condition_variable writersQueue_;
  XMP_Int32 holderCount_ = 0;     // current holders: readers, or 1 writer
  XMP_Int32 readersWaiting_ = 0;  // readers inside Acquire that have not got the lock yet
  XMP_Int32 writersWaiting_ = 0;  // writers inside Acquire that have not got the lock yet
  bool beingWritten_ = false;
};

// Maps namespace URIs to prefixes and back. Prefixes are kept and handed out with their trailing
// colon; pairs are never removed, so a returned pointer stays valid for the table's life.
class XMP_NamespaceTable {
 public:
  XMP_NamespaceTable() = default;
  XMP_NamespaceTable(const XMP_NamespaceTable& other);
  XMP_NamespaceTable& operator=(const XMP_NamespaceTable&) = delete;
  virtual ~XMP_NamespaceTable() = default;

  // Registers the URI; true when the prefix now registered for it is the suggested one.
  bool AddNamespace(XMP_StringPtr uri, XMP_StringPtr suggPrefix, XMP_StringPtr* prefixPtr,
                    XMP_StringLen* prefixLen);
  // Either out argument may be null.
  bool PrefixForURI(std::string_view uri, XMP_StringPtr* prefixPtr, XMP_StringLen* prefixLen) const;
  // The prefix may come with or without its colon.
  bool URIForPrefix(XMP_StringPtr prefix, XMP_StringPtr* uriPtr, XMP_StringLen* uriLen) const;

 private:
  mutable XMP_SharedLock lock_;
  // Ordered by a transparent comparison, so that a lookup needs no key string of its own.
  std::map<std::string, std::string, std::less<>> uriToPrefixMap_;
  std::map<std::string, std::string, std::less<>> prefixToURIMap_;
};

// Throws 102 unless [begin, end) is one XML name without a colon. A multi-byte character is
// decoded with four bytes offered, so the text must stay readable up to its terminating NUL.
void CheckSimpleXMLName(XMP_StringPtr begin, XMP_StringPtr end);

// The name-start test for code points of 0xC0 and above.
bool IsXMLNameStartCodePoint(XMP_Uns32 cp);

// Writes text through a dump output procedure, control bytes and bytes of 0x80 and above as
// hexadecimal in angle brackets. Returns the first nonzero status of the procedure.
XMP_Status WriteEscapedDumpText(const std::string& text, XMP_TextOutputProc outProc,
                                void* clientData);

// A tiny matcher for file names: "\d" a digit, "\W" an upper-case and "\w" a lower-case ASCII
// letter, a leading "^" anchors at the start and a final "$" at the end.
bool MatchSimplePattern(XMP_StringPtr pattern, XMP_StringPtr text);
bool MatchPatternHere(XMP_StringPtr pattern, XMP_StringPtr text);

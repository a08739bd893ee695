/*
 * Provides a readers-writer lock, a two-way table of namespace URIs and prefixes guarded by it,
 * checks of XML names, an escaper for dump text and a small pattern matcher. Registering a
 * namespace takes the lock for writing and checks the prefix as an XML name before either map
 * changes; lookups take the lock for reading. The pointers handed out lead into the table's own
 * strings and are used after the lock is released, so they depend on the entry staying in place.
 */
#include "xmpcore/XMP_LibUtils.hpp"

#include <cstdio>

#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMP_Error.hpp"

// ------------------------------------------------------------------------------------------------
// XMP_SharedLock. A release wakes a waiting writer even while other readers still hold the lock;
// the writer finds the lock held, waits again, and the last reader's release wakes it for good.
// Every waiter re-tests its condition, so a wake-up is never lost or taken for a grant.

void XMP_SharedLock::Acquire(bool forWriting) {
  std::unique_lock<std::mutex> section(section_);
  if (forWriting) {
    // Counted before the wait, so that readers arriving from now on hold back and a steady stream
    // of them cannot starve the writer.
    ++writersWaiting_;
    writersQueue_.wait(section, [this] { return holderCount_ == 0; });
    --writersWaiting_;
    holderCount_ = 1;
    beingWritten_ = true;
  } else {
    ++readersWaiting_;
    // A thread that already holds the lock for reading must not ask for it again: a writer queued
    // in between would wait for the first hold, and the second request for the writer.
    readersQueue_.wait(section, [this] { return !beingWritten_ && writersWaiting_ == 0; });
    --readersWaiting_;
    ++holderCount_;
  }
}

void XMP_SharedLock::Release() {
  std::lock_guard<std::mutex> section(section_);
  --holderCount_;
  // Right for both kinds of holder: a writer is the sole holder, and under readers the flag is
  // already false.
  beingWritten_ = false;
  if (writersWaiting_ != 0) {
    writersQueue_.notify_one();
  } else if (readersWaiting_ != 0) {
    readersQueue_.notify_all();
  }
}

// ------------------------------------------------------------------------------------------------
// XMP_NamespaceTable

XMP_NamespaceTable::XMP_NamespaceTable(const XMP_NamespaceTable& other) {
  XMP_SharedLock::Guard guard(other.lock_, false);
  uriToPrefixMap_ = other.uriToPrefixMap_;
  prefixToURIMap_ = other.prefixToURIMap_;
}

// Returns true only if the URI ends up with the suggested prefix. A URI already registered keeps
// its earlier prefix, which is what the caller gets back.
bool XMP_NamespaceTable::AddNamespace(XMP_StringPtr uri, XMP_StringPtr suggPrefix,
                                      XMP_StringPtr* prefixPtr, XMP_StringLen* prefixLen) {
  XMP_SharedLock::Guard guard(lock_, true);

  std::string nsPrefix(suggPrefix);
  if (nsPrefix.empty() || nsPrefix.back() != ':') nsPrefix += ':';
  const XMP_StringPtr prefixBegin = nsPrefix.c_str();
  // The range leaves out the final colon, which the name check would refuse. An empty suggestion
  // has become ":" by now and is thrown out here as an empty name.
  CheckSimpleXMLName(prefixBegin, prefixBegin + nsPrefix.size() - 1);

  auto uriPos = uriToPrefixMap_.find(uri);
  if (uriPos == uriToPrefixMap_.end()) {
    std::string chosen = nsPrefix;
    if (prefixToURIMap_.contains(chosen)) {
      const std::string stem = nsPrefix.substr(0, nsPrefix.size() - 1);
      // If "dc:" belongs to another URI, "dc_1_:" is tried, then "dc_2_:", until one is free.
      for (int serial = 1;; ++serial) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "_%d_:", serial);
        chosen = stem + suffix;
        if (!prefixToURIMap_.contains(chosen)) break;
      }
    }
    // This map takes a copy and must come first, because the next statement moves the string away.
    prefixToURIMap_.emplace(chosen, uri);
    uriPos = uriToPrefixMap_.emplace(uri, std::move(chosen)).first;
  }

  const std::string& registered = uriPos->second;
  if (prefixPtr != nullptr) *prefixPtr = registered.c_str();
  if (prefixLen != nullptr) *prefixLen = static_cast<XMP_StringLen>(registered.size());
  return registered == nsPrefix;
}

namespace {

// On a miss the outputs keep their old values; either may be null if the caller does not want it.
bool LookUp(const std::map<std::string, std::string, std::less<>>& map, std::string_view key,
            XMP_StringPtr* valuePtr, XMP_StringLen* valueLen) {
  const auto pos = map.find(key);
  if (pos == map.end()) return false;
  if (valuePtr != nullptr) *valuePtr = pos->second.c_str();
  if (valueLen != nullptr) *valueLen = static_cast<XMP_StringLen>(pos->second.size());
  return true;
}

}  // namespace

bool XMP_NamespaceTable::PrefixForURI(std::string_view uri, XMP_StringPtr* prefixPtr,
                                      XMP_StringLen* prefixLen) const {
  XMP_SharedLock::Guard guard(lock_, false);
  return LookUp(uriToPrefixMap_, uri, prefixPtr, prefixLen);
}

bool XMP_NamespaceTable::URIForPrefix(XMP_StringPtr prefix, XMP_StringPtr* uriPtr,
                                      XMP_StringLen* uriLen) const {
  // Keys are stored with their colon, so "dc" and "dc:" find the same entry.
  std::string nsPrefix(prefix);
  if (nsPrefix.empty() || nsPrefix.back() != ':') nsPrefix += ':';
  XMP_SharedLock::Guard guard(lock_, false);
  return LookUp(prefixToURIMap_, nsPrefix, uriPtr, uriLen);
}

// ------------------------------------------------------------------------------------------------
// XML names

bool IsXMLNameStartCodePoint(XMP_Uns32 cp) {
  struct Range {
    XMP_Uns32 first, last;
  };
  // Only code points above ASCII are listed; CheckSimpleXMLName tests ASCII characters itself. The
  // gaps matter: 0xD7 and 0xF7 are the multiplication and division signs, and the surrogates lie
  // between 0xD7FF and 0xF900.
  static constexpr Range kRanges[] = {
      {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
      {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
      {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
  };
  for (const Range& range : kRanges) {
    if (range.first <= cp && cp <= range.last) return true;
  }
  return false;
}

namespace {

bool IsASCIILetter(char ch) { return ('A' <= ch && ch <= 'Z') || ('a' <= ch && ch <= 'z'); }
bool IsASCIIDigit(char ch) { return '0' <= ch && ch <= '9'; }

bool IsXMLNameCodePoint(XMP_Uns32 cp) {
  return IsXMLNameStartCodePoint(cp) || cp == 0xB7 || (0x300 <= cp && cp <= 0x36F) ||
         (0x203F <= cp && cp <= 0x2040);
}

}  // namespace

void CheckSimpleXMLName(XMP_StringPtr begin, XMP_StringPtr end) {
  if (begin >= end) throw XMP_Error(kXMPErr_BadXPath, "Empty XML name");
  bool first = true;
  for (XMP_StringPtr pos = begin; pos < end; first = false) {
    const char ch = *pos;
    bool good = false;
    if (static_cast<unsigned char>(ch) < 0x80) {
      // "a-1" passes, while "1a" and "-a" fail on their first character. A colon is refused
      // everywhere, so a qualified name must be split before it comes here.
      good = IsASCIILetter(ch) || ch == '_' ||
             (!first && (IsASCIIDigit(ch) || ch == '-' || ch == '.'));
      ++pos;
    } else {
      UTF32Unit cp = 0;
      size_t len = 0;
      DecodeUTF8CodePoint(reinterpret_cast<const UTF8Unit*>(pos), 4, &cp, &len);
      good = first ? IsXMLNameStartCodePoint(cp) : IsXMLNameCodePoint(cp);
      pos += len;
    }
    if (!good) throw XMP_Error(kXMPErr_BadXPath, "Bad XML name");
  }
}

// ------------------------------------------------------------------------------------------------
// Dump text

XMP_Status WriteEscapedDumpText(const std::string& text, XMP_TextOutputProc outProc,
                                void* clientData) {
  // Taking the byte as unsigned keeps values from 0x80 up from turning negative. They count as
  // irregular, so UTF-8 text beyond ASCII is dumped as hex.
  const auto isRegular = [](unsigned char byte) {
    return (0x20 <= byte && byte <= 0x7F) || byte == '\t' || byte == '\n';
  };
  const size_t size = text.size();
  size_t pos = 0;
  while (pos < size) {
    // Each round sends one regular run and then one irregular run, either of which may be empty
    // but not both, so pos always advances. "a", carriage return, "b" goes out as "a", "<0D>" and
    // "b".
    size_t runEnd = pos;
    while (runEnd < size && isRegular(text[runEnd])) ++runEnd;
    if (runEnd > pos) {
      const XMP_Status status =
          outProc(clientData, text.data() + pos, static_cast<XMP_StringLen>(runEnd - pos));
      // A nonzero status from the client ends the dump at once and is passed back unchanged.
      if (status != 0) return status;
      pos = runEnd;
    }
    while (runEnd < size && !isRegular(text[runEnd])) ++runEnd;
    if (runEnd > pos) {
      std::string hex = "<";
      for (size_t i = pos; i < runEnd; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof(digits), "%.2X", static_cast<unsigned char>(text[i]));
        if (i > pos) hex += ' ';
        hex += digits;
      }
      hex += '>';
      const XMP_Status status =
          outProc(clientData, hex.data(), static_cast<XMP_StringLen>(hex.size()));
      if (status != 0) return status;
      pos = runEnd;
    }
  }
  return 0;
}

// ------------------------------------------------------------------------------------------------
// Pattern matching

bool MatchPatternHere(XMP_StringPtr pattern, XMP_StringPtr text) {
  // Running out of pattern is a match, whatever text is left. Running out of text first is a
  // mismatch, since the terminator equals no pattern character and lies below each class, so the
  // text is not read past its end.
  for (; *pattern != 0; ++pattern, ++text) {
    if (pattern[0] == '\\' && (pattern[1] == 'd' || pattern[1] == 'W' || pattern[1] == 'w')) {
      // These classes differ from usual regular expressions: \W is an ASCII capital and \w an
      // ASCII small letter.
      const char low = (pattern[1] == 'd') ? '0' : (pattern[1] == 'W') ? 'A' : 'a';
      const char high = (pattern[1] == 'd') ? '9' : (pattern[1] == 'W') ? 'Z' : 'z';
      if (*text < low || *text > high) return false;
      ++pattern;
    } else if (pattern[0] == '$' && pattern[1] == 0) {
      // A dollar sign anchors only as the last pattern character; elsewhere it stands for itself.
      return *text == 0;
    } else if (*text != *pattern) {
      return false;
    }
  }
  return true;
}

bool MatchSimplePattern(XMP_StringPtr pattern, XMP_StringPtr text) {
  if (pattern == nullptr || *pattern == 0) return true;
  if (text == nullptr) return false;
  if (*pattern == '^') return MatchPatternHere(pattern + 1, text);
  for (;; ++text) {
    // Tried before the end test so that the empty tail counts too, which lets "$" match. With
    // "\d$" and "a1", the try at "a" fails and the one at "1" succeeds.
    if (MatchPatternHere(pattern, text)) return true;
    if (*text == 0) return false;
  }
}

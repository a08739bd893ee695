#include "XMPFiles/FormatSupport/XMPScanner.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

bool IsQuote(XMP_Uns8 c) { return c == '\'' || c == '"'; }

bool IsWhite(XMP_Uns8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(XMP_Uns8 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsNameChar(XMP_Uns8 c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Recognises one packet at a time, a buffer at a time. Each step of the wrapper is a recogniser
// that answers yes, no, or maybe (input exhausted); a maybe suspends the machine where it stands,
// and the next buffer of the stream resumes it. After the '<' of a header the cursor always rests
// on the byte of a character that holds its ASCII value, so literals are compared one byte per
// character while the cursor steps over whole characters.
class XMPScanner::PacketMachine {
 public:
  enum class Answer { kNo, kYes, kMaybe };

  // The packet being recognised: its start is that of its '<' byte until a big-endian start is
  // corrected by the scanner.
  XMP_Int64 packetStart = 0;
  XMP_Int32 packetLength = 0;
  XMP_Int32 bytesAttr = -1;
  std::string encodingAttr;
  XMP_Uns8 charForm = eChar8Bit;
  char access = ' ';
  bool bad = false;

  void AttachBuffer(const XMP_Uns8* origin, XMP_Int64 offset, XMP_Int64 length) {
    buffer = origin;
    bufferOffset = offset;
    bufferLength = length;
    cursor = overshoot;
  }

  // Runs the recognisers until the packet is complete (yes), no packet remains in the buffer (no),
  // or the buffer is exhausted within a possible packet (maybe).
  Answer Run();

  void ResetForHeaderSearch() {
    recogniser = kLeadIn;
    position = 0;
  }

 private:
  enum : XMP_Int8 {
    kFailure,
    kSuccess,
    kLeadIn,
    kCharForm,
    kBeginTag,
    kBeginValue,
    kIdTag,
    kIdOpenQuote,
    kIdValue,
    kIdCloseQuote,
    kHeadAttrSpace,
    kHeadAttrName,
    kHeadAttrValue,
    kHeadAttrRecord,
    kHeadEnd,
    kBodySearch,
    kEndTag,
    kAccessValue,
    kTailAttrSpace,
    kTailAttrName,
    kTailAttrValue,
    kTailAttrDrop,
    kTailEnd,
    kPadding,
    kCloseOut,
  };

  using Procedure = Answer (PacketMachine::*)(const char* literal);
  struct Recogniser {
    Procedure procedure;
    XMP_Int8 success;
    XMP_Int8 failure;
    const char* literal;
  };
  static const Recogniser kRecognisers[];

  bool HaveInput() const { return cursor < bufferLength; }
  XMP_Uns8 Current() const { return buffer[cursor]; }
  XMP_Int64 StreamPosition() const { return bufferOffset + cursor; }
  void StepChar() { cursor += bytesPerChar; }
  XMP_Int64 PacketLengthSoFar() const;

  Answer LeadIn(const char*);
  Answer CharForm(const char*);
  Answer MatchLiteral(const char* literal);
  Answer BeginValue(const char*);
  Answer OpenQuote(const char*);
  Answer CloseQuote(const char*);
  Answer AttrName(const char*);
  Answer AttrValue(const char*);
  Answer HeadAttrRecord(const char*);
  Answer BodySearch(const char*);
  Answer AccessValue(const char*);
  Answer TailAttrDrop(const char*);
  Answer Padding(const char*);
  Answer CloseOut(const char*);

  const XMP_Uns8* buffer = nullptr;
  XMP_Int64 bufferOffset = 0;
  XMP_Int64 bufferLength = 0;
  XMP_Int64 cursor = 0;     // may lie past the buffer's end after a step over a whole character
  XMP_Int64 overshoot = 0;  // how far past the previous buffer's end the cursor stood
  XMP_Int8 recogniser = kLeadIn;
  int position = 0;  // where the current recogniser stands
  int bytesPerChar = 1;
  XMP_Uns8 quote = 0;
  std::string attrName;
  std::string attrValue;
  XMP_Uns8 markSeen[8] = {};  // the raw bytes of the begin value so far
  XMP_Int64 padCharsLeft = 0;
};

// A mismatch in the header sends the machine back to look for the next '<' in header mode; one in
// the trailer sends it back to look for the next '<' within the body.
const XMPScanner::PacketMachine::Recogniser XMPScanner::PacketMachine::kRecognisers[] = {
    {nullptr, kFailure, kFailure, nullptr},
    {nullptr, kSuccess, kSuccess, nullptr},
    {&PacketMachine::LeadIn, kCharForm, kFailure, nullptr},
    {&PacketMachine::CharForm, kBeginTag, kLeadIn, nullptr},
    {&PacketMachine::MatchLiteral, kBeginValue, kLeadIn, "?xpacket begin="},
    {&PacketMachine::BeginValue, kIdTag, kLeadIn, nullptr},
    {&PacketMachine::MatchLiteral, kIdOpenQuote, kLeadIn, " id="},
    {&PacketMachine::OpenQuote, kIdValue, kLeadIn, nullptr},
    {&PacketMachine::MatchLiteral, kIdCloseQuote, kLeadIn, "W5M0MpCehiHzreSzNTczkc9d"},
    {&PacketMachine::CloseQuote, kHeadAttrSpace, kLeadIn, nullptr},
    {&PacketMachine::MatchLiteral, kHeadAttrName, kHeadEnd, " "},
    {&PacketMachine::AttrName, kHeadAttrValue, kLeadIn, nullptr},
    {&PacketMachine::AttrValue, kHeadAttrRecord, kLeadIn, nullptr},
    {&PacketMachine::HeadAttrRecord, kHeadAttrSpace, kLeadIn, nullptr},
    {&PacketMachine::MatchLiteral, kBodySearch, kLeadIn, "?>"},
    {&PacketMachine::BodySearch, kEndTag, kBodySearch, nullptr},
    {&PacketMachine::MatchLiteral, kAccessValue, kBodySearch, "?xpacket end="},
    {&PacketMachine::AccessValue, kTailAttrSpace, kBodySearch, nullptr},
    {&PacketMachine::MatchLiteral, kTailAttrName, kTailEnd, " "},
    {&PacketMachine::AttrName, kTailAttrValue, kBodySearch, nullptr},
    {&PacketMachine::AttrValue, kTailAttrDrop, kBodySearch, nullptr},
    {&PacketMachine::TailAttrDrop, kTailAttrSpace, kBodySearch, nullptr},
    {&PacketMachine::MatchLiteral, kPadding, kBodySearch, "?>"},
    {&PacketMachine::Padding, kCloseOut, kBodySearch, nullptr},
    {&PacketMachine::CloseOut, kSuccess, kBodySearch, nullptr},
};

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::Run() {
  while (recogniser != kFailure && recogniser != kSuccess) {
    const Recogniser& step = kRecognisers[recogniser];
    const Answer answer = (this->*step.procedure)(step.literal);
    if (answer == Answer::kMaybe) {
      overshoot = cursor - bufferLength;
      return answer;
    }
    recogniser = answer == Answer::kYes ? step.success : step.failure;
    position = 0;
  }
  return recogniser == kSuccess ? Answer::kYes : Answer::kNo;
}

XMP_Int64 XMPScanner::PacketMachine::PacketLengthSoFar() const {
  const XMP_Int64 length = StreamPosition() - packetStart;
  if (length > std::numeric_limits<XMP_Int32>::max()) {
    throw std::runtime_error("Packet length exceeds 2GB-1");
  }
  return length;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::LeadIn(const char*) {
  // Each candidate starts afresh in header mode; nothing of a failed header carries over.
  charForm = eChar8Bit;
  bytesPerChar = 1;
  bytesAttr = -1;
  encodingAttr.clear();
  access = ' ';
  bad = false;
  if (!HaveInput()) return Answer::kNo;
  const void* found = std::memchr(buffer + cursor, '<', static_cast<size_t>(bufferLength - cursor));
  if (found == nullptr) {
    cursor = bufferLength;
    return Answer::kNo;
  }
  cursor = static_cast<const XMP_Uns8*>(found) - buffer + 1;
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::CharForm(const char*) {
  if (position == 0) {
    packetStart = StreamPosition() - 1;
    position = 1;
  }
  // The zero bytes after the '<' byte tell the character width; the first non-zero one holds the
  // next character.
  for (;;) {
    if (!HaveInput()) return Answer::kMaybe;
    const bool zero = Current() == 0;
    if (position == 1 && !zero) {
      charForm = eChar8Bit;
      bytesPerChar = 1;
      return Answer::kYes;
    }
    if (position == 2 && !zero) {
      charForm = eChar16BitBig;  // the order is known once the byte-order mark is read
      bytesPerChar = 2;
      return Answer::kYes;
    }
    if (position == 3) {
      if (!zero) return Answer::kNo;
      charForm = eChar32BitBig;
      bytesPerChar = 4;
      ++cursor;
      return Answer::kYes;
    }
    ++cursor;
    ++position;
  }
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::MatchLiteral(const char* literal) {
  for (; literal[position] != 0; ++position) {
    if (!HaveInput()) return Answer::kMaybe;
    if (Current() != static_cast<XMP_Uns8>(literal[position])) return Answer::kNo;
    StepChar();
  }
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::BeginValue(const char*) {
  // Between the quotes stands the byte-order mark in the packet's own encoding, read as raw bytes
  // from the opening quote's byte on; the 16- and 32-bit marks also tell the byte order.
  struct Mark {
    XMP_Uns8 form;
    int length;
    const char* bytes;
    XMP_Uns8 formAfter;
  };
  static constexpr Mark kMarks[] = {
      {eChar8Bit, 0, "", eChar8Bit},
      {eChar8Bit, 3, "\xEF\xBB\xBF", eChar8Bit},
      {eChar16BitBig, 3, "\xFE\xFF\x00", eChar16BitBig},
      {eChar16BitBig, 3, "\x00\xFF\xFE", eChar16BitLittle},
      {eChar32BitBig, 7, "\x00\x00\xFE\xFF\x00\x00\x00", eChar32BitBig},
      {eChar32BitBig, 7, "\x00\x00\x00\xFF\xFE\x00\x00", eChar32BitLittle},
  };

  if (position == 0) {
    if (!HaveInput()) return Answer::kMaybe;
    if (!IsQuote(Current())) return Answer::kNo;
    quote = Current();
    ++cursor;
    position = 1;
  }
  for (;;) {
    if (!HaveInput()) return Answer::kMaybe;
    const XMP_Uns8 byte = Current();
    const int seen = position - 1;
    bool goesOn = false;
    for (const Mark& mark : kMarks) {
      if (mark.form != charForm || seen > mark.length) continue;
      if (std::memcmp(mark.bytes, markSeen, static_cast<size_t>(seen)) != 0) continue;
      if (seen == mark.length && byte == quote) {
        charForm = mark.formAfter;
        StepChar();
        return Answer::kYes;
      }
      if (seen < mark.length && byte == static_cast<XMP_Uns8>(mark.bytes[seen])) goesOn = true;
    }
    if (!goesOn) return Answer::kNo;
    markSeen[seen] = byte;
    ++cursor;
    ++position;
  }
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::OpenQuote(const char*) {
  if (!HaveInput()) return Answer::kMaybe;
  if (!IsQuote(Current())) return Answer::kNo;
  quote = Current();
  StepChar();
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::CloseQuote(const char*) {
  if (!HaveInput()) return Answer::kMaybe;
  if (Current() != quote) return Answer::kNo;
  StepChar();
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::AttrName(const char*) {
  if (position == 0) {
    if (!HaveInput()) return Answer::kMaybe;
    if (!IsNameStart(Current())) return Answer::kNo;
    attrName.assign(1, static_cast<char>(Current()));
    StepChar();
    position = 1;
  }
  for (;;) {
    // The name ends at the first character that cannot be part of it, which must have been seen.
    if (!HaveInput()) return Answer::kMaybe;
    if (!IsNameChar(Current())) return Answer::kYes;
    attrName += static_cast<char>(Current());
    StepChar();
  }
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::AttrValue(const char*) {
  if (position == 0) {
    if (!HaveInput()) return Answer::kMaybe;
    if (Current() != '=') return Answer::kNo;
    StepChar();
    position = 1;
  }
  if (position == 1) {
    if (!HaveInput()) return Answer::kMaybe;
    if (!IsQuote(Current())) return Answer::kNo;
    quote = Current();
    attrValue.clear();
    StepChar();
    position = 2;
  }
  for (;;) {
    if (!HaveInput()) return Answer::kMaybe;
    const XMP_Uns8 c = Current();
    StepChar();
    if (c == quote) return Answer::kYes;
    attrValue += static_cast<char>(c);
  }
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::HeadAttrRecord(const char*) {
  if (attrName == "encoding") {
    encodingAttr = attrValue;
  } else if (attrName == "bytes") {
    // A packet length is whole characters and fits 31 bits; anything else makes the packet bad.
    XMP_Int64 value = 0;
    bool number = true;
    for (char c : attrValue) {
      if (c < '0' || c > '9') {
        number = false;
        break;
      }
      value = value * 10 + (c - '0');
      if (value > std::numeric_limits<XMP_Int32>::max()) {
        number = false;
        break;
      }
    }
    if (number) {
      bytesAttr = static_cast<XMP_Int32>(value);
      if (value % bytesPerChar != 0) bad = true;
    } else {
      bytesAttr = -1;
      bad = true;
    }
  }
  attrName.clear();
  attrValue.clear();
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::BodySearch(const char*) {
  if (bytesPerChar == 1) {
    if (HaveInput()) {
      const void* found =
          std::memchr(buffer + cursor, '<', static_cast<size_t>(bufferLength - cursor));
      if (found != nullptr) {
        cursor = static_cast<const XMP_Uns8*>(found) - buffer + 1;
        return Answer::kYes;
      }
      cursor = bufferLength;
    }
    return Answer::kMaybe;
  }
  while (HaveInput()) {
    const XMP_Uns8 c = Current();
    StepChar();
    if (c == '<') return Answer::kYes;
  }
  return Answer::kMaybe;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::AccessValue(const char*) {
  for (;;) {
    if (!HaveInput()) return Answer::kMaybe;
    const XMP_Uns8 c = Current();
    if (position == 0) {
      if (!IsQuote(c)) return Answer::kNo;
      quote = c;
    } else if (position == 1) {
      if (c != 'r' && c != 'w') return Answer::kNo;
      access = static_cast<char>(c);
    } else {
      if (c != quote) return Answer::kNo;
      StepChar();
      return Answer::kYes;
    }
    StepChar();
    ++position;
  }
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::TailAttrDrop(const char*) {
  attrName.clear();
  attrValue.clear();
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::Padding(const char*) {
  if (position == 0) {
    const XMP_Int64 length = PacketLengthSoFar();
    position = 1;
    padCharsLeft = 0;
    if (bytesAttr >= 0 && bytesAttr < length) {
      bad = true;
    } else if (bytesAttr > length) {
      const XMP_Int64 padBytes = bytesAttr - length;
      if (padBytes % bytesPerChar != 0) bad = true;
      padCharsLeft = padBytes / bytesPerChar;
    }
  }
  // The bytes attribute counts white space after the trailer as part of the packet.
  while (padCharsLeft > 0) {
    if (!HaveInput()) return Answer::kMaybe;
    if (!IsWhite(Current())) {
      bad = true;
      break;
    }
    StepChar();
    --padCharsLeft;
  }
  packetLength = static_cast<XMP_Int32>(PacketLengthSoFar());
  return Answer::kYes;
}

XMPScanner::PacketMachine::Answer XMPScanner::PacketMachine::CloseOut(const char*) {
  // A little-endian packet ends with the high bytes of its last character, which may lie ahead.
  const bool littleEndian = charForm == eChar16BitLittle || charForm == eChar32BitLittle;
  if (littleEndian && packetStart + packetLength > bufferOffset + bufferLength) {
    return Answer::kMaybe;
  }
  return Answer::kYes;
}

// ------------------------------------------------------------------------------------------------

XMPScanner::XMPScanner(XMP_Int64 streamLength) : streamLength(streamLength) {
  if (streamLength > 0) snips.push_back(Snip{.info = {.offset = 0, .length = streamLength}});
}

XMPScanner::~XMPScanner() = default;

void XMPScanner::ScanBuffer(const void* bufferOrigin, XMP_Int64 bufferOffset,
                            XMP_Int64 bufferLength) {
  if (bufferLength == 0) return;
  if (bufferOrigin == nullptr || bufferOffset < 0 || bufferLength < 0 ||
      bufferOffset >= streamLength || bufferLength > streamLength - bufferOffset) {
    throw ScanError("Bad origin, offset, or length");
  }

  const XMP_Int64 lastByte = bufferOffset + bufferLength - 1;
  auto snip = std::find_if(snips.begin(), snips.end(), [lastByte](const Snip& candidate) {
    return lastByte < candidate.info.offset + candidate.info.length;
  });
  if (snip->info.state != eNotSeenSnip) throw ScanError("Already seen");
  if (bufferOffset < snip->info.offset) throw ScanError("Not within existing snip");

  SplitFront(snip, bufferOffset - snip->info.offset, eNotSeenSnip);
  SplitBack(snip, bufferLength, eNotSeenSnip);

  // A packet that ran off the end of the previous buffer goes on in this one.
  if (snip != snips.begin() && std::prev(snip)->info.state == ePartialPacketSnip) {
    auto partial = std::prev(snip);
    partial->info.length += snip->info.length;
    snips.erase(snip);
    snip = partial;
  }
  snip->info.state = ePendingSnip;
  if (!snip->machine) snip->machine = std::make_unique<PacketMachine>();
  snip->machine->AttachBuffer(static_cast<const XMP_Uns8*>(bufferOrigin), bufferOffset,
                              bufferLength);

  snip = Recognise(snip);

  if (snip->info.state == eRawInputSnip && snip != snips.begin() &&
      std::prev(snip)->info.state == eRawInputSnip) {
    std::prev(snip)->info.length += snip->info.length;
    snips.erase(snip);
  }
}

XMPScanner::SnipList::iterator XMPScanner::Recognise(SnipList::iterator snip) {
  for (;;) {
    PacketMachine& machine = *snip->machine;
    const PacketMachine::Answer answer = machine.Run();
    if (answer == PacketMachine::Answer::kNo) {
      snip->info.state = eRawInputSnip;
      snip->machine.reset();
      return snip;
    }

    // Nothing before the packet's start can hold a packet any more.
    SplitFront(snip, machine.packetStart - snip->info.offset, eRawInputSnip);
    if (answer == PacketMachine::Answer::kMaybe) {
      snip->info.state = ePartialPacketSnip;
      return snip;
    }

    // A big-endian packet begins with the zero bytes of its '<' character, before the '<' byte;
    // they lie at the end of the previous snip. Its length already counts them, so where fewer
    // lie there, the packet's end stays where the trailer put it.
    XMP_Int64 packetLength = machine.packetLength;
    if (machine.charForm == eChar16BitBig || machine.charForm == eChar32BitBig) {
      const XMP_Int64 lead = machine.charForm == eChar16BitBig ? 1 : 3;
      XMP_Int64 moved = 0;
      if (snip != snips.begin()) {
        auto previous = std::prev(snip);
        moved = std::min(lead, previous->info.length);
        previous->info.length -= moved;
        if (previous->info.length == 0) snips.erase(previous);
        snip->info.offset -= moved;
        snip->info.length += moved;
      }
      packetLength -= lead - moved;
    }

    const SnipInfo packet = {
        .offset = snip->info.offset,
        .length = packetLength,
        .state = machine.bad ? eBadPacketSnip : eValidPacketSnip,
        .access = machine.access,
        .charForm = machine.charForm,
        .bytesAttr = machine.bytesAttr,
    };
    if (packetLength == snip->info.length) {
      snip->info = packet;
      snip->machine.reset();
      return snip;
    }
    // More of the buffer follows the packet: the packet gets a snip of its own, and the search
    // goes on in the rest.
    snips.insert(snip, Snip{.info = packet});
    snip->info.offset += packetLength;
    snip->info.length -= packetLength;
    machine.ResetForHeaderSearch();
  }
}

void XMPScanner::SplitFront(SnipList::iterator snip, XMP_Int64 frontLength, XMP_Uns8 state) {
  if (frontLength <= 0) return;
  if (snip != snips.begin() && std::prev(snip)->info.state == state) {
    std::prev(snip)->info.length += frontLength;
  } else {
    snips.insert(
        snip, Snip{.info = {.offset = snip->info.offset, .length = frontLength, .state = state}});
  }
  snip->info.offset += frontLength;
  snip->info.length -= frontLength;
}

void XMPScanner::SplitBack(SnipList::iterator snip, XMP_Int64 keepLength, XMP_Uns8 state) {
  const XMP_Int64 backLength = snip->info.length - keepLength;
  if (backLength <= 0) return;
  const XMP_Int64 backOffset = snip->info.offset + keepLength;
  const auto next = std::next(snip);
  if (next != snips.end() && next->info.state == state) {
    next->info.offset = backOffset;
    next->info.length += backLength;
  } else {
    snips.insert(next, Snip{.info = {.offset = backOffset, .length = backLength, .state = state}});
  }
  snip->info.length = keepLength;
}

void XMPScanner::ListSnips(SnipInfoVector* snipList) const {
  snipList->clear();
  for (const Snip& snip : snips) snipList->push_back(snip.info);
}

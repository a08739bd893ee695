// Finds XMP packets in a byte stream of any format by their xpacket wrapper, in 8-, 16- or 32-bit
// characters. The stream is fed in buffers, in any order, each at its offset; the scanner keeps a
// list of snips (ranges of the stream with what was found there) and no copy of the input. A
// packet may span buffers that are scanned one after the other.
#pragma once

#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "xmpcore/XMP_Const.hpp"

class XMPScanner {
 public:
  class ScanError : public std::logic_error {
   public:
    using std::logic_error::logic_error;
  };

  enum : XMP_Uns8 {
    eNotSeenSnip = 0,
    ePendingSnip = 1,   // being scanned
    eRawInputSnip = 2,  // no packet
    eValidPacketSnip = 3,
    ePartialPacketSnip = 4,  // a possible packet runs on past the bytes seen so far
    eBadPacketSnip = 5,      // a wrapper, but an inconsistent one
  };

  enum : XMP_Uns8 {
    eChar8Bit = 0,
    eChar16BitBig = 2,
    eChar16BitLittle = 3,
    eChar32BitBig = 4,
    eChar32BitLittle = 5,
  };

  struct SnipInfo {
    XMP_Int64 offset = 0;
    XMP_Int64 length = 0;
    XMP_Uns8 state = eNotSeenSnip;
    char access = ' ';  // 'r' or 'w' from the trailer, ' ' unknown
    XMP_Uns8 charForm = eChar8Bit;
    XMP_StringPtr encoding = "";
    XMP_Int64 bytesAttr = -1;  // the header's bytes attribute, -1 when absent or not a number
  };
  using SnipInfoVector = std::vector<SnipInfo>;

  explicit XMPScanner(XMP_Int64 streamLength);
  XMPScanner(const XMPScanner&) = delete;
  XMPScanner& operator=(const XMPScanner&) = delete;
  ~XMPScanner();

  void ScanBuffer(const void* bufferOrigin, XMP_Int64 bufferOffset, XMP_Int64 bufferLength);

  long GetSnipCount() const { return static_cast<long>(snips.size()); }
  // Replaces the vector's content with the snips in stream order.
  void ListSnips(SnipInfoVector* snipList) const;

 private:
  class PacketMachine;  // the recogniser of a packet in progress

  struct Snip {
    SnipInfo info;
    std::unique_ptr<PacketMachine> machine;  // while pending or partial
  };
  using SnipList = std::list<Snip>;

  // Gives the first bytes of the snip, or those after its first keepLength bytes, to a snip of
  // the given state, joining a neighbour of that state.
  void SplitFront(SnipList::iterator snip, XMP_Int64 frontLength, XMP_Uns8 state);
  void SplitBack(SnipList::iterator snip, XMP_Int64 keepLength, XMP_Uns8 state);
  // Runs the recogniser over the current buffer; answers the snip where scanning stopped.
  SnipList::iterator Recognise(SnipList::iterator snip);

  XMP_Int64 streamLength;
  SnipList snips;
};

// The MD5 message digest (RFC 1321), used to fingerprint metadata, never to protect it.
#pragma once

#include <string>

#include "xmpcore/XMP_Const.hpp"

struct MD5Context {
  XMP_Uns32 state[4];   // running digest
  XMP_Uns32 count[2];   // message length in bits, low word first
  XMP_Uns8 buffer[64];  // partial block not yet processed
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const XMP_Uns8* bytes, XMP_Uns32 length);
// Writes the 16-byte digest and wipes the context, which must be initialised again before reuse.
void MD5Final(XMP_Uns8 digest[16], MD5Context* context);

// The digest of the bytes as 32 upper-case hexadecimal digits, as packets carry it.
std::string MD5HexDigest(const std::string& bytes);

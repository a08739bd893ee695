/*
 * Lists the top-level objects of an ASF file and rebuilds its Header Object around changed legacy
 * values. ReadObjects walks the file and fills the ASF_LegacyManager from the header's children;
 * WriteHeaderObject later merges the manager's changed fields into a new header, over the old one
 * or in another file. The header passes also leave the place of the file size field in
 * fileSizePosition, where UpdateFileSize writes the length, so that call belongs after the last
 * write that changes the length. Methods that read, copy or write objects turn exceptions into
 * false, or in ReadObjects into a shorter list.
 */
#include "XMPFiles/FormatSupport/ASF_Support.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

constexpr XMP_Uns32 kHeader = ASF_Support::kObjectHeaderSize;
constexpr XMP_Uns32 kHeaderObjectFixed = 30;     // header, child count, two reserved bytes
// The data size is the last of these fields, a u32 at offset 42, and counts what follows byte 46.
constexpr XMP_Uns32 kHeaderExtensionFixed = 46;  // header, reserved fields, data size
// Enough to read the creation date at offset 48 and the flags at offset 88 without further checks.
constexpr XMP_Uns64 kMinFileProperties = 104;
// The 24-byte header and five u16 lengths: four for the texts, one for the rating.
constexpr XMP_Uns64 kMinContentDescription = 34;
// One Read or Write call takes a 32-bit count, so longer transfers are split into pieces of 1 GiB.
constexpr XMP_Uns32 kWritePiece = 0x40000000;

struct ObjectHeader {
  ASF_GUID guid{};
  XMP_Uns64 size = 0;
};

// The caller must supply at least 24 bytes. The GUID stays in its stored byte order and is
// compared as plain bytes.
ObjectHeader ParseHeader(const char* bytes) {
  ObjectHeader header;
  std::memcpy(header.guid.data(), bytes, 16);
  header.size = GetUns64LE(bytes + 16);
  return header;
}

// The 24-byte header at the offset, when all of it lies in the file.
bool ReadHeaderAt(XMP_IO* file, XMP_Uns64 offset, ObjectHeader* header) {
  const auto length = static_cast<XMP_Uns64>(file->CurrentLength());
  // The remaining length is compared instead of offset + kHeader, which could wrap for a huge
  // offset read from the file.
  if (offset > length || length - offset < kHeader) return false;
  char bytes[kHeader];
  file->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
  if (file->Read(bytes, kHeader, false) < kHeader) return false;
  *header = ParseHeader(bytes);
  // The file position is now just behind the header; FindFileSizeField reads on from there.
  return true;
}

// The bytes at the offset, read fully. Callers have checked that they lie in the file, since
// a seek past the end would grow a writable file.
std::string ReadBytes(XMP_IO* file, XMP_Uns64 offset, XMP_Uns64 count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  file->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
  for (size_t done = 0; done < bytes.size();) {
    const auto piece = static_cast<XMP_Uns32>(std::min<size_t>(bytes.size() - done, kWritePiece));
    file->Read(bytes.data() + done, piece, true);
    done += piece;
  }
  return bytes;
}

void WriteBytes(XMP_IO* file, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const auto piece = static_cast<XMP_Uns32>(std::min<size_t>(bytes.size() - done, kWritePiece));
    file->Write(bytes.data() + done, piece);
    done += piece;
  }
}

void AppendUns16(std::string* out, XMP_Uns16 value) {
  char bytes[2];
  PutUns16LE(value, bytes);
  out->append(bytes, 2);
}

void AppendUns32(std::string* out, XMP_Uns32 value) {
  char bytes[4];
  PutUns32LE(value, bytes);
  out->append(bytes, 4);
}

void AppendUns64(std::string* out, XMP_Uns64 value) {
  char bytes[8];
  PutUns64LE(value, bytes);
  out->append(bytes, 8);
}

void AppendGUID(std::string* out, const ASF_GUID& guid) {
  out->append(reinterpret_cast<const char*>(guid.data()), guid.size());
}

// The object must be the last one in the image, because its size is measured up to the image's
// end. Builders append a zero size first and call this when the object is complete.
void SetSizeField(std::string* image, size_t objectStart) {
  PutUns64LE(image->size() - objectStart, image->data() + objectStart + 16);
}

// The u32 at the offset of the object's bytes, or 0 past their end.
XMP_Uns64 Uns32At(std::string_view object, XMP_Uns64 offset) {
  return offset + 4 <= object.size() ? GetUns32LE(object.data() + offset) : 0;
}

// A Content Description Object with the four texts of the manager, keeping the old object's
// rating (none for a new object).
void AppendContentDescription(std::string* image, const ASF_LegacyManager& manager,
                              std::string_view old) {
  // The rating follows the four texts, so its start is 34 plus their lengths: texts of 10, 6, 0
  // and 4 bytes put it at 54. Start and length are both cut to the old object, which keeps substr
  // within range. A non-empty old object must have at least 34 bytes.
  std::string rating;
  if (!old.empty()) {
    XMP_Uns64 oldTexts = 0;
    for (int i = 0; i < 4; ++i) oldTexts += GetUns16LE(old.data() + 24 + 2 * i);
    const XMP_Uns64 start = std::min<XMP_Uns64>(kMinContentDescription + oldTexts, old.size());
    const XMP_Uns64 length = std::min<XMP_Uns64>(GetUns16LE(old.data() + 32), old.size() - start);
    rating = old.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  }
  const size_t start = image->size();
  AppendGUID(image, ASF_Content_Description_Object);
  AppendUns64(image, 0);
  std::string texts;
  // The manager's field order is also the stored order. The lengths go straight into the image
  // while the texts are collected, since all five lengths precede the first text.
  for (int index = ASF_LegacyManager::fieldTitle; index <= ASF_LegacyManager::fieldDescription;
       ++index) {
    const std::string field = manager.GetField(index);
    // SetField cuts these texts to 0xFFFF bytes, so the length fits in 16 bits.
    AppendUns16(image, static_cast<XMP_Uns16>(field.size()));
    texts += field;
  }
  AppendUns16(image, static_cast<XMP_Uns16>(rating.size()));
  *image += texts;
  *image += rating;
  SetSizeField(image, start);
}

// A Content Branding Object with the manager's copyright URL, keeping the old object's banner
// image and banner URL (none for a new object, or for one too short for its own fields).
void AppendContentBranding(std::string* image, const ASF_LegacyManager& manager,
                           std::string_view old) {
  const size_t start = image->size();
  const XMP_Uns64 bannerSize = Uns32At(old, 28);
  const XMP_Uns64 bannerURLSize = Uns32At(old, 32 + bannerSize);
  const XMP_Uns64 keptLength = 36 + bannerSize + bannerURLSize;
  // The kept part brings the old header along, whose size is corrected at the end.
  if (!old.empty() && keptLength <= old.size()) {
    image->append(old.substr(0, static_cast<size_t>(keptLength)));
  } else {
    AppendGUID(image, ASF_Content_Branding_Object);
    AppendUns64(image, 0);
    image->append(12, '\0');  // banner image type, banner size, banner URL length
  }
  const std::string url = manager.GetField(ASF_LegacyManager::fieldCopyrightURL);
  AppendUns32(image, static_cast<XMP_Uns32>(url.size()));
  *image += url;
  SetSizeField(image, start);
}

}  // namespace

// Returns the number of entries in state->objects, including those that were there before the
// call.
size_t ASF_Support::ReadObjects(XMP_IO* file, ObjectState* state) {
  try {
    const auto fileLength = static_cast<XMP_Uns64>(file->CurrentLength());
    file->Seek(0, kXMP_SeekFromStart);
    for (XMP_Uns64 position = 0;;) {
      ObjectHeader header;
      if (!ReadHeaderAt(file, position, &header)) break;
      // A size below a header's makes no progress; nothing after it can be found.
      if (header.size < kHeader) break;
      ObjectData object;
      object.position = position;
      object.length = header.size;
      object.guid = header.guid;
      if (header.guid == ASF_Header_Object) {
        // The result is not used: a header whose children cannot be read is still listed as an
        // object.
        if (legacyManager != nullptr) ReadHeaderObject(file, *state, object);
      } else if (header.guid == ASF_XMP_Metadata) {
        // Position and length describe the packet without its object header. If the file has
        // several XMP objects, the last one found wins here.
        state->xmpPosition = static_cast<XMP_Int64>(position + kHeader);
        state->xmpLength = static_cast<XMP_Int64>(
            std::min<XMP_Uns64>(header.size - kHeader, std::numeric_limits<XMP_Int64>::max()));
        state->xmpObject = object;
        object.isXMP = true;
      }
      state->objects.push_back(object);
      // An object that runs past the end is the last one.
      if (header.size > fileLength - position) break;
      // The size was just found to fit in the rest of the file, so the sum cannot wrap. At the
      // exact end of the file the next ReadHeaderAt fails and ends the loop.
      position += header.size;
    }
  } catch (...) {
    // What was found before the fault is the walk's result.
  }
  return state->objects.size();
}

bool ASF_Support::ReadHeaderObject(XMP_IO* file, ObjectState& state, const ObjectData& header) {
  if (legacyManager == nullptr || header.guid != ASF_Header_Object) return false;
  try {
    // Padding is summed up by this walk and by ReadHeaderExtension, so a second read must start
    // again from zero.
    legacyManager->SetPadding(0);
    const auto fileLength = static_cast<XMP_Uns64>(file->CurrentLength());
    if (header.position > fileLength) return false;
    // Children are read only where both the Header Object and the file hold them.
    const XMP_Uns64 end = std::min(header.length, fileLength - header.position);
    if (end < kHeaderObjectFixed) return false;
    const std::string fixed = ReadBytes(file, header.position, kHeaderObjectFixed);
    XMP_Uns32 count = GetUns32LE(fixed.data() + 24);

    // The walk stops at whichever comes first, the stated child count or the end of the object.
    for (XMP_Uns64 offset = kHeaderObjectFixed; offset < header.length && count > 0; --count) {
      const XMP_Uns64 childPosition = header.position + offset;
      ObjectHeader child;
      if (offset >= end || !ReadHeaderAt(file, childPosition, &child)) break;
      // A bad child size makes the whole call return false through the handler below. Fields
      // stored before that stay in the manager, but the digest is not computed.
      if ((child.size & 0xFFFFFFFF) == 0 || child.size < kHeader || child.size > end - offset) {
        throw XMP_Error(kXMPErr_InternalFailure, "Failure reading ASF header object");
      }

      if (child.guid == ASF_File_Properties_Object && child.size >= kMinFileProperties) {
        const std::string bytes = ReadBytes(file, childPosition, kMinFileProperties);
        // The file size field follows the 24-byte header and a 16-byte file identifier.
        fileSizePosition = static_cast<XMP_Int64>(childPosition + 40);
        legacyManager->SetField(ASF_LegacyManager::fieldCreationDate, bytes.substr(48, 8));
        // Bit 0 of the flags marks a broadcast, for which the manager neither imports nor exports
        // the creation date.
        state.broadcast = (GetUns32LE(bytes.data() + 88) & 1) != 0;
        legacyManager->SetBroadcast(state.broadcast);
        legacyManager->SetObjectExists(ASF_LegacyManager::objectFileProperties);

      } else if (child.guid == ASF_Content_Description_Object &&
                 child.size >= kMinContentDescription) {
        const std::string bytes = ReadBytes(file, childPosition, child.size);
        // A length that runs past the object gets what the object holds.
        size_t at = kMinContentDescription;
        // The lengths are at 24, 26, 28 and 30, and the texts follow each other from 34. Since
        // each length is cut to what is left, at never passes the end and the subtraction cannot
        // wrap.
        for (int i = 0; i < 4; ++i) {
          const size_t length =
              std::min<size_t>(GetUns16LE(bytes.data() + 24 + 2 * i), bytes.size() - at);
          legacyManager->SetField(ASF_LegacyManager::fieldTitle + i, bytes.substr(at, length));
          at += length;
        }
        legacyManager->SetObjectExists(ASF_LegacyManager::objectContentDescription);

      } else if (child.guid == ASF_Content_Branding_Object) {
        const std::string bytes = ReadBytes(file, childPosition, child.size);
        // Banner image, banner URL, copyright URL: each a u32 length and its bytes.
        XMP_Uns64 at = 28;
        for (int i = 0; i < 3 && at + 4 <= bytes.size(); ++i) {
          const XMP_Uns64 length =
              std::min<XMP_Uns64>(GetUns32LE(bytes.data() + at), bytes.size() - at - 4);
          if (i == 2) {
            legacyManager->SetField(ASF_LegacyManager::fieldCopyrightURL,
                                    bytes.substr(static_cast<size_t>(at + 4), length));
          }
          at += 4 + length;
        }
        legacyManager->SetObjectExists(ASF_LegacyManager::objectContentBranding);

      } else if (child.guid == ASF_Padding_Object) {
        // Just the bytes behind the padding object's header count as padding.
        legacyManager->AddPadding(static_cast<XMP_Int64>(child.size - kHeader));

      } else if (child.guid == ASF_Header_Extension_Object) {
        ReadHeaderExtension(file, state, childPosition, child.size);
      }
      offset += child.size;
    }
    // SetField marks the digest as outdated, so it is computed after the last field is in.
    legacyManager->ComputeDigest();
    return true;
  } catch (...) {
    return false;
  }
}

bool ASF_Support::ReadHeaderExtension(XMP_IO* file, ObjectState& /*state*/, XMP_Uns64 position,
                                      XMP_Uns64 size) {
  if (legacyManager == nullptr || size < kHeaderExtensionFixed) return false;
  try {
    // Children begin behind the fixed 46 bytes, and the object's own size bounds the walk, not its
    // data size field. A damaged child ends the walk, but padding found before it still counts.
    for (XMP_Uns64 offset = kHeaderExtensionFixed; offset < size;) {
      ObjectHeader child;
      if (!ReadHeaderAt(file, position + offset, &child)) break;
      if (child.size < kHeader || child.size > size - offset) break;
      if (child.guid == ASF_Padding_Object) {
        legacyManager->AddPadding(static_cast<XMP_Int64>(child.size - kHeader));
      }
      offset += child.size;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The new header is built completely in memory before the first write. This lets source and
// destination be the same file, and a child or fit that is refused leaves the destination's bytes
// as they were.
bool ASF_Support::WriteHeaderObject(XMP_IO* sourceRef, XMP_IO* destRef, const ObjectData& header,
                                    ASF_LegacyManager& manager, bool usePadding) {
  if (header.guid != ASF_Header_Object) return false;
  try {
    const auto fileLength = static_cast<XMP_Uns64>(sourceRef->CurrentLength());
    if (header.position > fileLength) return false;
    const XMP_Uns64 end = std::min(header.length, fileLength - header.position);
    if (end < kHeaderObjectFixed) return false;
    const bool inPlace = sourceRef == destRef;
    // In another file the header goes to that file's current position, which the caller must have
    // set.
    const XMP_Uns64 destBase =
        inPlace ? header.position : static_cast<XMP_Uns64>(destRef->Seek(0, kXMP_SeekFromCurrent));

    // The old fixed part supplies the GUID and reserved bytes; its size and child count are
    // replaced at the end.
    std::string image = ReadBytes(sourceRef, header.position, kHeaderObjectFixed);
    XMP_Uns32 count = GetUns32LE(image.data() + 24);
    XMP_Uns32 written = 0;
    XMP_Uns32 exported = 0;
    const XMP_Uns32 changed = manager.GetObjectsChanged();

    for (XMP_Uns64 offset = kHeaderObjectFixed; offset < header.length && count > 0; --count) {
      const XMP_Uns64 childPosition = header.position + offset;
      ObjectHeader child;
      if (offset >= end || !ReadHeaderAt(sourceRef, childPosition, &child)) break;
      // A child that cannot be stepped over cannot be rebuilt around either.
      if (child.size < kHeader || child.size > end - offset) return false;
      offset += child.size;
      const size_t s = image.size();

      if (child.guid == ASF_File_Properties_Object) {
        // This is the field's place in the destination, not in the source. For a header at 0 whose
        // first child is the File Properties Object, s is 30 and the field is at 70.
        fileSizePosition = static_cast<XMP_Int64>(destBase + s + 40);
      }
      // A dropped padding object is not added to written, so the new child count stays correct.
      if (child.guid == ASF_Padding_Object && usePadding) continue;  // gathered at the end
      const std::string bytes = ReadBytes(sourceRef, childPosition, child.size);

      if (child.guid == ASF_File_Properties_Object && child.size >= kMinFileProperties &&
          (changed & ASF_LegacyManager::objectFileProperties) != 0) {
        image += bytes;
        const std::string date = manager.GetField(ASF_LegacyManager::fieldCreationDate);
        // The date replaces 8 bytes by 8, so the object keeps its size. A broadcast keeps its old
        // date.
        if (!manager.GetBroadcast() && date.size() == 8) image.replace(s + 48, 8, date);
        exported |= ASF_LegacyManager::objectFileProperties;
      } else if (child.guid == ASF_Content_Description_Object &&
                 child.size >= kMinContentDescription &&
                 (changed & ASF_LegacyManager::objectContentDescription) != 0) {
        AppendContentDescription(&image, manager, bytes);
        exported |= ASF_LegacyManager::objectContentDescription;
      } else if (child.guid == ASF_Content_Branding_Object &&
                 (changed & ASF_LegacyManager::objectContentBranding) != 0) {
        AppendContentBranding(&image, manager, bytes);
        exported |= ASF_LegacyManager::objectContentBranding;
      } else if (child.guid == ASF_Header_Extension_Object && usePadding) {
        // Compaction refuses an extension shorter than 46 bytes before it appends anything, so the
        // original can then be copied whole.
        if (!CompactHeaderExtension(bytes, &image)) image += bytes;
      } else {
        image += bytes;
      }
      ++written;
    }

    // Changed values whose object was not among the children get a new object here. A File
    // Properties Object is not created: without one, a changed date is not written.
    const XMP_Uns32 missing = changed & ~exported;
    if ((missing & ASF_LegacyManager::objectContentDescription) != 0) {
      AppendContentDescription(&image, manager, {});
      ++written;
    }
    if ((missing & ASF_LegacyManager::objectContentBranding) != 0) {
      AppendContentBranding(&image, manager, {});
      ++written;
    }

    if (usePadding) {
      // Over itself the new object must fill the old one's room exactly: a longer one would
      // overwrite the next object, and a gap of less than a Padding Object would be left as
      // stray bytes.
      if (image.size() > header.length) return false;
      // An old header of 5000 bytes and a new one of 4900 leave 100 bytes for a Padding Object. A
      // new one of 4990 leaves 10, less than a Padding Object's header, and the call fails.
      if (image.size() < header.length) {
        if (!MakePaddingObject(&image, header.length - image.size())) return false;
        ++written;
      }
    }
    // Size and count are set last so that they include added objects and padding.
    PutUns64LE(image.size(), image.data() + 16);
    PutUns32LE(written, image.data() + 24);

    // Reading the children moved the shared file position, so it goes back to the header. A
    // separate destination has not moved since destBase was taken.
    if (inPlace) destRef->Seek(static_cast<XMP_Int64>(header.position), kXMP_SeekFromStart);
    if (progressTracker != nullptr) progressTracker->AddToTotal(static_cast<float>(image.size()));
    WriteBytes(destRef, image);
    return true;
  } catch (...) {
    return false;
  }
}

// Keeps the header's length, so the objects behind it need not move. False can mean that the new
// values do not fit; the header must then be written to another file without this limit.
bool ASF_Support::UpdateHeaderObject(XMP_IO* file, const ObjectData& header,
                                     ASF_LegacyManager& manager) {
  return WriteHeaderObject(file, file, header, manager, true);
}

// Appends the extension to the buffer without its padding children. The buffer may already hold
// other objects, so the fields are patched relative to start.
bool ASF_Support::CompactHeaderExtension(std::string_view object, std::string* buffer) {
  if (buffer == nullptr || object.size() < kHeaderExtensionFixed) return false;
  const size_t start = buffer->size();
  buffer->append(object.substr(0, kHeaderExtensionFixed));
  size_t offset = kHeaderExtensionFixed;
  while (object.size() - offset >= kHeader) {
    const ObjectHeader child = ParseHeader(object.data() + offset);
    if (child.size < kHeader) break;  // what follows is kept as it is
    // A child that claims more than the object holds is cut to what is there, so offset never
    // passes the end and the loop's subtraction cannot wrap.
    const size_t present =
        static_cast<size_t>(std::min<XMP_Uns64>(child.size, object.size() - offset));
    if (child.guid != ASF_Padding_Object) buffer->append(object.substr(offset, present));
    offset += present;
  }
  // Keeps a rest too short for a header, or everything from a child with an impossible size. After
  // a full walk this adds nothing.
  buffer->append(object.substr(offset));
  const size_t length = buffer->size() - start;
  // An extension of 146 bytes with one 60-byte padding child shrinks to 86, so its data size
  // becomes 40 and its object size 86.
  PutUns32LE(static_cast<XMP_Uns32>(length - kHeaderExtensionFixed), buffer->data() + start + 42);
  PutUns64LE(length, buffer->data() + start + 16);
  return true;
}

// Writes the current file length into the size field and puts the file position back afterwards.
// Returns false when the field cannot be found.
bool ASF_Support::UpdateFileSize(XMP_IO* file) {
  const XMP_Int64 remembered = file->Seek(0, kXMP_SeekFromCurrent);
  const XMP_Int64 length = file->CurrentLength();
  // Zero means that no place is known yet, which is unambiguous because the field never lies at
  // the start of a file. A known place is used without a new search, so it must belong to this
  // file.
  const bool found = fileSizePosition != 0 || FindFileSizeField(file, length);
  if (found) {
    char bytes[8];
    PutUns64LE(static_cast<XMP_Uns64>(length), bytes);
    file->Seek(fileSizePosition, kXMP_SeekFromStart);
    file->Write(bytes, 8);
  }
  file->Seek(remembered, kXMP_SeekFromStart);
  return found;
}

bool ASF_Support::FindFileSizeField(XMP_IO* file, XMP_Int64 length) {
  ObjectHeader header;
  if (!ReadHeaderAt(file, 0, &header) || header.guid != ASF_Header_Object) return false;
  const XMP_Uns64 end = std::min<XMP_Uns64>(header.size, static_cast<XMP_Uns64>(length));
  if (end < kHeaderObjectFixed) return false;
  char countBytes[4];
  // Continues directly behind the header that ReadHeaderAt has just read, which is where the child
  // count is.
  file->Read(countBytes, 4, true);
  XMP_Uns64 offset = kHeaderObjectFixed;
  for (XMP_Uns32 count = GetUns32LE(countBytes); count > 0; --count) {
    ObjectHeader child;
    if (offset >= end || !ReadHeaderAt(file, offset, &child)) return false;
    if (child.size < kHeader || child.size > end - offset) return false;
    if (child.guid == ASF_File_Properties_Object) {
      // The size field occupies bytes 40 to 47, so a shorter object does not hold it.
      if (child.size < 48) return false;
      fileSizePosition = static_cast<XMP_Int64>(offset + 40);
      return true;
    }
    offset += child.size;
  }
  return false;
}

// Appends at the destination's current position, so the order of calls sets the order of objects
// in the new file.
bool ASF_Support::CopyObject(XMP_IO* sourceRef, XMP_IO* destRef, const ObjectData& object) {
  try {
    // The position is checked first because seeking past the end could grow a writable source.
    if (object.position > static_cast<XMP_Uns64>(sourceRef->CurrentLength())) return false;
    sourceRef->Seek(static_cast<XMP_Int64>(object.position), kXMP_SeekFromStart);
    XIO::Copy(sourceRef, destRef, static_cast<XMP_Int64>(object.length));
    return true;
  } catch (...) {
    return false;
  }
}

// Writes at the current file position. A null packet is accepted when length is 0, which gives an
// object with just its header.
bool ASF_Support::WriteXMPObject(XMP_IO* file, XMP_Uns32 length, const char* packet) {
  if (file == nullptr || (packet == nullptr && length > 0)) return false;
  try {
    std::string header;
    AppendGUID(&header, ASF_XMP_Metadata);
    // The sum is made in 64 bits, so a length near the 32-bit limit does not wrap. A packet of
    // 1000 bytes gives an object of 1024.
    AppendUns64(&header, XMP_Uns64(length) + kHeader);
    file->Write(header.data(), kHeader);
    file->Write(packet, length);
    return true;
  } catch (...) {
    return false;
  }
}

// The size is that of the whole object: 24 gives a bare header, 100 a header and 76 zero bytes. A
// smaller size returns false and leaves the buffer alone.
bool ASF_Support::MakePaddingObject(std::string* buffer, XMP_Uns64 size) {
  if (buffer == nullptr || size < kHeader) return false;
  AppendGUID(buffer, ASF_Padding_Object);
  AppendUns64(buffer, size);
  buffer->append(static_cast<size_t>(size - kHeader), '\0');
  return true;
}

bool ASF_Support::ReadBuffer(XMP_IO* file, XMP_Uns64 position, XMP_Uns32 length, char* buffer) {
  if (file == nullptr || buffer == nullptr) return false;
  try {
    const auto fileLength = static_cast<XMP_Uns64>(file->CurrentLength());
    // The whole range must lie in the file, so a partial read is refused before the file position
    // moves.
    if (position > fileLength || fileLength - position < length) return false;
    file->Seek(static_cast<XMP_Int64>(position), kXMP_SeekFromStart);
    return file->Read(buffer, length, true) == length;
  } catch (...) {
    return false;
  }
}

// Leaves the file position behind the written bytes. Unlike ReadBuffer, it does not compare the
// range with the file length, so the caller must choose a fitting position.
bool ASF_Support::WriteAt(XMP_IO* file, XMP_Uns64 position, XMP_Uns32 length, const char* buffer) {
  if (file == nullptr || buffer == nullptr) return false;
  try {
    file->Seek(static_cast<XMP_Int64>(position), kXMP_SeekFromStart);
    file->Write(buffer, length);
    return true;
  } catch (...) {
    return false;
  }
}

// The legacy metadata of AVI files and XMP: LIST:INFO and LIST:Tdat items, the 'DISP' title, the
// 'Cr8r' creator application, the 'ZqbK' project link (read only) and the 'IDIT' original date,
// as the legacy chunk tree holds them. Import runs when the file's XMP is processed, export before
// the tree is sized and written.
#pragma once

#include <string>

#include "xmpcore/TXMPMeta.hpp"

class RIFF_MetaHandler;

namespace RIFF {
class ContainerChunk;
}

namespace RIFF_Support {

enum PropKind : XMP_Uns32 {
  prop_SIMPLE = 0,
  prop_TIMEVALUE = 1,       // the xmpDM:timeValue field of a timecode struct
  prop_LOCALIZED_TEXT = 2,  // the "x-default" item
  prop_ARRAYITEM = 3,       // the first item of an unordered array
};

struct Mapping {
  XMP_Uns32 chunkID;
  const char* ns;
  const char* prop;
  PropKind kind;
};

// The rows of LIST:INFO and LIST:Tdat, each list ended by a row whose id is 0.
extern const Mapping kRiffInfoMapping[];
extern const Mapping kRiffTdatMapping[];

void importProperties(RIFF_MetaHandler* handler);
void exportProperties(RIFF_MetaHandler* handler);

void importListChunk(RIFF_MetaHandler* handler, const RIFF::ContainerChunk* list,
                     const Mapping* table, bool xmpWins);
// Creates, changes or removes the list's items from the XMP; the list is created when a value
// needs it and given up when it is left empty. slot is where the handler keeps the list.
void exportListChunk(RIFF_MetaHandler* handler, RIFF::ContainerChunk** slot, XMP_Uns32 listType,
                     const Mapping* table);
void importCr8r(RIFF_MetaHandler* handler, bool xmpWins);
void exportCr8r(RIFF_MetaHandler* handler);
void importIDIT(RIFF_MetaHandler* handler);
void exportIDIT(RIFF_MetaHandler* handler);

// The value's bytes up to the first zero byte as UTF-8: UTF-8 is kept, other text is taken in
// the local code page, or dropped when local text is skipped. rawIsEmpty tells the bytes apart
// from the text.
std::string decodeText(const std::string& value, bool* rawIsEmpty = nullptr);
// "Www Mmm dd hh:mm:ss yyyy\n" for the date.
std::string formatIDIT(const DateTimeRecord& date);
// The digits at the text's start after leading blanks; 0 when there are none.
XMP_Int32 parseDecimal(const char* text, size_t length);

}  // namespace RIFF_Support

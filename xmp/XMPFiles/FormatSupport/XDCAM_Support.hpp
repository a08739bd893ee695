// The camera XML of XDCAM clips and its reconciliation with XMP. Each clip has a NonRealTimeMeta
// document (the clip name followed by "M01.XML") and a card or disc has a MediaProfile document
// ("MEDIAPRO.XML"). Their values are imported into the clip's XMP when the clip is opened, and
// the title, first creator and description go back into NonRealTimeMeta on update.
//
// The import functions take digestFound, true when the XMP carried a digest of the camera XML
// that no longer matches: the camera values then replace what the XMP has. Without it a camera
// value only fills a property the XMP lacks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMLParserAdapter.hpp"

namespace XDCAM_Support {

// Imports the NonRealTimeMeta values into meta. The clip's UMID (TargetMaterial's umidRef) goes
// to umid when it is imported; otherwise umid is left as given. True when a value other than the
// TIFF make and model and the serial number was written.
bool ImportNonRealTimeMeta(TXMPMeta* meta, const XML_Node& rootElem, XMP_StringPtr legacyNS,
                           bool digestFound, std::string* umid);

// The time scale of a duration for a frame-rate text such as "59.94i"; empty when unknown.
std::string ConvertFrameRate(XMP_StringPtr formatFps);

// Takes dc:title from the title of the MediaProfile material whose umid is the clip's. True when
// dc:title was written; a missing or foreign document is no error.
bool ReadMediaproClipTitle(TXMPMeta* meta, const std::string& clipUMID,
                           const std::string& mediaproPath, bool digestFound);

// Writes the XMP's x-default title, first creator and x-default description into the
// NonRealTimeMeta tree, adding the elements that are missing. True when the tree changed; the
// caller writes the document.
bool WriteBackLegacyXML(XML_Node* rootElem, const TXMPMeta& meta, XMP_StringPtr legacyNS);

// The first child element of that name, or a new one appended after the parent's content and
// indented as the camera indents its own children.
XML_Node* SetLegacyChildElement(XML_Node* parent, XMP_StringPtr localName, XMP_StringPtr legacyNS,
                                int indent);

// Parses the XML file at the path with namespaces kept out of the process-wide registry; null
// when the file does not exist. A malformed document yields the tree parsed before the fault.
std::unique_ptr<XMLParserAdapter> ParseXMLFile(const std::string& path);

// A document read from a file, and its root element when that has the local name asked for.
struct XMLDocument {
  std::unique_ptr<XMLParserAdapter> parser;  // owns the tree; null when there is no file
  XML_Node* root = nullptr;                  // null when the document has no such root
};
XMLDocument ParseXMLDocument(const std::string& path, XMP_StringPtr rootName);

// The document's last top-level element, or null.
XML_Node* RootElement(const XMLParserAdapter& parser);

bool HasLocalName(const XML_Node& node, XMP_StringPtr localName);

// The node's child elements of that namespace and local name, in document order.
std::vector<const XML_Node*> ChildElements(const XML_Node& node, const std::string& ns,
                                           XMP_StringPtr localName);

// The fingerprint of the NonRealTimeMeta Access values (Creator, CreationDate, LastUpdateDate):
// 32 upper-case hexadecimal digits, or empty when there is no tree or no Access element.
std::string ComputeLegacyDigest(const XML_Node* rootElem, const std::string& legacyNS);

// Paths of the clip layouts, with '\' separators.
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
// True when the name ends in one of the letters followed by two digits, as a clip's numbered
// files do ("C0001S01", "E0001E01.SMI" without its extension).
bool HasNumberedSuffix(std::string_view name, std::string_view letters);

}  // namespace XDCAM_Support

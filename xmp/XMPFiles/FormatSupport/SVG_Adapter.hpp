// The XML reader under the SVG handler. While Expat parses the drawing it records the byte
// offsets of a few registered elements and of the "xpacket" instructions inside the metadata
// element, so that the handler can later copy the file around them, and it builds a tree of just
// those elements, each with the first run of its text. It never looks deeper than three element
// levels and keeps nothing of the drawing's other elements.
#pragma once

#include <expat.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMP_LibUtils.hpp"

inline constexpr char kSVG_Namespace[] = "http://www.w3.org/2000/svg";

// Byte offsets into the data fed to the parser; -1 until seen. Only the first occurrence of an
// element is recorded.
struct ElementInfo {
  XMP_Int32 startOffset = -1;  // its start tag's "<"
  XMP_Int32 nextOffset = -1;   // the next start tag after its end
  XMP_Int32 endOffset = -1;    // its end tag's "</"; the start tag's "<" for an empty-element tag
  std::string parent;          // the registered parent name
};

class SVG_Adapter : public XMLParserAdapter {
 public:
  // eagerEvents: every tag is reported as soon as its last byte is fed, which a caller that
  // judges a file by its first bytes needs. Otherwise Expat may hold back a tag that follows a
  // long one until more data comes, which keeps long tokens from being rescanned over and over.
  explicit SVG_Adapter(bool eagerEvents = false);
  ~SVG_Adapter() override;

  // A feed that Expat refuses reports 201 "Invalid SVG file" as fatal to the operation.
  void ParseChunk(XMP_StringPtr buffer, size_t length, bool last) override;
  // Feeds the same way but only answers Expat's status (XML_STATUS_OK on success).
  virtual int ParseChunkStatus(XMP_StringPtr buffer, size_t length, bool last);
  virtual ElementInfo ElementOffsets(const std::string& localName) const;
  virtual void RegisterElement(const std::string& localName, const std::string& parentName);
  // n counts from 1; -1 when there is no such instruction.
  virtual XMP_Int32 NthPIOffset(const std::string& target, size_t n) const;
  virtual void RegisterPI(const std::string& target);
  // True while a registered element still lacks one of its offsets.
  virtual bool NeedsMoreInput() const;
  // The first start tag at depth 2 (the root's first child element), or -1.
  XMP_Int32 FirstChildOffset() const { return firstChildOffset; }

  // The prefixes declared in the drawing, "_dflt_" for a default namespace.
  XMP_NamespaceTable namespaces;

 private:
  static void XMLCALL OnStartElement(void* userData, const XML_Char* fullName,
                                     const XML_Char** attributes);
  static void XMLCALL OnEndElement(void* userData, const XML_Char* fullName);
  static void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length);
  static void XMLCALL OnProcessingInstruction(void* userData, const XML_Char* target,
                                              const XML_Char* data);
  static void XMLCALL OnXmlDecl(void* userData, const XML_Char* version, const XML_Char* encoding,
                                int standalone);
  static void XMLCALL OnStartNamespace(void* userData, const XML_Char* prefix, const XML_Char* uri);

  // An exception must not unwind through Expat's frames: it is parked, the parser stopped, and
  // the feed rethrows it once Expat has returned.
  template <typename Handler>
  static void Guarded(void* userData, Handler&& handler);
  int Feed(XMP_StringPtr buffer, size_t length, bool last);

  void StartElement(const std::string& fullName);
  void EndElement(const std::string& fullName);
  void ProcessingInstruction(const std::string& target, const XML_Char* data);
  XMP_Int32 ByteIndex() const;

  struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser;
  std::exception_ptr parkedError;

  std::map<std::string, ElementInfo> elements;
  std::multimap<std::string, XMP_Int32> instructions;
  XMP_Int32 firstChildOffset = -1;
  std::string lastEndedName;
  int depth = 0;
  XMP_Int32 startAt[4] = {-1, -1, -1, -1};  // the start tag of the open element at each depth
  bool captureText = false;
  int captureDepth = 0;
};

/*
 * Drives the Expat-based XML adapter directly, then through XMPMeta. ParsedDocument feeds a text
 * to a fresh adapter and hands it back, and the tests read the node tree below its document node,
 * where names already carry registry prefixes. The tree is then queried, edited and written out as
 * XML again. The last test goes through a whole metadata parse instead, where a fault of the XML
 * layer has to surface as a notification to the client.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xmp_parse_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::Notifications;
using xmp_test::PacketAround;
using xmp_test::Parse;

class ExpatAdapterTest : public xmp_test::CoreTest {};

// Parses a whole document on a private namespace table.
std::unique_ptr<XMLParserAdapter> ParsedDocument(const std::string& xml,
                                                 GenericErrorCallback* notifier = nullptr) {
  auto adapter = CreateExpatAdapter(false);
  // Attached before the first piece is parsed, so that a fault in that piece already reaches the
  // notifier.
  if (notifier != nullptr) adapter->AttachErrorCallback(notifier);
  adapter->ParseChunk(xml.data(), xml.size(), false);
  adapter->ParseChunk(nullptr, 0, true);  // an empty final piece completes the document
  return adapter;
}

// Needs a document whose first top-level node is its root element; a processing instruction ahead
// of it would be returned in its place.
const XML_Node& Root(const XMLParserAdapter& adapter) { return *adapter.document.children[0]; }

TEST_F(ExpatAdapterTest, NamesCarryTheRegistryPrefixes) {
  const auto adapter = ParsedDocument(
      "<r xmlns=\"http://default.example.com/\" xmlns:o=\"http://purl.org/dc/1.1/\">"
      "<o:title about=\"1\"/></r>");
  const XML_Node& root = Root(*adapter);
  EXPECT_EQ(root.name, "_dflt_:r");
  // The length includes the colon: six characters of _dflt_ and one more make 7.
  EXPECT_EQ(root.prefixLength, 7u);
  const XML_Node& title = *root.children[0];
  EXPECT_EQ(title.name, "dc:title");  // the old Dublin Core URI is read as the current one
  EXPECT_EQ(title.namespaceURI, kXMP_NS_DC);
  EXPECT_EQ(title.attributes[0]->name, "about");  // only rdf:Description makes it rdf:about

  std::string written;
  adapter->document.WriteXML(&written);
  EXPECT_EQ(
      written,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<r xmlns=\"http://default.example.com/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title about=\"1\"/></r>");

  // A private table keeps the document's namespaces away from the process-wide one.
  EXPECT_FALSE(XMPMeta::GetNamespacePrefixOf("http://default.example.com/", nullptr, nullptr));
}

TEST_F(ExpatAdapterTest, TreeQueriesAndEdits) {
  const auto adapter = ParsedDocument(
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description about=\"a\" xml:lang=\"EN\"><rdf:li>x &amp; y</rdf:li><rdf:li>z</rdf:li>"
      "</rdf:Description></rdf:RDF><!-- c --><?xpacket end=\"w\"?><?other x?>");
  const XML_Node& rdf = Root(*adapter);
  // Found while parsing, without a search from the caller.
  EXPECT_EQ(adapter->rdfRoot, &rdf);
  EXPECT_EQ(adapter->document.children.size(), 2u);  // comments and other targets are dropped
  EXPECT_EQ(adapter->document.children[1]->kind, kPINode);

  XML_Node& desc = *rdf.children[0];
  // The same bare attribute name stays as it is on o:title in the test above; here the
  // rdf:Description element makes the difference.
  EXPECT_EQ(desc.attributes[0]->name, "rdf:about");
  EXPECT_EQ(desc.attributes[1]->value, "en");
  // The element does have a language, but under the name xml:lang, which the bare name does not
  // match.
  EXPECT_EQ(desc.AttributeValue("lang"), nullptr);
  EXPECT_EQ(desc.CountChildElements(kXMP_NS_RDF, "li"), 2u);
  // The index counts matching children from 0, so 1 is the item z and 2 runs past the end and
  // gives null.
  const XML_Node* second = desc.FindChildElement(kXMP_NS_RDF, "li", 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(desc.FindChildElement(kXMP_NS_RDF, "li", 2), nullptr);
  EXPECT_STREQ(second->LeafText(), "z");

  const XML_Node& first = *desc.children[0];
  EXPECT_GT(first.children.size(), 1u);  // text around an entity arrives in pieces
  EXPECT_FALSE(first.IsTextLeaf());
  // An element that is not a single text leaf answers an empty string, not null, so callers that
  // must tell the two apart ask IsTextLeaf.
  EXPECT_STREQ(first.LeafText(), "");

  XML_Node& edited = *desc.children[1];
  edited.SetLeafText("new <text>");
  // A second text node beside the first is enough to end the leaf state, even though it is empty.
  edited.children.push_back(std::make_unique<XML_Node>(&edited, "", kCDataNode));
  EXPECT_FALSE(edited.IsTextLeaf());
  edited.DeleteContent();
  EXPECT_TRUE(edited.HasNoContent());
  edited.SetLeafText("q\"");
  std::string written;
  edited.WriteXML(&written);
  // A quote needs no escape in element content, so it comes out as it went in.
  EXPECT_EQ(written, "<rdf:li>q\"</rdf:li>");
}

TEST_F(ExpatAdapterTest, TwoRDFElementsAreCounted) {
  const auto adapter = ParsedDocument(
      "<r xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:RDF/><rdf:RDF/></r>");
  EXPECT_EQ(adapter->rdfRootCount, 2u);
  // The later element replaces the earlier one as root, so only the count shows that the choice
  // was ambiguous.
  EXPECT_EQ(adapter->rdfRoot, Root(*adapter).children[1].get());
}

TEST_F(ExpatAdapterTest, HostileDocumentsFailAsBadXML) {
  std::string nested;
  // Each pass wraps the text so far in one more element, giving 600 levels below the packet's own
  // elements.
  for (int i = 0; i < 600; ++i) nested = "<ns:p rdf:parseType=\"Resource\">" + nested + "</ns:p>";
  const std::string deep = PacketAround("<rdf:Description>" + nested + "</rdf:Description>");
  struct Case {
    const char* name;
    std::string packet;
  };
  const Case kCases[] = {
      {"document type", "<!DOCTYPE x:xmpmeta [<!ENTITY e \"boom\">]>" +
                            PacketAround("<rdf:Description><ns:q>&e;</ns:q></rdf:Description>")},
      {"external entity",
       "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\">" + PacketAround("<rdf:Description/>")},
      {"nesting too deep", deep},
      {"not XML", PacketAround("<rdf:Description><ns:p>1</ns:p></rdf:Description>") + "<ns:q/>"},
  };
  for (const Case& c : kCases) {
    XMPMeta meta;
    Notifications notes;
    notes.InstallOn(meta);
    Parse(meta, c.packet);
    // Stops here on an empty list, since front() on it would be undefined.
    ASSERT_FALSE(notes.seen.empty()) << c.name;
    EXPECT_EQ(notes.seen.front(), "201 XML parsing failure") << c.name;
    // What was read before the fault is kept; past the fault nothing is.
    EXPECT_FALSE(meta.HasProperty(xmp_test::kNS, "q")) << c.name;
  }
}

}  // namespace

// The SVG element tracker: which elements and instructions it records and where, the small tree
// it keeps (three levels at most, the first text run of each element), and the feeds it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "XMPFiles/FormatSupport/SVG_Adapter.hpp"
#include "xmp_test_support.hpp"

namespace {

using xmp_test::Outcome;

const std::string kSvgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\">";

// Registered as the SVG handler registers them.
void RegisterAsTheHandlerDoes(SVG_Adapter& tracker) {
  tracker.RegisterElement("svg", "");
  tracker.RegisterPI("xpacket");
  tracker.RegisterElement("metadata", "svg");
  tracker.RegisterElement("xmpmeta", "metadata");
  tracker.RegisterElement("RDF", "metadata");
  tracker.RegisterElement("title", "svg");
  tracker.RegisterElement("desc", "svg");
}

// Each recorded offset shown as the seven bytes of the document that start there.
std::string At(const std::string& document, XMP_Int32 offset) {
  return offset < 0 ? "-" : document.substr(static_cast<size_t>(offset), 7);
}

std::string Offsets(const SVG_Adapter& tracker, const std::string& document) {
  std::string shown = "first child " + At(document, tracker.FirstChildOffset());
  for (const char* name : {"svg", "title", "desc", "metadata", "xmpmeta", "RDF"}) {
    const ElementInfo info = tracker.ElementOffsets(name);
    if (info.startOffset == -1) continue;
    shown += std::string("; ") + name + " " + At(document, info.startOffset) + " " +
             At(document, info.endOffset) + " " + At(document, info.nextOffset);
  }
  for (size_t n = 1; tracker.NthPIOffset("xpacket", n) != -1; ++n) {
    shown += "; xpacket " + At(document, tracker.NthPIOffset("xpacket", n));
  }
  return shown;
}

// The kept tree, as element names with their first text run in brackets.
std::string TreeOf(const XML_Node& node) {
  std::string shown;
  for (const auto& child : node.children) {
    if (child->kind == kCDataNode) {
      shown += "[" + child->value + "]";
    } else if (child->kind == kPINode) {
      shown += "<?" + child->name + "?>";
    } else {
      shown += "(" + child->name + TreeOf(*child) + ")";
    }
  }
  return shown;
}

TEST(SVGAdapterTest, RegisteredElementsAndInstructionsAreFoundWhereTheyStart) {
  struct Case {
    const char* name;
    std::string document;
    const char* offsets;
    const char* tree;
  };
  const Case kCases[] = {
      {"a title first", kSvgOpen + "<title>T<b/>more</title>\n<g><title>deep</title></g></svg>",
       "first child <title>; svg <svg xm - -; title <title> </title <g><tit", "(svg(title[T]))"},
      {"an empty root", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "first child -; svg <svg xm <svg xm -", "(svg)"},
      {"an unregistered root", "<html><title>T</title><p><desc>D</desc></p></html>",
       "first child <title>", "(title)"},
      {"xmpmeta inside metadata",
       kSvgOpen +
           "<metadata><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta></metadata>"
           "<desc>D</desc></svg>",
       "first child <metada; svg <svg xm - -; desc <desc>D </desc> -; metadata <metada - -; "
       "xmpmeta <x:xmpm </x:xmp <desc>D",
       "(svg(metadata(x:xmpmeta))(desc[D]))"},
      {"xpacket instructions in metadata only",
       kSvgOpen + "<?xpacket outside?><metadata>\n<?xpacket begin=\"\"?><rdf:RDF "
                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/><?xpacket "
                  "end=\"w\"?></metadata><g><?xpacket deeper?></g></svg>",
       "first child <metada; svg <svg xm - -; metadata <metada - -; RDF <rdf:RD <rdf:RD <g><?xp; "
       "xpacket <?xpack; xpacket <?xpack",
       "(svg(metadata[\n]<?xpacket?>(rdf:RDF)<?xpacket?>))"},
      {"a prefixed SVG namespace",
       "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:title>T</s:title><s:metadata/></s:svg>",
       "first child <s:titl; svg <s:svg  - -; title <s:titl </s:tit <s:meta; metadata <s:meta "
       "<s:meta -",
       "(svg(s:title[T])(metadata))"},
  };
  for (const Case& c : kCases) {
    SVG_Adapter tracker;
    RegisterAsTheHandlerDoes(tracker);
    // Fed in two pieces, so that offsets count across feeds.
    const size_t half = c.document.size() / 2;
    EXPECT_EQ(tracker.ParseChunkStatus(c.document.data(), half, false), XML_STATUS_OK) << c.name;
    EXPECT_EQ(tracker.ParseChunkStatus(c.document.data() + half, c.document.size() - half, false),
              XML_STATUS_OK)
        << c.name;
    const std::string before = Offsets(tracker, c.document);
    // The empty final feed completes the document and moves nothing.
    tracker.ParseChunk(nullptr, 0, true);
    EXPECT_EQ(Offsets(tracker, c.document), before) << c.name;
    EXPECT_EQ(before, c.offsets) << c.name;
    EXPECT_EQ(TreeOf(tracker.document), c.tree) << c.name;
  }
}

// The format check judges a file by its first bytes, so an eager tracker must report the root as
// soon as its start tag is complete, whichever Expat the build has and however the bytes arrive.
TEST(SVGAdapterTest, AnEagerTrackerSeesTheRootAsSoonAsItsTagIsFed) {
  const std::string document = "<?xml version=\"1.0\"?>\n" + kSvgOpen + "<title>T</title>";
  const size_t rootEnd = document.find('>', document.find("<svg")) + 1;
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
    SVG_Adapter tracker(true);
    RegisterAsTheHandlerDoes(tracker);
    size_t fed = 0;
    while (fed < rootEnd) {
      const size_t length = std::min(piece, rootEnd - fed);
      ASSERT_EQ(tracker.ParseChunkStatus(document.data() + fed, length, false), XML_STATUS_OK);
      fed += length;
    }
    EXPECT_NE(tracker.document.FindChildElement(kSVG_Namespace, "svg"), nullptr)
        << "pieces of " << piece;
  }
}

TEST(SVGAdapterTest, FeedsThatCannotBeReadFailWithTheirOwnError) {
  struct Case {
    const char* name;
    std::string document;
    const char* outcome;
  };
  const Case kCases[] = {
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kSvgOpen + "</svg>", ""},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kSvgOpen + "</svg>", ""},
      {"ASCII declared", "<?xml version=\"1.0\" encoding=\"ASCII\"?>" + kSvgOpen + "</svg>",
       "201 Invalid SVG file"},
      {"malformed", kSvgOpen + "<title></svg>", "201 Invalid SVG file"},
  };
  for (const Case& c : kCases) {
    SVG_Adapter quiet;
    EXPECT_EQ(quiet.ParseChunkStatus(c.document.data(), c.document.size(), true) == XML_STATUS_OK,
              std::string(c.outcome).empty())
        << c.name;

    // With a record attached the failure is thrown; without one it passes unreported.
    XMPFiles_ErrorCallbackInfo record;
    SVG_Adapter reporting;
    reporting.AttachErrorCallback(&record);
    EXPECT_EQ(Outcome([&] { reporting.ParseChunk(c.document.data(), c.document.size(), true); }),
              c.outcome)
        << c.name;
    SVG_Adapter unattached;
    EXPECT_EQ(Outcome([&] { unattached.ParseChunk(c.document.data(), c.document.size(), true); }),
              "")
        << c.name;
  }
}

}  // namespace

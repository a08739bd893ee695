/*
 * Holds the reading of RDF to exact results, by comparing dumps of the resulting property tree and
 * the texts of the notifications sent on the way. Small bodies are wrapped into packets by
 * PacketAround and parsed into an XMPMeta, with a Notifications recorder installed beforehand
 * where faults matter. Good input has to give a known tree and keep it through serialisation and a
 * second parse. Faulty input has to be reported and skipped while the rest of the packet survives,
 * unless the client refuses to go on, in which case the parse throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmp_parse_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Notifications;
using xmp_test::Outcome;
using xmp_test::PacketAround;
using xmp_test::Parse;

class ParseRDFTest : public xmp_test::CoreTest {};

// The layouts each parsed tree is written in and read back from; 0 asks for no particular one.
constexpr XMP_OptionBits kForms[] = {0, kXMP_UseCompactFormat, kXMP_UseCanonicalFormat};

// Each body is parsed once from the hand-written RDF and then once from every layout in kForms,
// always against the same dump, so the syntax used in the source must leave no trace in the tree.
TEST_F(ParseRDFTest, EveryFormBuildsItsTreeAndSurvivesARoundTrip) {
  struct Case {
    const char* name;
    const char* body;
    // The hexadecimal numbers are sums of option bits: 0x190 is a struct (0x100) with a type
    // (0x80) and qualifiers (0x10), and 0x1E00 is an array (0x200) that is ordered (0x400),
    // alternative (0x800) and a language alternative (0x1000).
    const char* dump;
  };
  // Some dumps differ from their source on purpose. The element name of a typed node becomes an
  // rdf:type qualifier, an rdf:value folds into its parent and leaves its siblings as qualifiers,
  // x-default moves to the front of its array, and EN-us is normalised to en-US. Two descriptions
  // with the same rdf:about merge into one object.
  const Case kCases[] = {
      {"attributes", R"(<rdf:Description rdf:about="" ns:a="1" dc:format="image/jpeg"/>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:a = \"1\"\n"
       "\n   dc:  http://purl.org/dc/elements/1.1/  (0x80000000 : schema)\n"
       "      dc:format = \"image/jpeg\"\n"},
      {"nested description",
       R"(<rdf:Description><ns:s><rdf:Description ns:f="1"><ns:g>2</ns:g></rdf:Description></ns:s></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:s  (0x100 : isStruct)\n"
       "         ns:f = \"1\"\n"
       "         ns:g = \"2\"\n"},
      {"parseType Resource",
       R"(<rdf:Description><ns:s rdf:parseType="Resource"><ns:f>1</ns:f></ns:s></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:s  (0x100 : isStruct)\n"
       "         ns:f = \"1\"\n"},
      {"typed node", R"(<rdf:Description><ns:s><ns:Type ns:f="1"/></ns:s></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:s  (0x190 : isStruct hasType hasQual)\n"
       "            ? rdf:type = \"http://ns.example.com/ns/Type\"  (0x22 : isQual URI)\n"
       "         ns:f = \"1\"\n"},
      {"arrays",
       R"(<rdf:Description><dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>)"
       R"(<ns:seq><rdf:Seq><rdf:_1>x</rdf:_1><rdf:_2>y</rdf:_2></rdf:Seq></ns:seq>)"
       R"(<ns:alt><rdf:Alt><rdf:li>p</rdf:li></rdf:Alt></ns:alt></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   dc:  http://purl.org/dc/elements/1.1/  (0x80000000 : schema)\n"
       "      dc:subject  (0x200 : isArray)\n"
       "         [1] = \"a\"\n"
       "         [2] = \"b\"\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:seq  (0x600 : isOrdered isArray)\n"
       "         [1] = \"x\"\n"
       "         [2] = \"y\"\n"
       "      ns:alt  (0xE00 : isAlt isOrdered isArray)\n"
       "         [1] = \"p\"\n"},
      {"qualifiers",
       R"(<rdf:Description><ns:q rdf:parseType="Resource"><rdf:value>v</rdf:value><ns:qual>w</ns:qual></ns:q>)"
       R"(<ns:r rdf:resource="http://x/" ns:qual="w"/><ns:e ns:a="1" ns:b="2"/>)"
       R"(<ns:d><rdf:Description><rdf:value><rdf:Bag><rdf:li>i</rdf:li></rdf:Bag></rdf:value><ns:qual>w</ns:qual></rdf:Description></ns:d></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:q = \"v\"  (0x10 : hasQual)\n"
       "            ? ns:qual = \"w\"  (0x20 : isQual)\n"
       "      ns:r = \"http://x/\"  (0x12 : hasQual URI)\n"
       "            ? ns:qual = \"w\"  (0x20 : isQual)\n"
       "      ns:e  (0x100 : isStruct)\n"
       "         ns:a = \"1\"\n"
       "         ns:b = \"2\"\n"
       "      ns:d  (0x210 : isArray hasQual)\n"
       "            ? ns:qual = \"w\"  (0x20 : isQual)\n"
       "         [1] = \"i\"\n"},
      {"xml:lang",
       R"(<rdf:Description><dc:title><rdf:Alt><rdf:li xml:lang="fr">F</rdf:li>)"
       R"(<rdf:li xml:lang="x-default">X</rdf:li></rdf:Alt></dc:title>)"
       R"(<ns:l xml:lang="EN-us">t</ns:l></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   dc:  http://purl.org/dc/elements/1.1/  (0x80000000 : schema)\n"
       "      dc:title  (0x1E00 : isLangAlt isAlt isOrdered isArray)\n"
       "         [1] = \"X\"  (0x50 : hasLang hasQual)\n"
       "               ? xml:lang = \"x-default\"  (0x20 : isQual)\n"
       "         [2] = \"F\"  (0x50 : hasLang hasQual)\n"
       "               ? xml:lang = \"fr\"  (0x20 : isQual)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:l = \"t\"  (0x50 : hasLang hasQual)\n"
       "            ? xml:lang = \"en-US\"  (0x20 : isQual)\n"},
      {"text in pieces", R"(<rdf:Description><ns:t>a &amp; b&#x41;</ns:t></rdf:Description>)",
       "Dumping XMPMeta object \"\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:t = \"a & bA\"\n"},
      {"two descriptions, one name",
       R"(<rdf:Description rdf:about="a" ns:x="1"/><rdf:Description rdf:about="a" ns:y="2"/>)",
       "Dumping XMPMeta object \"a\"  (0x0)\n"
       "\n   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
       "      ns:x = \"1\"\n"
       "      ns:y = \"2\"\n"},
  };

  for (const Case& c : kCases) {
    XMPMeta meta;
    Notifications notes;
    // Installed before the parse, since notifications sent earlier would be lost.
    notes.InstallOn(meta);
    Parse(meta, PacketAround(c.body));
    EXPECT_EQ(DumpOf(meta), c.dump) << c.name;
    // The streamed front() is evaluated only when the assertion fails, that is when the list has
    // an entry, so the empty list of the good case is not touched.
    EXPECT_TRUE(notes.seen.empty()) << c.name << ": " << notes.seen.front();

    for (const XMP_OptionBits form : kForms) {
      std::string packet;
      meta.SerializePacket(&packet, form, 0, "", "", 0);
      XMPMeta reparsed;
      // No recorder is installed on this object; a fault in the written packet would show as a
      // difference in the dump.
      Parse(reparsed, packet);
      // Compared with the table's text, not with a dump of the first object, so that an error
      // shared by both parses cannot hide.
      EXPECT_EQ(DumpOf(reparsed), c.dump) << c.name << " in form " << form << "\n" << packet;
    }
  }
}

// Every row carries one fault and names the first notification it must cause. 201 stands for
// broken XML, 202 for invalid RDF and 203 for input that the XMP rules do not accept.
TEST_F(ParseRDFTest, RecoverableFaultsAreReportedAndSkipped) {
  struct Case {
    const char* body;  // inside an rdf:Description unless it starts with "!"
    const char* notified;
  };
  const Case kCases[] = {
      {R"(<ns:p rdf:parseType="Literal">x</ns:p>)",
       "203 ParseTypeLiteral property element not allowed"},
      {R"(<ns:p rdf:parseType="Collection"/>)",
       "203 ParseTypeCollection property element not allowed"},
      {R"(<ns:p rdf:parseType="Other"/>)", "203 ParseTypeOther property element not allowed"},
      {R"(!<ns:Typed/>)", "203 Top level typedNode not allowed"},
      {R"(!<rdf:li/>)", "202 Node element must be rdf:Description or typedNode"},
      {R"(!<rdf:Description rdf:about="a"/><rdf:Description rdf:about="b"/>)",
       "203 Mismatched top level rdf:about values"},
      {R"(!<rdf:Description rdf:about="" rdf:ID="x"/>)",
       "202 Mutally exclusive about, ID, nodeID attributes"},
      {R"(!<rdf:Description rdf:resource="x"/>)", "202 Invalid nodeElement attribute"},
      {R"(!<rdf:Description>text</rdf:Description>)",
       "202 Expected property element node not found"},
      {R"(<rdf:Description/>)", "202 Invalid property element name"},
      {R"(<ns:p rdf:resource="x"><ns:c/></ns:p>)",
       "202 Nested content not allowed with rdf:resource or property attributes"},
      {R"(<ns:p rdf:resource="x" rdf:nodeID="n"/>)",
       "202 Empty property element can't have both rdf:resource and rdf:nodeID"},
      {R"(<ns:p rdf:value="v" rdf:resource="x"/>)",
       "203 Empty property element can't have both rdf:value and rdf:resource"},
      {R"(<ns:p ns:a="1" rdf:about="x"/>)", "202 Unrecognized attribute of empty property element"},
      {R"(<ns:p><?xpacket x?></ns:p>)",
       "202 Children of resource property element must be XML elements"},
      {R"(<ns:p><Foo/></ns:p>)", "203 All XML elements must be in a namespace"},
      {R"(<ns:p><rdf:Description/>x</ns:p>)", "202 Invalid child of resource property element"},
      {R"(<ns:p rdf:datatype="t" ns:a="1">x</ns:p>)",
       "202 Invalid attribute for literal property element"},
      {R"(<ns:p rdf:datatype="t"><ns:c/></ns:p>)", "202 Invalid child of literal property element"},
      {R"(<ns:p rdf:parseType="Resource" ns:a="1"/>)",
       "202 Invalid attribute for ParseTypeResource property element"},
      {R"(<p xmlns="">x</p>)", "202 XML namespace required for all elements and attributes"},
      {R"(<ns:p rdf:parseType="Resource"><rdf:li>x</rdf:li></ns:p>)",
       "202 Misplaced rdf:li element"},
      {R"(<ns:p><rdf:Bag><ns:x>1</ns:x></rdf:Bag></ns:p>)",
       "202 Array items cannot have arbitrary child names"},
      {R"(<ns:p><rdf:Bag><rdf:_>1</rdf:_></rdf:Bag></ns:p>)",
       "202 Array items cannot have arbitrary child names"},
      {R"(<ns:p><rdf:Bag><rdf:_1a>1</rdf:_1a></rdf:Bag></ns:p>)",
       "202 Array items cannot have arbitrary child names"},
      {R"(<ns:p>1</ns:p><ns:p>2</ns:p>)", "203 Duplicate property or field node"},
      {R"(<rdf:value>x</rdf:value>)", "202 Misplaced rdf:value element"},
      {R"(<ns:p rdf:parseType="Resource" xml:lang="en"><rdf:value xml:lang="fr">v</rdf:value></ns:p>)",
       "203 Duplicate xml:lang for rdf:value element"},
      {R"(<ns:p rdf:parseType="Resource" xml:lang="en"><rdf:value>v</rdf:value><xml:lang>fr</xml:lang></ns:p>)",
       "203 Duplicate qualifier"},
      {R"(<ns:p>unclosed</ns:q>)", "201 XML parsing failure"},
  };

  for (const Case& c : kCases) {
    std::string body = c.body;
    // A plain row becomes the content of a description, while a row starting with an exclamation
    // mark loses that character and stands directly under rdf:RDF. That is how faults of top-level
    // nodes, such as a bare ns:Typed, can be expressed.
    body = (body[0] == '!') ? body.substr(1) : "<rdf:Description>" + body + "</rdf:Description>";
    // A good property placed behind the fault, to show that reading goes on after it.
    body += "<rdf:Description><ns:ok>1</ns:ok></rdf:Description>";
    XMPMeta meta;
    Notifications notes;
    notes.InstallOn(meta);
    Parse(meta, PacketAround(body));
    ASSERT_FALSE(notes.seen.empty()) << c.body;
    // Only the first notification is compared; a fault may cause more.
    EXPECT_EQ(notes.seen.front(), c.notified) << c.body;
    // After broken XML nothing that follows can be read, so ns:ok is not expected to exist.
    if (std::string(c.notified).starts_with("201")) continue;
    EXPECT_TRUE(meta.HasProperty(kNS, "ok")) << c.body;  // the rest of the packet is kept
    // Two rows nest an ns:c in a property that is rejected; it must not turn up as a property of
    // its own.
    EXPECT_FALSE(meta.HasProperty(kNS, "c")) << c.body;
  }
}

// Parents with many children: a repeated name is reported and dropped wherever it stands, and the
// rest parses to the same tree as the packet without the repeats. Value nodes folded on the way
// take their children away from one parent and give them to another.
TEST_F(ParseRDFTest, RepeatsAmongManySiblingsAreFoundWhereverTheyStand) {
  // Builds a run of numbered properties: props("p", 2) gives ns:p0 with the value v0 followed by
  // ns:p1 with v1.
  const auto props = [](const char* prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "<ns:" + std::string(prefix) + std::to_string(i) + ">v" + std::to_string(i) +
              "</ns:" + prefix + std::to_string(i) + ">";
    }
    return text;
  };
  // A complete element whose rdf:value makes main the value of ns:folded and turns the 20
  // properties beside it into qualifiers.
  const std::string folded = R"(<ns:folded rdf:parseType="Resource"><rdf:value>main</rdf:value>)" +
                             props("q", 20) + "</ns:folded>";
  // Left without its end tag, so that a row can add a repeated field before closing the struct.
  const std::string fields = R"(<ns:s rdf:parseType="Resource">)" + props("f", 30);
  struct Case {
    const char* name;
    std::string withRepeats;
    std::string without;
    // Notifications expected, one for each dropped element.
    size_t repeats;
  };
  // The counts follow from the texts. In the first row p0, p25 and p39 come again, the last two in
  // a second description, which makes 3. In the last row p5 comes again once, the folded property
  // once and the whole run of 20 once more, which makes 22; the qualifiers inside the dropped copy
  // add nothing.
  const Case kCases[] = {
      {"the first and a late property again",
       "<rdf:Description>" + props("p", 40) + "<ns:p0>x</ns:p0></rdf:Description>" +
           "<rdf:Description><ns:p25>y</ns:p25><ns:p39>z</ns:p39></rdf:Description>",
       "<rdf:Description>" + props("p", 40) + "</rdf:Description>", 3},
      {"a field of a large struct again",
       "<rdf:Description>" + fields + "<ns:f3>x</ns:f3></ns:s></rdf:Description>",
       "<rdf:Description>" + fields + "</ns:s></rdf:Description>", 1},
      {"repeats around folded value nodes",
       "<rdf:Description>" + props("p", 20) + folded + "<ns:p5>x</ns:p5>" + folded +
           props("p", 20) + "</rdf:Description>",
       "<rdf:Description>" + props("p", 20) + folded + "</rdf:Description>", 22},
  };
  for (const Case& c : kCases) {
    XMPMeta meta;
    Notifications notes;
    notes.InstallOn(meta);
    Parse(meta, PacketAround(c.withRepeats));
    // The exact number matters both ways: too few means a repeat was missed, too many means a
    // distinct name was taken for one.
    EXPECT_EQ(notes.seen.size(), c.repeats) << c.name;
    for (const std::string& note : notes.seen) {
      EXPECT_EQ(note, "203 Duplicate property or field node") << c.name;
    }
    XMPMeta expected;
    Parse(expected, PacketAround(c.without));
    // The first occurrence wins. If the repeated p0 had replaced it, the dump would show x where
    // the packet without repeats gives v0.
    EXPECT_EQ(DumpOf(meta), DumpOf(expected)) << c.name;
  }
}

// The same input appears among the faults above, where it is reported as a duplicate language.
// Without a callback it passes silently, and this test fixes which of the two languages stays.
TEST_F(ParseRDFTest, ValueNodesKeepTheirOwnLanguage) {
  XMPMeta meta;
  Parse(meta, PacketAround(R"(<rdf:Description><ns:p rdf:parseType="Resource" xml:lang="en">)"
                           R"(<rdf:value xml:lang="fr">v</rdf:value></ns:p></rdf:Description>)"));
  XMP_StringPtr lang = nullptr;
  // The inner fr is kept over the outer en. The assertion also guards the string comparison below,
  // as lang stays null when the qualifier is missing.
  ASSERT_TRUE(meta.ReadQualifier(kNS, "p", kXMP_NS_XML, "lang", &lang, nullptr, nullptr));
  EXPECT_STREQ(lang, "fr");
}

TEST_F(ParseRDFTest, AClientThatObjectsStopsTheParse) {
  XMPMeta meta;
  Notifications notes;
  // Makes the recorder answer that the parse should not go on, which turns a fault that is
  // otherwise skipped into an exception with the same id and text.
  notes.goOn = false;
  notes.InstallOn(meta);
  EXPECT_EQ(Outcome([&] {
              Parse(meta, PacketAround(R"(<rdf:Description><ns:p rdf:parseType="Literal"/>)"
                                       R"(</rdf:Description>)"));
            }),
            "203 ParseTypeLiteral property element not allowed");
  // The parser must be gone after the exception too, so that the object is not left in the middle
  // of a parse.
  EXPECT_EQ(meta.xmlParser, nullptr);

  XMPMeta silent;
  // No client is listening, so the invalid attribute is skipped without an exception and without a
  // trace.
  Parse(silent, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" a=\"1\"/>");
  Notifications counted;
  counted.InstallOn(silent);
  // The same packet once more, now with a recorder that goes on.
  Parse(silent, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" a=\"1\"/>");
  // Exactly one entry, from the second parse; the fault of the first is not delivered late.
  EXPECT_EQ(counted.seen, std::vector<std::string>{"202 Invalid attributes of rdf:RDF element"});
}

}  // namespace

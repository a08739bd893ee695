/*
 * Serializes small hand-built trees and compares the packet text with golden strings, sizes or
 * error texts. The constants and DefaultPadding supply the fixed parts of a packet, header,
 * x:xmpmeta and rdf:RDF start tags, padding and trailer, so that a test spells out only the body
 * it is about. Serialized fills in default arguments, and BuildSample provides a tree that makes
 * the output forms differ. Several tests also parse the packet again and compare dumps, which
 * shows that the text carries the whole tree and not merely that it looks right.
 */
#include <gtest/gtest.h>

#include <string>

#include "xmp_test_support.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

// Adds no behaviour to CoreTest; it names the suite.
class SerializeTest : public xmp_test::CoreTest {};

// The begin value is U+FEFF in UTF-8, the bytes EF BB BF. In the wide forms it is encoded like the
// other characters and so shows the byte order.
const std::string kHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const std::string kTrailer = "<?xpacket end=\"w\"?>";
// The toolkit text comes from the macro, so the golden strings follow when it changes.
const std::string kMetaStart =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" PRYV_XMP_TOOLKIT "\">";
const std::string kRDFStart = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";

// Adds up to 2048 characters: 20 lines of 100 spaces and a line feed make 2020, and 27 spaces with
// a line feed make the remaining 28.
std::string DefaultPadding() {
  std::string padding;
  for (int line = 0; line < 20; ++line) padding += std::string(100, ' ') + "\n";
  return padding + std::string(27, ' ') + "\n";
}

// Zero padding and empty newline and indent strings ask the serializer for its defaults. The
// expected texts show these as 2048 characters of padding for a writable packet, a line feed, and
// an indent of three spaces, or one in the compact form.
std::string Serialized(XMPMeta& meta, XMP_OptionBits options, XMP_StringLen padding = 0,
                       XMP_StringPtr newline = "", XMP_StringPtr indent = "",
                       XMP_Index baseIndent = 0) {
  std::string packet;
  meta.SerializePacket(&packet, options, padding, newline, indent, baseIndent);
  return packet;
}

// Every kind of node the writers tell apart: an attribute-able simple value, a URI, a struct with
// a simple and an array field, a qualified value and an alt-text array.
void BuildSample(XMPMeta& meta) {
  // The less-than sign forces escaping in both attribute and element content. The order of the
  // writes below is also the order of the properties in the golden texts.
  meta.WriteProperty(kNS, "simple", "a<b", 0);
  meta.WriteProperty(kNS, "uri", "http://x/", kXMP_PropValueIsURIRef);
  meta.WriteStructField(kNS, "struct", kNS, "f1", "1", 0);
  // The path leads into the struct, so the preceding call, which creates it, has to come first.
  // The array node itself is created here along with its first item.
  meta.AddArrayItem(kNS, "struct/ns:f2", kXMP_PropValueIsArrayNode, "x", 0);
  meta.WriteProperty(kNS, "qualified", "v", 0);
  // A qualifier needs an existing property to attach to. It also stops the value from being
  // written as a plain attribute or element, hence the rdf:value element in each form.
  meta.WriteQualifier(kNS, "qualified", kNS, "q", "w", 0);
  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0);
}

TEST_F(SerializeTest, EmptyObjectIsTheDefaultPacket) {
  XMPMeta meta;
  // An empty tree still gets one rdf:Description with an empty rdf:about, closed in the same tag.
  const std::string expected = kHeader + "\n" + kMetaStart + "\n   " + kRDFStart +
                               "\n      <rdf:Description rdf:about=\"\"/>\n   </rdf:RDF>\n"
                               "</x:xmpmeta>\n" +
                               DefaultPadding() + kTrailer;
  EXPECT_EQ(Serialized(meta, 0), expected);
}

TEST_F(SerializeTest, EachFormWritesItsGoldenBody) {
  // Shared by the plain and canonical bodies, which indent by three spaces. The closing angle
  // bracket belongs to the last declaration line; the compact body has its own copy, because its
  // indent differs and an attribute follows.
  const std::string declarations =
      "\n            xmlns:ns=\"http://ns.example.com/ns/\""
      "\n            xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  struct Case {
    const char* name;
    XMP_OptionBits options;
    std::string body;  // from the rdf:Description start to its end, inclusive
  };
  // The forms differ in how they write simple values and nested fields. Compact turns ns:simple
  // and ns:f1 into attributes, and needs an inner rdf:Description in the struct to carry f1 beside
  // the array f2. Plain marks both the struct and the qualified value with rdf:parseType, which
  // saves that inner element. Canonical uses neither shortcut and writes the inner rdf:Description
  // in both places.
  const Case kCases[] = {
      {"compact", kXMP_UseCompactFormat,
       "  <rdf:Description rdf:about=\"\"\n"
       "    xmlns:ns=\"http://ns.example.com/ns/\"\n"
       "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
       "   ns:simple=\"a&lt;b\">\n"
       "   <ns:uri rdf:resource=\"http://x/\"/>\n"
       "   <ns:struct>\n"
       "    <rdf:Description\n"
       "     ns:f1=\"1\">\n"
       "    <ns:f2>\n"
       "     <rdf:Bag>\n"
       "      <rdf:li>x</rdf:li>\n"
       "     </rdf:Bag>\n"
       "    </ns:f2>\n"
       "    </rdf:Description>\n"
       "   </ns:struct>\n"
       "   <ns:qualified rdf:parseType=\"Resource\">\n"
       "    <rdf:value>v</rdf:value>\n"
       "    <ns:q>w</ns:q>\n"
       "   </ns:qualified>\n"
       "   <dc:title>\n"
       "    <rdf:Alt>\n"
       "     <rdf:li xml:lang=\"x-default\">T</rdf:li>\n"
       "    </rdf:Alt>\n"
       "   </dc:title>\n"
       "  </rdf:Description>\n"},
      {"plain", 0,
       "      <rdf:Description rdf:about=\"\"" + declarations +
           "         <ns:simple>a&lt;b</ns:simple>\n"
           "         <ns:uri rdf:resource=\"http://x/\"/>\n"
           "         <ns:struct rdf:parseType=\"Resource\">\n"
           "            <ns:f1>1</ns:f1>\n"
           "            <ns:f2>\n"
           "               <rdf:Bag>\n"
           "                  <rdf:li>x</rdf:li>\n"
           "               </rdf:Bag>\n"
           "            </ns:f2>\n"
           "         </ns:struct>\n"
           "         <ns:qualified rdf:parseType=\"Resource\">\n"
           "            <rdf:value>v</rdf:value>\n"
           "            <ns:q>w</ns:q>\n"
           "         </ns:qualified>\n"
           "         <dc:title>\n"
           "            <rdf:Alt>\n"
           "               <rdf:li xml:lang=\"x-default\">T</rdf:li>\n"
           "            </rdf:Alt>\n"
           "         </dc:title>\n"
           "      </rdf:Description>\n"},
      {"canonical", kXMP_UseCanonicalFormat,
       "      <rdf:Description rdf:about=\"\"" + declarations +
           "         <ns:simple>a&lt;b</ns:simple>\n"
           "         <ns:uri rdf:resource=\"http://x/\"/>\n"
           "         <ns:struct>\n"
           "            <rdf:Description>\n"
           "               <ns:f1>1</ns:f1>\n"
           "               <ns:f2>\n"
           "                  <rdf:Bag>\n"
           "                     <rdf:li>x</rdf:li>\n"
           "                  </rdf:Bag>\n"
           "               </ns:f2>\n"
           "            </rdf:Description>\n"
           "         </ns:struct>\n"
           "         <ns:qualified>\n"
           "            <rdf:Description>\n"
           "               <rdf:value>v</rdf:value>\n"
           "               <ns:q>w</ns:q>\n"
           "            </rdf:Description>\n"
           "         </ns:qualified>\n"
           "         <dc:title>\n"
           "            <rdf:Alt>\n"
           "               <rdf:li xml:lang=\"x-default\">T</rdf:li>\n"
           "            </rdf:Alt>\n"
           "         </dc:title>\n"
           "      </rdf:Description>\n"},
  };

  for (const Case& c : kCases) {
    XMPMeta meta;
    BuildSample(meta);
    // Must match the default indent of the form, since the rdf:RDF tags stand one level deep,
    // outside the golden body.
    const std::string indent = (c.options & kXMP_UseCompactFormat) ? " " : "   ";
    const std::string expected = kHeader + "\n" + kMetaStart + "\n" + indent + kRDFStart + "\n" +
                                 c.body + indent + "</rdf:RDF>\n</x:xmpmeta>\n" + DefaultPadding() +
                                 kTrailer;
    const std::string packet = Serialized(meta, c.options);
    EXPECT_EQ(packet, expected) << c.name;

    // The three texts differ but must describe the same tree, so each is parsed back and compared
    // with the object it came from.
    XMPMeta reparsed;
    reparsed.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
    EXPECT_EQ(DumpOf(reparsed), DumpOf(meta)) << c.name;
  }
}

TEST_F(SerializeTest, PaddingAndWrapperFollowTheOptions) {
  XMPMeta meta;
  const std::string plain = Serialized(meta, 0);
  // Removing the 2048 padding characters leaves the length of everything else. This works in bytes
  // because the padding is ASCII and the packet is UTF-8.
  const size_t headAndTrailer = plain.size() - 2048;
  // Ends with the line feed after the x:xmpmeta end tag, so padding and trailer can be appended
  // directly.
  const std::string head = plain.substr(0, headAndTrailer - kTrailer.size());

  struct Case {
    const char* name;
    XMP_OptionBits options;
    XMP_StringLen padding;
    std::string expected;  // "" when only the outcome matters
    std::string outcome;
  };
  // With kXMP_ExactPacketLength the padding argument is the length of the whole packet. One byte
  // more than head and trailer leaves room for a lone line feed, and one byte less cannot fit.
  // Otherwise the argument counts the padding itself, so 3 gives two spaces and a line feed. The
  // rows expecting error 103 combine options that exclude each other, or sizes the encoding cannot
  // meet: 4001 bytes cannot be filled by two-byte units.
  const Case kCases[] = {
      {"exact length with no room", kXMP_ExactPacketLength,
       static_cast<XMP_StringLen>(headAndTrailer), head + kTrailer, ""},
      {"exact length one over", kXMP_ExactPacketLength,
       static_cast<XMP_StringLen>(headAndTrailer + 1), head + "\n" + kTrailer, ""},
      {"exact length one short", kXMP_ExactPacketLength,
       static_cast<XMP_StringLen>(headAndTrailer - 1), "",
       "107 Can't fit into specified packet size"},
      {"read-only has no padding", kXMP_ReadOnlyPacket, 0, head + "<?xpacket end=\"r\"?>", ""},
      {"given padding", 0, 3, head + "  \n" + kTrailer, ""},
      {"no formatting", kXMP_OmitAllFormatting | kXMP_ReadOnlyPacket, 0,
       kHeader + " " + kMetaStart + " " + kRDFStart +
           " <rdf:Description rdf:about=\"\"/> </rdf:RDF> </x:xmpmeta> <?xpacket end=\"r\"?>",
       ""},
      {"no wrapper", kXMP_OmitPacketWrapper, 0, head.substr(kHeader.size() + 1), ""},
      {"both wide forms", kXMP_EncodeUTF16Big | _XMP_UTF32_Bit, 0, "",
       "103 Can't use both _XMP_UTF16_Bit and _XMP_UTF32_Bit"},
      {"little-endian alone", _XMP_LittleEndian_Bit, 0, "",
       "103 Can't use _XMP_LittleEndian_Bit by itself"},
      {"exact without wrapper", kXMP_ExactPacketLength | kXMP_OmitPacketWrapper, 4000, "",
       "103 Inconsistent options for exact size serialize"},
      {"exact odd in UTF-16", kXMP_ExactPacketLength | kXMP_EncodeUTF16Big, 4001, "",
       "103 Exact size must be a multiple of the Unicode element"},
      {"read-only with thumbnail pad", kXMP_ReadOnlyPacket | kXMP_IncludeThumbnailPad, 0, "",
       "103 Inconsistent options for read-only packet"},
      {"no wrapper with thumbnail pad", kXMP_OmitPacketWrapper | kXMP_IncludeThumbnailPad, 0, "",
       "103 Inconsistent options for non-packet serialize"},
      {"no x:xmpmeta with hash", kXMP_OmitXMPMetaElement | kXMP_IncludeRDFHash, 0, "",
       "103 Inconsistent options for x:xmpmeta serialize"},
      {"huge padding", 0, 0x10000000, "", "103 Outrageously large padding size"},
  };
  for (const Case& c : kCases) {
    std::string packet;
    // When serializing fails, the assignment does not happen and packet stays empty, so the error
    // rows leave their expected text empty too.
    EXPECT_EQ(Outcome([&] { packet = Serialized(meta, c.options, c.padding); }), c.outcome)
        << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(packet, c.expected) << c.name;
    }
  }

  // The extra 10000 characters are reserved only while the tree has no xmp:Thumbnails property.
  EXPECT_EQ(Serialized(meta, kXMP_IncludeThumbnailPad).size(), plain.size() + 10000);
  meta.WriteProperty(kXMP_NS_XMP, "Thumbnails", nullptr, kXMP_PropValueIsArrayNode);
  // Measured again because the new property adds text of its own. Even an empty array is enough to
  // make the option add nothing.
  const size_t withThumbnails = Serialized(meta, 0).size();
  EXPECT_EQ(Serialized(meta, kXMP_IncludeThumbnailPad).size(), withThumbnails);
}

TEST_F(SerializeTest, WideFormsEncodeHeadPaddingAndTrailer) {
  XMPMeta meta;
  BuildSample(meta);
  // The UTF-8 packet is the reference; each wide packet must convert back to precisely this text.
  const std::string utf8 = Serialized(meta, 0);

  struct Case {
    XMP_OptionBits options;
    std::string start;  // "<?" and the begin value's first unit
  };
  // Four bytes hold the first two characters in UTF-16 but only the first one in UTF-32. The
  // explicit lengths keep the zero bytes in the strings.
  const Case kCases[] = {
      {kXMP_EncodeUTF16Big, std::string("\0<\0?", 4)},
      {kXMP_EncodeUTF16Little, std::string("<\0?\0", 4)},
      {kXMP_EncodeUTF32Big, std::string("\0\0\0<", 4)},
      {kXMP_EncodeUTF32Little, std::string("<\0\0\0", 4)},
  };
  for (const Case& c : kCases) {
    const std::string packet = Serialized(meta, c.options);
    EXPECT_EQ(packet.substr(0, 4), c.start);
    // The padding has the same lines in every form, so the text converted back is the same.
    std::string back;
    if (c.options & _XMP_UTF16_Bit) {
      // The count is in 16-bit units, hence the division by two, and the last argument says
      // whether they are big-endian.
      ConvertUTF16ToUTF8(reinterpret_cast<const UTF16Unit*>(packet.data()), packet.size() / 2,
                         &back, !(c.options & _XMP_LittleEndian_Bit));
    } else {
      ASSERT_EQ(packet.size() % 4, 0u);
      back.clear();
      // Decodes UTF-32 by hand, one unit at a time. In big-endian order the bytes 00 00 FE FF give
      // FEFF, which is then encoded as EF BB BF.
      for (size_t i = 0; i < packet.size(); i += 4) {
        const auto* b = reinterpret_cast<const XMP_Uns8*>(packet.data() + i);
        // The byte shifted by 24 is widened to unsigned first; as a promoted int, a value of 80
        // hex or more would reach the sign bit.
        const XMP_Uns32 cp = (c.options & _XMP_LittleEndian_Bit)
                                 ? (b[0] | b[1] << 8 | b[2] << 16 | XMP_Uns32{b[3]} << 24)
                                 : (XMP_Uns32{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        UTF8Unit units[4];
        size_t written = 0;
        if (cp < 0x80) {
          back += static_cast<char>(cp);
        } else {
          EncodeUTF8CodePoint(cp, units, 4, &written);
          back.append(reinterpret_cast<char*>(units), written);
        }
      }
    }
    // Equality here also shows that padding is counted in characters, not bytes: the default 2048
    // take 4096 bytes in UTF-16.
    EXPECT_EQ(back, utf8) << c.options;
  }

  const std::string little16 = Serialized(meta, kXMP_EncodeUTF16Little);
  // Looks for the end of the word begin, the equals sign and quote, the mark as FF FE, and the
  // closing quote: five units, ten bytes.
  EXPECT_NE(little16.find(std::string("n\0=\0\"\0\xFF\xFE\"\0", 10)), std::string::npos);
  // The trailer has 19 characters, so it takes 38 bytes in UTF-16. The two units before it must be
  // the last space and line feed of the padding, in the packet's byte order.
  EXPECT_EQ(little16.substr(little16.size() - 38 - 4, 4), std::string(" \0\n\0", 4));
  const std::string big32 = Serialized(meta, kXMP_EncodeUTF32Big);
  // In UTF-32 the trailer takes 76 bytes. Going back another 8 reaches the unit before the final
  // line feed, which is a space.
  EXPECT_EQ(big32.substr(big32.size() - 76 - 8, 4), std::string("\0\0\0 ", 4));
}

TEST_F(SerializeTest, ValuesAndNamespacesAreEscaped) {
  // The URI holds a quote and angle brackets, which would end the xmlns attribute early if written
  // unescaped.
  XMPMeta::DeclareNamespace("http://evil.example.com/\"><x a=\"", "evil", nullptr, nullptr);
  XMPMeta meta;
  // The compact form puts this value into an attribute, where an XML parser turns a raw line feed
  // into a space. Written as a character reference it survives, which the comparison after
  // reparsing confirms.
  meta.WriteProperty("http://evil.example.com/\"><x a=\"", "p", "line\nbreak \"q\" & <t>", 0);
  // The object name is written as rdf:about, so it needs attribute escaping as well.
  meta.WriteObjectName("a\"b");
  const std::string packet = Serialized(meta, kXMP_UseCompactFormat);
  EXPECT_NE(packet.find("xmlns:evil=\"http://evil.example.com/&quot;&gt;&lt;x a=&quot;\""),
            std::string::npos);
  EXPECT_NE(packet.find("evil:p=\"line&#xA;break &quot;q&quot; &amp; &lt;t&gt;\""),
            std::string::npos);
  EXPECT_NE(packet.find("rdf:about=\"a&quot;b\""), std::string::npos);

  XMPMeta reparsed;
  reparsed.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
  EXPECT_EQ(DumpOf(reparsed), DumpOf(meta));
}

TEST_F(SerializeTest, ArraysAndHashFollowTheTree) {
  XMPMeta meta;
  // A null value with an array option creates an array without items. Its order kind must still
  // show in the output, as an empty rdf:Seq.
  meta.WriteProperty(kNS, "empty", nullptr, kXMP_PropArrayOrdered);
  meta.WriteLocalizedText(kNS, "alt", "", "fr", "F", 0);
  meta.WriteLocalizedText(kNS, "alt", "", "de", "D", 0);
  meta.WriteLocalizedText(kNS, "alt", "", "x-default", "X", 0);
  // The "x-default" item may sit anywhere in a tree made by hand; it is swapped with the first.
  auto& items = meta.tree.children[0]->children[1]->children;
  // Relies on the order of creation: the ns schema is the only child of the tree, and alt is its
  // second property after empty. The swap moves the x-default item away from the front to the end.
  std::swap(items[0], items[2]);

  const std::string packet = Serialized(meta, kXMP_IncludeRDFHash);
  EXPECT_NE(packet.find("         <ns:empty>\n            <rdf:Seq/>\n         </ns:empty>\n"),
            std::string::npos);
  const size_t xd = packet.find("xml:lang=\"x-default\"");
  const size_t fr = packet.find("xml:lang=\"fr\"");
  const size_t de = packet.find("xml:lang=\"de\"");
  // After the swap the tree holds de, fr, x-default. Exchanging the last with the first gives
  // x-default, fr, de, whereas moving it to the front would leave de before fr, so the two checks
  // tell these apart.
  EXPECT_LT(xd, fr);
  EXPECT_LT(fr, de);

  const size_t bodyBegin = packet.find("<rdf:RDF");
  // Ten is the length of the rdf:RDF end tag, so the range includes it.
  const size_t bodyEnd = packet.find("</rdf:RDF>") + 10;
  // The digest covers the text from the rdf:RDF start tag to its end tag, without the indent
  // before it. It is stored in the x:xmpmeta start tag, outside that range, so writing it does not
  // alter what was hashed.
  const std::string hash = MD5HexDigest(packet.substr(bodyBegin, bodyEnd - bodyBegin));
  EXPECT_NE(packet.find(" rdfhash=\"" + hash + "\" merged=\"0\">"), std::string::npos);
}

}  // namespace

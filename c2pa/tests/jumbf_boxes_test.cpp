/*
 * Builds trees of JUMBF boxes, writes them to bytes, reads them back, and fixes which error each
 * malformed form gives. Trees are made from the leaves upwards, go through a sink when written,
 * and are read by read_superbox through a cursor that has to stop right after the root box. One
 * sample store serves the round-trip, damage and sink-failure tests, while bytes put together by
 * hand cover forms the writer would not produce. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "c2pa/jumbf/boxes.hpp"
#include "jumbf_bytes.hpp"
#include "support/bytes.hpp"

namespace c2pa::jumbf {
namespace {

using Bytes = std::vector<std::uint8_t>;
using BoxError = JumbfBoxError::Kind;

using testing::be32;
using testing::box;
using testing::cat;
using testing::jumb;
using testing::jumd;
using testing::text;

Bytes from_hex(std::string_view hex) { return pryv_test::unhex(hex); }
std::string to_hex(const Bytes& bytes) { return pryv_test::hex(bytes); }

// The sink fills `out` by reference, so `out` has to outlive it. A failed write is recorded by
// EXPECT and the bytes gathered so far are still returned, so the caller's comparison fails as
// well.
Bytes written(const JumbfBox& b) {
  Bytes out;
  VectorSink sink(out);
  EXPECT_TRUE(b.write_box(sink).has_value());
  return out;
}

// Nothing is checked at this point: a label that cannot be stored is accepted here and refused
// only when the box is sized or written.
JumbfSuperBox superbox(std::string_view label, std::string_view uuid) {
  return JumbfSuperBox(JumbfDescriptionBox::make(label, uuid));
}

// Sixteen bytes are accepted by set_salt and fifteen are refused. Together with its 8-byte header
// this salt takes 24 bytes in a description box.
Bytes salt16() { return Bytes(16, 0x5a); }

// Ties the UUID constants to the four characters they start with and to the boxes that report
// them. A wrong digit in a constant would otherwise pass the round-trip tests, since writer and
// reader would agree on it.
TEST(JumbfBoxes, ContentTypeUuids) {
  struct Case {
    std::string_view chars;
    std::string_view uuid;
  };
  const Case kCases[] = {
      {"c2pa", kC2paUuid},
      {"c2ma", kManifestUuid},
      {"c2um", kUpdateManifestUuid},
      {"c2as", kAssertionStoreUuid},
      {"c2cl", kClaimUuid},
      {"c2cs", kSignatureUuid},
      {"c2vc", kCredentialStoreUuid},
      {"json", kJsonUuid},
      {"cbor", kCborUuid},
      {"uuid", kUuidUuid},
      {"bfdb", kEmbeddedFileDescriptionUuid},
      {"bidb", kBinaryDataUuid},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.uuid, to_hex(text(c.chars)) + "00110010800000AA00389B71") << c.chars;
    // Goes through the parser and back to text, which also shows that the reported form uses
    // upper-case digits.
    EXPECT_EQ(JumbfDescriptionBox::make("x", c.uuid).uuid(), c.uuid) << c.chars;
  }
  // These two do not share the common twelve-byte ending, so they are compared in full.
  EXPECT_EQ(kEmbeddedFileUuid, "40CB0C32BB8A489DA70B2AD6F47F4369");
  EXPECT_EQ(kCodestreamUuid, "6579D6FBDBA2446BB2AC1B82FEEB89D1");

  struct Reported {
    std::function<std::unique_ptr<JumbfBox>()> make;
    std::string_view uuid;
    std::string_view tbox;
  };
  // Each wrapper gets a superbox with the same kC2paUuid description, so the differing UUIDs
  // expected below must come from the wrapper's own type and not from its contents. The rows
  // capture this lambda by reference, so it has to outlive them.
  auto sb = [] { return superbox("l", kC2paUuid); };
  const Reported kBoxes[] = {
      {[] { return std::make_unique<JumbfJsonBox>(Bytes{}); }, kJsonUuid, "json"},
      {[] { return std::make_unique<JumbfCborBox>(Bytes{}); }, kCborUuid, "cbor"},
      {[] { return std::make_unique<JumbfCodestreamBox>(Bytes{}); }, kCodestreamUuid, "jp2c"},
      {[] { return std::make_unique<JumbfBinaryDataBox>(Bytes{}); }, kBinaryDataUuid, "bidb"},
      {[] { return std::make_unique<JumbfFreeBox>(Bytes{}); }, "", "free"},
      {[] { return std::make_unique<JumbfUuidBox>(std::array<std::uint8_t, 16>{}, Bytes{}); },
       kUuidUuid, "uuid"},
      {[] {
         return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
             JumbfEmbeddedFileDescriptionBox::make("a/b", std::nullopt));
       },
       kEmbeddedFileDescriptionUuid, "bfdb"},
      {[&] { return std::make_unique<JumbfSuperBox>(sb()); }, "6A756D62", "jumb"},
      {[&] { return std::make_unique<ManifestBox>(sb(), false); }, kManifestUuid, "jumb"},
      {[&] { return std::make_unique<ManifestBox>(sb(), true); }, kUpdateManifestUuid, "jumb"},
      {[&] { return std::make_unique<AssertionStoreBox>(sb()); }, kAssertionStoreUuid, "jumb"},
      {[&] { return std::make_unique<ClaimBox>(sb()); }, kClaimUuid, "jumb"},
      {[&] { return std::make_unique<SignatureBox>(sb()); }, kSignatureUuid, "jumb"},
      {[&] { return std::make_unique<CredentialStoreBox>(sb()); }, kCredentialStoreUuid, "jumb"},
      {[&] { return std::make_unique<JsonAssertionBox>(sb()); }, kJsonUuid, "jumb"},
      {[&] { return std::make_unique<CborAssertionBox>(sb()); }, kCborUuid, "jumb"},
      {[&] { return std::make_unique<UuidAssertionBox>(sb()); }, kUuidUuid, "jumb"},
      {[&] { return std::make_unique<EmbeddedFileBox>(sb()); }, kEmbeddedFileUuid, "jumb"},
  };
  for (const auto& c : kBoxes) {
    auto b = c.make();
    EXPECT_EQ(b->box_uuid(), c.uuid) << c.uuid;
    // Kept in a variable because box_type returns by value: begin and end taken from two separate
    // calls would belong to two different arrays.
    auto tbox = b->box_type();
    EXPECT_EQ(std::string(tbox.begin(), tbox.end()), c.tbox) << c.uuid;
  }
}

TEST(JumbfBoxes, WrittenLayouts) {
  struct Case {
    std::string_view name;
    std::function<std::unique_ptr<JumbfBox>()> make;
    std::string_view hex;
  };
  // A length counts its own 8-byte header. In the first row the description is 0x1E = 30 bytes: 8
  // for the header, 16 for the UUID, 1 for the toggles and 5 for "c2pa" with its NUL. The superbox
  // adds another 8, which makes 38, or 0x26.
  const Case kCases[] = {
      {"empty manifest store",
       [] { return std::make_unique<JumbfSuperBox>(superbox("c2pa", kC2paUuid)); },
       "00000026"
       "6A756D62"
       "0000001E"
       "6A756D64"
       "6332706100110010800000AA00389B71"
       "03"
       "6332706100"},
      {"embedded-file description without a file name",
       [] {
         // The length is 8 + 1 + 10 = 19, or 0x13: header, toggles, and "image/png" with its NUL.
         // No byte stands for the absent file name.
         return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
             JumbfEmbeddedFileDescriptionBox::make("image/png", std::nullopt));
       },
       "00000013"
       "62666462"
       "00"
       "696D6167652F706E6700"},
      {"embedded-file description with a file name",
       [] {
         return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
             JumbfEmbeddedFileDescriptionBox::make("a/b", "f"));
       },
       "0000000F"
       "62666462"
       "01"
       "612F6200"
       "6600"},
      {"embedded-file description with an empty media type",
       [] {
         // With neither a media type nor a file name even the NUL is left out, so the box ends
         // after its toggles: 8 + 1 = 9 bytes.
         return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
             JumbfEmbeddedFileDescriptionBox::make("", std::nullopt));
       },
       "00000009"
       "62666462"
       "00"},
      {"embedded-file description with an empty media type and a file name",
       [] {
         // Here the NUL of the empty media type is written, because the file name after it could
         // not be told from a media type without it: 8 + 1 + 1 + 2 = 12 bytes, or 0x0C.
         return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
             JumbfEmbeddedFileDescriptionBox::make("", "f"));
       },
       "0000000C"
       "62666462"
       "01"
       "00"
       "6600"},
      {"uuid box without bytes",
       [] {
         return std::make_unique<JumbfUuidBox>(
             std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
             Bytes{});
       },
       "00000018"
       "75756964"
       "0102030405060708090A0B0C0D0E0F10"},
      {"json box", [] { return std::make_unique<JumbfJsonBox>(text("{}")); },
       "0000000A"
       "6A736F6E"
       "7B7D"},
      {"salted cbor assertion with a child",
       []() -> std::unique_ptr<JumbfBox> {
         auto desc = JumbfDescriptionBox::make("a", kCborUuid);
         // Set before the description is moved into the superbox. The salt adds 0x10 to the
         // toggles and 24 bytes, so the description is 8 + 16 + 1 + 2 + 24 = 51 bytes, or 0x33;
         // with the outer header and the 9-byte child the whole comes to 68, or 0x44.
         EXPECT_TRUE(desc.set_salt(salt16()).has_value());
         JumbfSuperBox sb(std::move(desc));
         sb.add_cbor_box({0xA0});
         return std::make_unique<CborAssertionBox>(std::move(sb));
       },
       "00000044"
       "6A756D62"
       "00000033"
       "6A756D64"
       "63626F7200110010800000AA00389B71"
       "13"
       "6100"
       "00000018"
       "63327368"
       "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"
       "00000009"
       "63626F72"
       "A0"},
  };
  for (const auto& c : kCases) {
    auto b = c.make();
    Bytes out = written(*b);
    EXPECT_EQ(to_hex(out), c.hex) << c.name;
    // The computed size has to match what was really written. Lengths stand ahead of the contents,
    // so a size that disagreed with the payload would give a box that cannot be read back.
    auto size = b->box_size();
    ASSERT_TRUE(size.has_value()) << c.name;
    EXPECT_EQ(*size, out.size()) << c.name;
    // The payload is the box without the 8 bytes of length and type.
    EXPECT_EQ(*b->payload_size(), out.size() - 8) << c.name;
  }
}

TEST(JumbfBoxes, DescriptionBoxBuilding) {
  struct UuidCase {
    std::optional<std::string_view> text;
    std::string_view uuid;
  };
  const std::string_view kZero = "00000000000000000000000000000000";
  // A text that is not exactly 32 hex digits is not reported but turned into zeros: the rows try
  // 31 and 33 digits, letters outside hex, hyphens and no text at all. Lower case is accepted and
  // comes back as upper case.
  const UuidCase kUuids[] = {
      {"6a736f6e00110010800000aa00389b71", kJsonUuid}, {"6A736F6E00110010800000AA00389B7", kZero},
      {"6A736F6E00110010800000AA00389B711", kZero},    {"6A736F6E00110010800000AA00389BXX", kZero},
      {"6A736F6E-0011-0010-8000-00AA00389B71", kZero}, {std::nullopt, kZero},
  };
  for (const auto& c : kUuids) {
    EXPECT_EQ(JumbfDescriptionBox::make("l", c.text).uuid(), c.uuid) << c.text.value_or("none");
  }

  // Labels that could not be read back are refused where they are written, and so is every size
  // that depends on them.
  const std::string_view kBadLabels[] = {"", std::string_view("a\0b", 3), "\xff"};
  for (auto label : kBadLabels) {
    JumbfSuperBox sb = superbox(label, kC2paUuid);
    Bytes out;
    VectorSink sink(out);
    auto w = sb.write_box(sink);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), Error::Kind::BadParam);
    EXPECT_EQ(sb.box_size().error().kind(), Error::Kind::BadParam);
    // The refusal has to come before the outer header is written, or the sink would be left with
    // the start of a box that is never finished.
    EXPECT_TRUE(out.empty());
  }

  auto desc = JumbfDescriptionBox::make("a", kJsonUuid);
  // A refused salt must leave the description as it was. The checks below find the toggles still
  // at 0x03 and no salt, so no flag announces a salt that is not there.
  auto short_salt = desc.set_salt(Bytes(15, 1));
  ASSERT_FALSE(short_salt.has_value());
  EXPECT_EQ(short_salt.error().kind(), BoxError::InvalidSalt);
  EXPECT_EQ(desc.toggles(), 0x03);
  EXPECT_FALSE(desc.salt().has_value());
  ASSERT_TRUE(desc.set_salt(salt16()).has_value());
  EXPECT_EQ(desc.toggles(), 0x13);
  // 16 for the UUID, 1 for the toggles, 2 for "a" and its NUL, 24 for the salt box, header
  // included: 43 bytes.
  EXPECT_EQ(*desc.payload_size(), 16 + 1 + 2 + 24);
}

// Unlike JumbfDescriptionBox::make, which turns a bad UUID into zeros, add_uuid_box returns an
// error. It takes exactly 32 hex digits of either case.
TEST(JumbfBoxes, AddUuidBox) {
  struct Case {
    std::string_view uuid;
    bool ok;
  };
  const Case kCases[] = {
      {"000102030405060708090A0B0C0D0E0F", true},  {"000102030405060708090a0b0c0d0e0f", true},
      {"000102030405060708090A0B0C0D0E0", false},  {"000102030405060708090A0B0C0D0E0F00", false},
      {"000102030405060708090A0B0C0D0E0G", false}, {"", false},
  };
  for (const auto& c : kCases) {
    JumbfSuperBox sb = superbox("u", kUuidUuid);
    auto added = sb.add_uuid_box(c.uuid, {9});
    EXPECT_EQ(added.has_value(), c.ok) << c.uuid;
    // A refused UUID must not leave a half-made child behind in the superbox.
    EXPECT_EQ(sb.child_count(), c.ok ? 1u : 0u) << c.uuid;
    if (!c.ok) {
      EXPECT_EQ(added.error().kind(), BoxError::InvalidUuidValue) << c.uuid;
    }
  }
}

// A store-shaped tree with every kind of box the writer makes.
JumbfSuperBox sample_store() {
  // Each box is moved into its parent, so a child has to be complete before it is added. The order
  // of adding matters too: StoreRoundTrip finds the four assertions by index, 0 for the salted
  // CBOR one, then JSON, embedded file and UUID.
  JumbfSuperBox assertions = superbox("c2pa.assertions", kAssertionStoreUuid);
  {
    auto desc = JumbfDescriptionBox::make("c2pa.actions", kCborUuid);
    EXPECT_TRUE(desc.set_salt(salt16()).has_value());
    JumbfSuperBox a(std::move(desc));
    a.add_cbor_box({0xA1, 0x61, 0x61, 0x01});
    assertions.add_box(std::make_unique<CborAssertionBox>(std::move(a)));
  }
  {
    JumbfSuperBox a = superbox("stds.exif", kJsonUuid);
    a.add_json_box(text(R"({"a":1})"));
    assertions.add_box(std::make_unique<JsonAssertionBox>(std::move(a)));
  }
  {
    JumbfSuperBox a = superbox("c2pa.thumbnail.claim.jpeg", kEmbeddedFileUuid);
    // This one call adds two children, the description with the media type and then the data, as
    // the round trip checks at indexes 0 and 1.
    a.add_embedded_file({0xFF, 0xD8, 0xFF}, "image/jpeg", std::nullopt);
    assertions.add_box(std::make_unique<EmbeddedFileBox>(std::move(a)));
  }
  {
    JumbfSuperBox a = superbox("my.uuid", kUuidUuid);
    EXPECT_TRUE(a.add_uuid_box("000102030405060708090A0B0C0D0E0F", {7, 7}).has_value());
    // Gives the UUID assertion a second child, so that a codestream box is covered by the round
    // trip as well.
    a.add_box(std::make_unique<JumbfCodestreamBox>(Bytes{1, 2}));
    assertions.add_box(std::make_unique<UuidAssertionBox>(std::move(a)));
  }
  JumbfSuperBox claim = superbox("c2pa.claim", kClaimUuid);
  claim.add_cbor_box({0xA0});
  JumbfSuperBox signature = superbox("c2pa.signature", kSignatureUuid);
  signature.add_cbor_box(Bytes(47, 'm'));
  JumbfSuperBox vc = superbox("did:x", kJsonUuid);
  vc.add_json_box(text("{}"));
  JumbfSuperBox credentials = superbox("c2pa.credentials", kCredentialStoreUuid);
  credentials.add_box(std::make_unique<JsonAssertionBox>(std::move(vc)));

  JumbfSuperBox manifest = superbox("urn:uuid:1", kUpdateManifestUuid);
  // The assertion store has to go in first, since the round trip looks for it at child 0 of the
  // manifest.
  manifest.add_box(std::make_unique<AssertionStoreBox>(std::move(assertions)));
  manifest.add_box(std::make_unique<ClaimBox>(std::move(claim)));
  manifest.add_box(std::make_unique<SignatureBox>(std::move(signature)));
  manifest.add_box(std::make_unique<CredentialStoreBox>(std::move(credentials)));
  JumbfSuperBox store = superbox("c2pa", kC2paUuid);
  // The flag makes the wrapper report kUpdateManifestUuid, in step with the description given to
  // the manifest above.
  store.add_box(std::make_unique<ManifestBox>(std::move(manifest), true));
  return store;
}

TEST(JumbfBoxes, StoreRoundTrip) {
  Bytes bytes = written(sample_store());
  // The extra text shows that the reader goes by the length of the root box and not by the end of
  // the data; the cursor must stop where the store ends.
  Bytes data = cat({bytes, text("trailing")});
  Cursor cursor(data);
  auto store = read_superbox(cursor);
  ASSERT_TRUE(store.has_value()) << store.error().fmt();
  EXPECT_EQ(cursor.position(), bytes.size());
  // The tree read back writes the very same bytes.
  EXPECT_EQ(written(*store), bytes);

  EXPECT_EQ(store->desc_box().label(), "c2pa");
  ASSERT_EQ(store->child_count(), 1u);
  // Reading gives plain superboxes whatever wrapper was written, so the kind of a child has to be
  // taken from the UUID in its description.
  const auto* manifest = store->child(0).as<JumbfSuperBox>();
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->desc_box().uuid(), kUpdateManifestUuid);
  ASSERT_EQ(manifest->child_count(), 4u);

  // The map is keyed by UUID, so a second child of the same type would replace the first; the four
  // here are all different. The values are bare pointers into `store`, which has to outlive the
  // map.
  ChildrenByType by_type;
  for (std::size_t i = 0; i < manifest->child_count(); ++i) {
    const auto* child = manifest->child(i).as<JumbfSuperBox>();
    ASSERT_NE(child, nullptr);
    by_type[child->desc_box().uuid()] = child;
  }
  const JumbfSuperBox* credentials = find_credential_store(by_type);
  ASSERT_NE(credentials, nullptr);
  EXPECT_EQ(credentials->desc_box().label(), "c2pa.credentials");
  // With the entry gone the lookup must give null rather than fall back on another child.
  by_type.erase(std::string(kCredentialStoreUuid));
  EXPECT_EQ(find_credential_store(by_type), nullptr);

  const auto& assertions = *manifest->child(0).as<JumbfSuperBox>();
  ASSERT_EQ(assertions.child_count(), 4u);
  const auto& salted = *assertions.child(0).as<JumbfSuperBox>();
  EXPECT_EQ(salted.desc_box().toggles(), 0x13);
  EXPECT_EQ(salted.desc_box().salt(), salt16());
  ASSERT_NE(salted.child_as_cbor_box(0), nullptr);
  // Asking for the wrong type gives null, and so does asking for an index past the last child on
  // the next line.
  EXPECT_EQ(salted.child_as_json_box(0), nullptr);
  EXPECT_EQ(salted.child_as_cbor_box(1), nullptr);

  const auto& json = *assertions.child(1).as<JumbfSuperBox>();
  ASSERT_NE(json.child_as_json_box(0), nullptr);
  // Copied into a vector because the box hands out its data in a form that is compared here by its
  // bytes.
  EXPECT_EQ(
      Bytes(json.child_as_json_box(0)->data().begin(), json.child_as_json_box(0)->data().end()),
      text(R"({"a":1})"));

  const auto& file = *assertions.child(2).as<JumbfSuperBox>();
  const auto* bfdb = file.child(0).as<JumbfEmbeddedFileDescriptionBox>();
  ASSERT_NE(bfdb, nullptr);
  EXPECT_EQ(bfdb->media_type(), "image/jpeg");
  EXPECT_FALSE(bfdb->file_name().has_value());
  ASSERT_NE(file.child(1).as<JumbfBinaryDataBox>(), nullptr);

  const auto& uuid = *assertions.child(3).as<JumbfSuperBox>();
  const auto* u = uuid.child(0).as<JumbfUuidBox>();
  ASSERT_NE(u, nullptr);
  // The last byte alone shows that the sixteen bytes were kept in the order of the text.
  EXPECT_EQ(u->uuid()[15], 0x0F);
  EXPECT_EQ(Bytes(u->data().begin(), u->data().end()), (Bytes{7, 7}));
  EXPECT_NE(uuid.child(1).as<JumbfCodestreamBox>(), nullptr);
}

TEST(JumbfBoxes, EmbeddedFileDescriptionRoundTrip) {
  struct Case {
    std::string_view media_type;
    std::optional<std::string_view> file_name;
  };
  // The last two rows differ only in whether a file name is present. Both have empty texts, so
  // only the toggles can tell the reader an empty name from none.
  const Case kCases[] = {
      {"image/png", std::nullopt}, {"a/b", "f.png"}, {"", "f.png"}, {"", std::nullopt}, {"", ""}};
  for (const auto& c : kCases) {
    JumbfSuperBox sb = superbox("c2pa.thumbnail.claim.png", kEmbeddedFileUuid);
    sb.add_embedded_file({1, 2, 3}, c.media_type, c.file_name);
    const Bytes bytes = written(sb);
    Cursor cursor(bytes);
    auto read = read_superbox(cursor);
    ASSERT_TRUE(read.has_value()) << c.media_type;
    ASSERT_EQ(read->child_count(), 2u);
    const auto* bfdb = read->child(0).as<JumbfEmbeddedFileDescriptionBox>();
    ASSERT_NE(bfdb, nullptr);
    EXPECT_EQ(bfdb->media_type(), c.media_type);
    // Compares optionals, so an empty name read back as none would fail even though both print as
    // nothing.
    EXPECT_EQ(bfdb->file_name(), c.file_name);
    EXPECT_EQ(bfdb->toggles(), c.file_name ? 0x01 : 0x00);
  }
}

struct ReadCase {
  std::string_view name;
  Bytes input;
  std::optional<BoxError> error;  // none: reads, with `children` children
  // Has a default so that rows expecting an error can leave it out; it is not looked at for them.
  std::size_t children = 0;
};

// A void function of its own, so a failed ASSERT ends only this case and the loop over the table
// goes on.
void check_read(const ReadCase& c) {
  Cursor cursor(c.input);
  auto read = read_superbox(cursor);
  if (c.error) {
    ASSERT_FALSE(read.has_value()) << c.name;
    // Only the kind is compared; the text of the error is printed to help when a row fails.
    EXPECT_EQ(read.error().kind(), *c.error) << c.name << ": " << read.error().fmt();
  } else {
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().fmt();
    EXPECT_EQ(read->child_count(), c.children) << c.name;
  }
}

TEST(JumbfBoxes, ReadingEdgeCases) {
  const Bytes desc = jumd(kC2paUuid, 0x03, "c2pa");
  const Bytes json = box("json", text("{}"));
  // Writes the given length whatever the payload really holds, which is how the rows get boxes
  // that claim too much or too little.
  auto with_lbox = [](std::uint32_t lbox, std::string_view tbox, const Bytes& payload) {
    return cat({be32(lbox), text(tbox), payload});
  };
  // The depth counts the innermost superbox, which is why the loop starts at 1: nested(1) holds
  // only a description, and each turn wraps one more superbox around the last.
  auto nested = [&](int depth) {
    Bytes b = jumb({desc});
    for (int i = 1; i < depth; ++i) b = jumb({desc, b});
    return b;
  };
  // A 32-bit length of 1 means that the real length follows the type as 64 bits. With the largest
  // such value, start plus length would wrap round to a small offset and look valid, so the range
  // check must not rely on that sum.
  Bytes huge = cat({be32(1), text("jumb"), from_hex("FFFFFFFFFFFFFFFF"), desc});
  // The extended child that is accepted has length 0x12 = 18, made of a 16-byte header and the 2
  // bytes of "{}". The one with length 8 is refused because it is smaller than that header. A bad
  // length is reported by the kind of the child, and a fault inside a nested superbox becomes
  // InvalidJumbBox in its parent, whatever the inner cause. At the root the header and range
  // errors are reported as they are.
  const ReadCase kCases[] = {
      {"description box only, another box after it", cat({jumb({desc}), json}), {}, 0},
      {"unknown child skipped with its payload",
       jumb({desc, box("abcd", text("xyz")), json}),
       {},
       1},
      {"jumd and c2sh children skipped", jumb({desc, box("jumd", {}), box("c2sh", {1})}), {}, 0},
      {"zero box type ends the children", jumb({desc, Bytes(8, 0), text("junk")}), {}, 0},
      {"child with an extended length",
       jumb({desc, cat({be32(1), text("json"), from_hex("0000000000000012"), text("{}")})}),
       {},
       1},
      {"32 nested superboxes", nested(kMaxJumbfDepth), {}, 1},
      {"empty data", {}, BoxError::UnexpectedEof},
      {"first box not jumb", box("json", desc), BoxError::InvalidJumbfHeader},
      {"root shorter than its header", with_lbox(4, "jumb", desc), BoxError::InvalidJumbfHeader},
      {"root longer than the data (truncated)", with_lbox(200, "jumb", desc),
       BoxError::InvalidBoxRange},
      {"root length that would wrap", huge, BoxError::InvalidBoxRange},
      {"second box not jumd", jumb({json}), BoxError::ExpectedJumdError},
      {"description box past the superbox", jumb({with_lbox(100, "jumd", {})}),
       BoxError::UnexpectedEof},
      {"toggles 0x01", jumb({jumd(kC2paUuid, 0x01, "c2pa")}), BoxError::UnexpectedEof},
      {"label without NUL", jumb({box("jumd", cat({from_hex(kC2paUuid), {3}, text("c2pa")}))}),
       BoxError::UnexpectedEof},
      {"empty label", jumb({jumd(kC2paUuid, 0x03, "")}), BoxError::UnexpectedEof},
      {"label not UTF-8", jumb({jumd(kC2paUuid, 0x03, "\xff")}), BoxError::UnexpectedEof},
      {"bytes after the label", jumb({jumd(kC2paUuid, 0x03, "c2pa", {1})}),
       BoxError::UnexpectedEof},
      {"salt box short of the end",
       jumb({jumd(kC2paUuid, 0x13, "c2pa", cat({box("c2sh", salt16()), {0}}))}),
       BoxError::UnexpectedEof},
      {"salt flag with another box", jumb({jumd(kC2paUuid, 0x13, "c2pa", box("free", salt16()))}),
       BoxError::UnexpectedEof},
      {"unknown child of length 0", jumb({desc, with_lbox(0, "abcd", {})}),
       BoxError::InvalidUnknownBox},
      {"child past the end of its parent", jumb({desc, with_lbox(12, "json", {})}),
       BoxError::InvalidBoxRange},
      {"json child shorter than its header", jumb({desc, with_lbox(4, "json", {})}),
       BoxError::InvalidJsonBox},
      {"cbor child of length 0", jumb({desc, with_lbox(0, "cbor", {})}), BoxError::InvalidCborBox},
      {"free child shorter than its header", jumb({desc, with_lbox(7, "free", {})}),
       BoxError::InvalidCborBox},
      {"jp2c child of length 0", jumb({desc, with_lbox(0, "jp2c", {})}), BoxError::InvalidJp2cBox},
      {"bidb child of length 0", jumb({desc, with_lbox(0, "bidb", {})}),
       BoxError::InvalidEmbeddedFileBox},
      {"uuid child shorter than its UUID", jumb({desc, box("uuid", Bytes(15, 0))}),
       BoxError::InvalidUuidBox},
      {"bfdb child without toggles", jumb({desc, box("bfdb", {})}),
       BoxError::InvalidEmbeddedFileBox},
      {"extended length smaller than its header",
       jumb({desc, cat({be32(1), text("json"), from_hex("0000000000000008")})}),
       BoxError::InvalidJsonBox},
      {"broken nested superbox", jumb({desc, jumb({json})}), BoxError::InvalidJumbBox},
      {"33 nested superboxes", nested(kMaxJumbfDepth + 1), BoxError::InvalidJumbBox},
  };
  for (const auto& c : kCases) check_read(c);

  // Toggles 0x07 are the usual 0x03 with 0x04 added, which announces a four-byte id after the
  // label. It is read with the highest byte first.
  const Bytes with_id = jumb({jumd(kC2paUuid, 0x07, "c2pa", be32(0x01020304))});
  Cursor ids_cursor(with_id);
  auto ids = read_superbox(ids_cursor);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->desc_box().id(), 0x01020304u);
  EXPECT_EQ(ids->desc_box().toggles(), 0x07);
}

TEST(JumbfBoxes, Headers) {
  struct Case {
    std::string_view name;
    Bytes input;
    std::uint64_t length;
    JumbfBoxType kind;
    std::size_t position;
  };
  // The header reader does not judge what it reads. Four bytes 0, 0, 0, 9 give length 9 with the
  // missing type taken as zeros, hence Empty, and the cursor stops at 4. The extended length
  // 0x100000000 is one more than 32 bits can hold, so it shows that the upper half is kept; the
  // position is then 16.
  const Case kCases[] = {
      {"end of data", {}, 0, JumbfBoxType::Empty, 0},
      {"short header counts missing bytes as zero", {0, 0, 0, 9}, 9, JumbfBoxType::Empty, 4},
      {"plain", cat({be32(20), text("cbor")}), 20, JumbfBoxType::Cbor, 8},
      {"unknown keeps its code", cat({be32(8), text("abcd")}), 8, JumbfBoxType::Unknown, 8},
      {"extended", cat({be32(1), text("bidb"), from_hex("0000000100000000")}), 0x100000000,
       JumbfBoxType::Bidb, 16},
  };
  for (const auto& c : kCases) {
    Cursor cursor(c.input);
    auto header = read_box_header(cursor);
    ASSERT_TRUE(header.has_value()) << c.name;
    EXPECT_EQ(header->length, c.length) << c.name;
    EXPECT_EQ(header->kind, c.kind) << c.name;
    EXPECT_EQ(cursor.position(), c.position) << c.name;
  }
  // Only two of the eight bytes of the extended length are there. Unlike a cut plain header, which
  // is filled up with zeros, this is an error, since a guessed length could not be told from a
  // real one.
  Bytes cut = cat({be32(1), text("json"), {0, 0}});
  Cursor cursor(cut);
  auto header = read_box_header(cursor);
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().kind(), BoxError::IoError);
  EXPECT_EQ(header.error().fmt(), "failed to fill whole buffer");
  // Wrapping the box error in the general one must not change its text.
  EXPECT_EQ(Error(header.error()).fmt(), "failed to fill whole buffer");
}

// Every prefix of a store is refused, and no single damaged byte makes the reader misbehave.
TEST(JumbfBoxes, DamagedInput) {
  const Bytes bytes = written(sample_store());
  // Stops one short of the full size, since the complete store is the one length that does read.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A copy of exactly n bytes, so the cursor has no view of the rest of the store.
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    Cursor cursor(prefix);
    EXPECT_FALSE(read_superbox(cursor).has_value()) << n;
  }
  std::size_t still_read = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Changes the lowest bit, the highest bit and then all bits of a byte. A length byte of 0x26,
    // for example, becomes 0x27, 0xA6 and 0xD9, so lengths are tried slightly too long as well as
    // far too long.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = bytes;
      damaged[i] ^= flip;
      Cursor cursor(damaged);
      auto read = read_superbox(cursor);
      if (read) {
        ++still_read;
        // Even when a damaged store still reads, the cursor may not have gone past the data.
        EXPECT_LE(cursor.position(), damaged.size());
      }
    }
  }
  // Payload bytes may change freely; structural bytes may not.
  EXPECT_GT(still_read, 0u);
  // Three masks are tried on each byte, so this is the total number of reads; at least one of them
  // has to be refused.
  EXPECT_LT(still_read, 3 * bytes.size());
}

// A box that claims almost 4 GiB: sizes are refused instead of wrapping, and nothing is written.
class HugeBox final : public JumbfBox {
 public:
  BoxCode box_type() const override { return {'h', 'u', 'g', 'e'}; }
  std::string_view box_uuid() const override { return ""; }
  // Adding the 8-byte header gives 0xFFFFFFF8, which still fits in 32 bits, so the box has a valid
  // size until something is put around it.
  Result<std::uint32_t> payload_size() const override { return 0xFFFFFFF0u; }
  // Succeeds without writing, so the test needs no 4 GiB of memory and a failure can only come
  // from adding up the sizes.
  Result<void> write_payload(ByteSink&) const override { return {}; }
};

// Fails every write after the first `budget` bytes.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  // A write that does not fit is refused whole: nothing of it is counted and the budget stays as
  // it was. The test before the subtraction also keeps the unsigned budget from wrapping.
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > budget_) return fail(Error::from_io(IoError::from_errno(ENOSPC)));
    budget_ -= bytes.size();
    return {};
  }

 private:
  std::size_t budget_;
};

TEST(JumbfBoxes, SizeAndSinkFailures) {
  HugeBox alone;
  EXPECT_EQ(*alone.box_size(), 0xFFFFFFF8u);

  JumbfSuperBox sb = superbox("c2pa", kC2paUuid);
  sb.add_box(std::make_unique<HugeBox>());
  // The superbox and its description need 38 bytes more: 0xFFFFFFF8 + 0x26 is 0x10000001E, which
  // does not fit in 32 bits. Cut down to 32 bits it would be 0x1E, a believable but wrong length.
  EXPECT_EQ(sb.box_size().error().kind(), Error::Kind::IoError);
  Bytes out;
  VectorSink sink(out);
  EXPECT_EQ(sb.write_box(sink).error().kind(), Error::Kind::IoError);
  // The size has to be worked out before the header is written, so the sink sees nothing at all.
  EXPECT_TRUE(out.empty());

  // The same tree inside a wrapper: ManifestBox has to pass the size error on from the superbox it
  // holds.
  JumbfSuperBox tagged_inner = superbox("c2pa", kC2paUuid);
  tagged_inner.add_box(std::make_unique<HugeBox>());
  ManifestBox tagged(std::move(tagged_inner), false);
  EXPECT_EQ(tagged.box_size().error().kind(), Error::Kind::IoError);

  const Bytes full = written(sample_store());
  // The three budgets fail at the first write, within the 38 bytes of the store's own header and
  // description, and at the very end, where only the last byte is missing.
  for (std::size_t budget : {std::size_t{0}, std::size_t{37}, full.size() - 1}) {
    FailingSink failing(budget);
    auto r = sample_store().write_box(failing);
    ASSERT_FALSE(r.has_value()) << budget;
    // The error of the sink has to come up through all the nested boxes with its text unchanged.
    EXPECT_EQ(r.error().fmt(), IoError::from_errno(ENOSPC).fmt()) << budget;
  }
}

}  // namespace
}  // namespace c2pa::jumbf

/*
 * Decodes an RFC 3161 reply in three separate steps: decode_time_stamp_resp opens the reply,
 * decode_signed_data the content of its token, and decode_tst_info the octets encapsulated in
 * that. A helper takes either a Reader, from which it consumes its own field, or an Element
 * already matched, whose inside it reads. Fields are read in the order the encoding lays them
 * down, optional ones are recognised by tag, and finish turns leftovers inside a structure into
 * Malformed. OIDs, integers and octets are copied out, so they do not depend on the input staying
 * alive.
 */
#include "crypto/time_stamp_decoder.hpp"

#include <type_traits>
#include <utility>

namespace c2pa::crypto {

using der::Element;
using der::Form;
using der::Reader;
using der::Tag;

// Early return of a failed DerResult; the value of a good one.
#define TRY(expr)                                                  \
  ({                                                               \
    auto&& try_result_ = (expr);                                   \
    if (!try_result_) return std::unexpected(try_result_.error()); \
    std::move(*try_result_);                                       \
  })
#define TRY_VOID(expr)                             \
  do {                                             \
    if (auto try_result_ = (expr); !try_result_) { \
      return std::unexpected(try_result_.error()); \
    }                                              \
  } while (false)

namespace {

constexpr Form kPrimitive = Form::Primitive;
constexpr Form kConstructed = Form::Constructed;

DerResult<Bytes> read_oid(Reader& in) {
  return der::copy(TRY(in.expect(der::kOid, kPrimitive)).content);
}

// The value stays as bytes, because serial numbers and nonces can be longer than any built-in
// integer.
DerResult<Bytes> read_integer(Reader& in) {
  return der::integer(TRY(in.expect(der::kInteger, kPrimitive)));
}

DerResult<Bytes> read_octets(Reader& in) {
  return der::copy(TRY(in.expect(der::kOctetString, kPrimitive)).content);
}

// Versions and statuses: one content byte, 0 to 5.
DerResult<std::int8_t> read_small_number(Reader& in) {
  // Two content bytes already fail in small_integer; a single FF reads as -1 and is refused by the
  // range.
  const auto value = TRY(der::small_integer(TRY(in.expect(der::kInteger, kPrimitive))));
  if (value < 0 || value > 5) return der::malformed();
  return value;
}

// The members of a SET OF or SEQUENCE OF, each decoded by `decode`. A member of another type
// ends the list, and is then left over.
template <class Decode>
auto read_members(const Element& list, Tag tag, Form form, Decode decode)
    -> DerResult<std::vector<typename std::invoke_result_t<Decode, const Element&>::value_type>> {
  std::vector<typename std::invoke_result_t<Decode, const Element&>::value_type> members;
  Reader in = der::inside(list);
  for (;;) {
    // optional gives nothing both at the end and before a foreign tag. finish below tells the two
    // apart, so an empty list is good and a stray member is Malformed.
    auto member = TRY(in.optional(tag, form));
    if (!member) break;
    members.push_back(TRY(decode(*member)));
  }
  TRY_VOID(in.finish());
  return members;
}

DerResult<AlgorithmIdentifier> read_algorithm_identifier(Reader& in) {
  return der::algorithm_identifier(TRY(in.expect(der::kSequence, kConstructed)));
}

DerResult<AttributeTypeAndValue> attribute_type_and_value(const Element& sequence) {
  Reader in = der::inside(sequence);
  AttributeTypeAndValue atv;
  atv.type = TRY(read_oid(in));
  // The value may be of any type, so it is kept with its tag and length for whoever interprets it.
  atv.value = der::copy(TRY(in.next()).encoding);
  TRY_VOID(in.finish());
  return atv;
}

DerResult<RelativeDistinguishedName> relative_distinguished_name(const Element& set) {
  return read_members(set, der::kSequence, kConstructed, attribute_type_and_value);
}

DerResult<Name> name(const Element& sequence) {
  return read_members(sequence, der::kSet, kConstructed, relative_distinguished_name);
}

DerResult<Attribute> attribute(const Element& sequence) {
  Reader in = der::inside(sequence);
  Attribute attr;
  attr.type = TRY(read_oid(in));
  Reader values = der::inside(TRY(in.expect(der::kSet, kConstructed)));
  while (!values.at_end()) attr.values.push_back(der::copy(TRY(values.next()).encoding));
  TRY_VOID(in.finish());
  return attr;
}

DerResult<std::vector<Attribute>> attributes(const Element& set) {
  return read_members(set, der::kSequence, kConstructed, attribute);
}

DerResult<SignerIdentifier> signer_identifier(Reader& in) {
  // The tag is implicit: [0] replaces the OCTET STRING tag, so its content is the key identifier
  // itself. Without it the issuer form is the only one left, and a missing SEQUENCE is an error.
  if (auto key_id = TRY(in.optional(der::context(0), kPrimitive))) {
    return SubjectKeyIdentifier{der::copy(key_id->content)};
  }
  Reader fields = der::inside(TRY(in.expect(der::kSequence, kConstructed)));
  IssuerAndSerialNumber issuer_and_serial;
  issuer_and_serial.issuer = TRY(name(TRY(fields.expect(der::kSequence, kConstructed))));
  issuer_and_serial.serial_number = TRY(read_integer(fields));
  TRY_VOID(fields.finish());
  return issuer_and_serial;
}

DerResult<SignerInfo> signer_info(const Element& sequence) {
  Reader in = der::inside(sequence);
  SignerInfo info;
  info.version = TRY(read_small_number(in));
  info.sid = TRY(signer_identifier(in));
  info.digest_algorithm = TRY(read_algorithm_identifier(in));
  if (auto signed_attrs = TRY(in.optional(der::context(0), kConstructed))) {
    info.signed_attrs = TRY(attributes(*signed_attrs));
    // These are the members without a header. CMS digests signed attributes under a SET tag and
    // not under [0], so a digest over these bytes needs a SET header put in front.
    info.signed_attrs_encoding = der::copy(signed_attrs->content);
  }
  info.signature_algorithm = TRY(read_algorithm_identifier(in));
  info.signature = TRY(read_octets(in));
  if (auto unsigned_attrs = TRY(in.optional(der::context(1), kConstructed))) {
    info.unsigned_attrs = TRY(attributes(*unsigned_attrs));
  }
  TRY_VOID(in.finish());
  return info;
}

// CertificateChoices: only plain X.509 certificates are taken; the other alternatives refuse
// the whole set.
DerResult<std::vector<Certificate>> certificate_set(const Element& set) {
  std::vector<Certificate> certificates;
  Reader in = der::inside(set);
  for (;;) {
    // Peeking lets the tag be judged before anything is consumed; an element that is no
    // certificate stays unread and makes finish fail.
    auto next = TRY(in.peek());
    if (!next) break;
    if (next->tag.cls == der::TagClass::Context && next->tag.number <= 3) {
      // Constructed, these tags are well-formed alternatives that are not taken; the same tags on
      // a primitive are a broken encoding.
      return next->form == kConstructed ? der::unimplemented() : der::malformed();
    }
    if (next->form != kConstructed) break;
    TRY(in.next());
    auto certificate = Certificate::parse(next->encoding);
    if (!certificate) return der::malformed();
    certificates.push_back(std::move(*certificate));
  }
  TRY_VOID(in.finish());
  return certificates;
}

DerResult<EncapsulatedContentInfo> encapsulated_content_info(Reader& in) {
  Reader fields = der::inside(TRY(in.expect(der::kSequence, kConstructed)));
  EncapsulatedContentInfo info;
  info.e_content_type = TRY(read_oid(fields));
  // The tag is explicit: a whole OCTET STRING sits inside [0]. When it is absent e_content stays
  // empty, which decode_time_stamp_token answers with its empty value.
  if (auto explicit_tag = TRY(fields.optional(der::context(0), kConstructed))) {
    Reader content = der::inside(*explicit_tag);
    info.e_content = TRY(read_octets(content));
    TRY_VOID(content.finish());
  }
  TRY_VOID(fields.finish());
  return info;
}

DerResult<PkiStatusInfo> pki_status_info(Reader& in) {
  Reader fields = der::inside(TRY(in.expect(der::kSequence, kConstructed)));
  PkiStatusInfo info;
  info.status = static_cast<PkiStatus>(TRY(read_small_number(fields)));
  if (auto texts = TRY(fields.optional(der::kSequence, kConstructed))) {
    info.status_string = TRY(read_members(*texts, der::kUtf8String, kPrimitive, der::utf8_string));
  }
  if (auto bits = TRY(fields.optional(der::kBitString, kPrimitive))) {
    // A BIT STRING begins with a count of unused bits, so even one without bits has the content
    // byte 00. The stored bytes include that count.
    if (bits->content.empty()) return der::malformed();
    info.fail_info = der::copy(bits->content);
  }
  TRY_VOID(fields.finish());
  return info;
}

DerResult<ContentInfo> content_info(const Element& sequence) {
  Reader in = der::inside(sequence);
  ContentInfo info;
  info.content_type = TRY(read_oid(in));
  // This content still holds the inner element with its own header, which decode_signed_data
  // expects to find.
  info.content = der::copy(TRY(in.expect(der::context(0), kConstructed)).content);
  TRY_VOID(in.finish());
  // OpenSSL parses the token again from these bytes for the signature check, so they are kept
  // exactly as received.
  info.encoding = der::copy(sequence.encoding);
  return info;
}

// Takes one string and leaves the reader after it. A try that does not match consumes nothing, so
// the next type can be tried at the same place; the flag in the result is true for a
// PrintableString.
DerResult<DirectoryString> directory_string(Reader& in) {
  if (auto utf8 = TRY(in.optional(der::kUtf8String, kPrimitive))) {
    return DirectoryString{TRY(der::utf8_string(*utf8)), false};
  }
  if (auto printable = TRY(in.optional(der::kPrintableString, kPrimitive))) {
    return DirectoryString{TRY(der::printable_string(*printable)), true};
  }
  // These are known string types that are not converted. Unimplemented sets them apart from a tag
  // that has no place here, which is Malformed below.
  for (Tag refused : {der::kTeletexString, der::kUniversalString, der::kBmpString}) {
    if (TRY(in.optional(refused, kPrimitive))) return der::unimplemented();
  }
  return der::malformed();
}

// A DirectoryString alone inside an explicit tag.
DerResult<DirectoryString> explicit_directory_string(const Element& explicit_tag) {
  Reader in = der::inside(explicit_tag);
  auto text = TRY(directory_string(in));
  TRY_VOID(in.finish());
  return text;
}

// Tries the tags [0] to [8] in turn, each failed try consuming nothing. Just one name is taken, so
// a caller that allows no more must call finish itself.
DerResult<GeneralName> general_name(Reader& in) {
  if (auto other = TRY(in.optional(der::context(0), kConstructed))) {
    Reader fields = der::inside(*other);
    OtherName name;
    name.type_id = TRY(read_oid(fields));
    name.value = der::copy(TRY(fields.expect(der::context(0), kConstructed)).content);
    TRY_VOID(fields.finish());
    return name;
  }
  if (auto rfc822 = TRY(in.optional(der::context(1), kPrimitive))) {
    return Rfc822Name{TRY(der::ia5_string(*rfc822))};
  }
  if (auto dns = TRY(in.optional(der::context(2), kPrimitive))) {
    return DnsName{TRY(der::ia5_string(*dns))};
  }
  if (TRY(in.optional(der::context(3), kConstructed))) return der::unimplemented();
  if (auto directory = TRY(in.optional(der::context(4), kConstructed))) {
    Reader fields = der::inside(*directory);
    // A Name is itself a CHOICE, which cannot be tagged implicitly, so its SEQUENCE stands whole
    // inside [4].
    DirectoryName directory_name{TRY(name(TRY(fields.expect(der::kSequence, kConstructed))))};
    TRY_VOID(fields.finish());
    return directory_name;
  }
  if (auto edi = TRY(in.optional(der::context(5), kConstructed))) {
    Reader fields = der::inside(*edi);
    EdiPartyName party;
    if (auto assigner = TRY(fields.optional(der::context(0), kConstructed))) {
      party.name_assigner = TRY(explicit_directory_string(*assigner));
    }
    party.party_name =
        TRY(explicit_directory_string(TRY(fields.expect(der::context(1), kConstructed))));
    TRY_VOID(fields.finish());
    return party;
  }
  if (auto uri = TRY(in.optional(der::context(6), kPrimitive))) {
    return UniformResourceIdentifier{TRY(der::ia5_string(*uri))};
  }
  if (auto ip = TRY(in.optional(der::context(7), kPrimitive))) {
    return IpAddress{der::copy(ip->content)};
  }
  if (auto id = TRY(in.optional(der::context(8), kPrimitive))) {
    return RegisteredId{der::copy(id->content)};
  }
  return der::malformed();
}

DerResult<Extension> extension(const Element& sequence) {
  Reader in = der::inside(sequence);
  Extension ext;
  ext.id = TRY(read_oid(in));
  if (auto critical = TRY(in.optional(der::kBoolean, kPrimitive))) {
    ext.critical = TRY(der::boolean(*critical));
  }
  ext.value = TRY(read_octets(in));
  TRY_VOID(in.finish());
  return ext;
}

DerResult<MessageImprint> message_imprint(Reader& in) {
  Reader fields = der::inside(TRY(in.expect(der::kSequence, kConstructed)));
  MessageImprint imprint;
  imprint.hash_algorithm = TRY(read_algorithm_identifier(fields));
  imprint.hashed_message = TRY(read_octets(fields));
  TRY_VOID(fields.finish());
  return imprint;
}

// Absent is the empty value, but present and badly encoded is an error: content 00 05 fails in
// der::integer and is not taken for absent.
DerResult<std::optional<Bytes>> optional_integer(Reader& in, Tag tag) {
  auto element = TRY(in.optional(tag, kPrimitive));
  if (!element) return std::optional<Bytes>();
  return TRY(der::integer(*element));
}

DerResult<Accuracy> accuracy(const Element& sequence) {
  Reader in = der::inside(sequence);
  Accuracy result;
  // All three are integers told apart by their tag bytes, 02, 80 and 81. Fields out of order leave
  // one unread, which finish then refuses.
  result.seconds = TRY(optional_integer(in, der::kInteger));
  result.millis = TRY(optional_integer(in, der::context(0)));
  result.micros = TRY(optional_integer(in, der::context(1)));
  TRY_VOID(in.finish());
  return result;
}

}  // namespace

DerResult<TimeStampResp> decode_time_stamp_resp(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  Reader in = der::inside(TRY(outer.expect(der::kSequence, kConstructed)));
  TimeStampResp resp;
  resp.status = TRY(pki_status_info(in));
  // A refused reply can carry a status and no token. That decodes well here, and the missing token
  // is left to the caller.
  if (auto token = TRY(in.optional(der::kSequence, kConstructed))) {
    resp.time_stamp_token = TRY(content_info(*token));
  }
  TRY_VOID(in.finish());
  return resp;
}

DerResult<SignedData> decode_signed_data(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  Reader in = der::inside(TRY(outer.expect(der::kSequence, kConstructed)));
  SignedData data;
  data.version = TRY(read_small_number(in));
  data.digest_algorithms = TRY(read_members(TRY(in.expect(der::kSet, kConstructed)), der::kSequence,
                                            kConstructed, der::algorithm_identifier));
  data.encap_content_info = TRY(encapsulated_content_info(in));
  if (auto certificates = TRY(in.optional(der::context(0), kConstructed))) {
    data.certificates = TRY(certificate_set(*certificates));
  }
  // Revocation data under [1] refuses the whole SignedData; it is not skipped.
  if (TRY(in.optional(der::context(1), kConstructed))) return der::unimplemented();
  data.signer_infos = TRY(read_members(TRY(in.expect(der::kSet, kConstructed)), der::kSequence,
                                       kConstructed, signer_info));
  TRY_VOID(in.finish());
  return data;
}

DerResult<TstInfo> decode_tst_info(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  Reader in = der::inside(TRY(outer.expect(der::kSequence, kConstructed)));
  TstInfo info;
  info.version = TRY(read_integer(in));
  info.policy = TRY(read_oid(in));
  info.message_imprint = TRY(message_imprint(in));
  info.serial_number = TRY(read_integer(in));
  info.gen_time = TRY(der::generalized_time(TRY(in.expect(der::kGeneralizedTime, kPrimitive))));
  // Neighbouring optional fields have distinct tags, so an absent one leaves the reader in place
  // for the next. With neither accuracy nor ordering, a nonce passes both tests unread and is
  // taken by optional_integer.
  if (auto acc = TRY(in.optional(der::kSequence, kConstructed)))
    info.accuracy = TRY(accuracy(*acc));
  if (auto ordering = TRY(in.optional(der::kBoolean, kPrimitive))) {
    info.ordering = TRY(der::boolean(*ordering));
  }
  info.nonce = TRY(optional_integer(in, der::kInteger));
  // The tag is explicit and holds one complete GeneralName; a second one beside it fails in
  // finish.
  if (auto tsa = TRY(in.optional(der::context(0), kConstructed))) {
    Reader name_reader = der::inside(*tsa);
    info.tsa = TRY(general_name(name_reader));
    TRY_VOID(name_reader.finish());
  }
  if (auto extensions = TRY(in.optional(der::context(1), kConstructed))) {
    info.extensions = TRY(read_members(*extensions, der::kSequence, kConstructed, extension));
  }
  TRY_VOID(in.finish());
  return info;
}

#undef TRY
#undef TRY_VOID

}  // namespace c2pa::crypto

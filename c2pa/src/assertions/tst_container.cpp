/*
 * Reads two CBOR records by handing the shared record reader a name and a table that pairs a map
 * key with a member, so a new member needs a table entry to be decoded.
 */
#include "c2pa/assertions/tst_container.hpp"

namespace c2pa {

namespace {

constexpr cbor::FieldSpec kTokenFields[] = {cbor::field<&TstToken::val>("val")};
constexpr cbor::FieldSpec kContainerFields[] = {
    cbor::field<&TstContainer::tst_tokens>("tstTokens"),
};

}  // namespace

cbor::DecodeResult<TstToken> TstToken::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<TstToken>(decoder, {"TstToken", kTokenFields});
}

cbor::DecodeResult<TstContainer> TstContainer::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<TstContainer>(decoder, {"TstContainer", kContainerFields});
}

}  // namespace c2pa

// Stands in for the XMP engine's bridge until the engine's file framework is built: it opens
// nothing and writes nothing, and every call succeeds, so that embedding works end to end
// meanwhile. Closing a file, where the engine would write the asset, says so in the log.
#include <cstring>
#include <new>

#include "c2pa/log.hpp"
#include "xmpfiles/XMP_Bridge.h"

struct BridgeFile {
  BridgeErrorRecord lastError;
};

namespace {

// Handed out as metadata; never looked into.
struct InterimMeta {};

TXMPMeta* as_meta(InterimMeta* meta) { return reinterpret_cast<TXMPMeta*>(meta); }

}  // namespace

extern "C" {

BridgeFile* bridge_file_new(BridgeErrorRecord*) { return new (std::nothrow) BridgeFile{}; }

void bridge_file_open(BridgeFile*, BridgeErrorRecord*, const char*, uint32_t) {}

TXMPMeta* bridge_file_read_packet(BridgeFile*) { return nullptr; }

void bridge_file_write_packet(BridgeFile*, BridgeErrorRecord*, TXMPMeta*) {}

void bridge_file_close(BridgeFile*) {
  c2pa::log::get("c2pa::embedded_xmp")->warn("provenance not recorded: XMP engine not built");
}

void bridge_file_delete(BridgeFile* file) { delete file; }

TXMPMeta* bridge_meta_new(BridgeErrorRecord*) { return as_meta(new (std::nothrow) InterimMeta); }

void bridge_meta_delete(TXMPMeta* meta) { delete reinterpret_cast<InterimMeta*>(meta); }

char* bridge_meta_add_namespace(BridgeErrorRecord*, const char*, const char* suggestedPrefix) {
  return strdup(suggestedPrefix);
}

void bridge_meta_write_property(TXMPMeta*, BridgeErrorRecord*, const char*, const char*,
                                const char*, uint32_t) {}

}  // extern "C"

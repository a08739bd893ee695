/* The flat bridge through which the C2PA library reaches the XMP engine. Every entry point that
 * can fail fills the caller's zero-filled error record instead of throwing; a message in it is a
 * heap copy made with malloc, which the caller releases with free. */
#ifndef XMP_BRIDGE_H
#define XMP_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
class TXMPMeta;
extern "C" {
#else
typedef struct TXMPMeta TXMPMeta;
#endif

typedef struct BridgeErrorRecord {
  uint32_t hadError;
  int32_t id;
  char* message;
} BridgeErrorRecord;

typedef struct BridgeFile BridgeFile;

BridgeFile* bridge_file_new(BridgeErrorRecord* record);
void bridge_file_open(BridgeFile* file, BridgeErrorRecord* record, const char* path,
                      uint32_t openFlags);
TXMPMeta* bridge_file_read_packet(BridgeFile* file);
void bridge_file_write_packet(BridgeFile* file, BridgeErrorRecord* record, TXMPMeta* meta);
void bridge_file_close(BridgeFile* file);
void bridge_file_delete(BridgeFile* file);

TXMPMeta* bridge_meta_new(BridgeErrorRecord* record);
void bridge_meta_delete(TXMPMeta* meta);
char* bridge_meta_add_namespace(BridgeErrorRecord* record, const char* namespaceURI,
                                const char* suggestedPrefix);
void bridge_meta_write_property(TXMPMeta* meta, BridgeErrorRecord* record, const char* namespaceURI,
                                const char* propName, const char* propValue, uint32_t options);

#ifdef __cplusplus
}
#endif

#endif
